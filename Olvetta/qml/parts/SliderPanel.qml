import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A collapsible group of sliders, one per entry of `params`
// ({ name, title, min, max, step, defaultValue }), each owning the property of
// that name on `target`; undo points are reported with the property's name.
PmCollapsibleGroup {
    id: root
    property var target: null
    property var params: []
    signal undoPoint(string param)

    width: TC.widthRightPan
    onHeaderClicked: groupExpanded = expanded

    Repeater {
        model: root.params
        delegate: BoundSlider {
            target: root.target
            property: modelData.name
            text: modelData.title
            minimumValue: modelData.min !== undefined ? modelData.min : -1
            maximumValue: modelData.max !== undefined ? modelData.max : 1
            stepSize: modelData.step !== undefined ? modelData.step : 0.01
            defaultValue: modelData.defaultValue !== undefined ? modelData.defaultValue : 0
            onUndoRequested: root.undoPoint(property)
        }
    }
}
