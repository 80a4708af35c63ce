import QtQuick 2.15
import QtQuick.Controls 1.4
import "qrc:/TStyle/TStyleNova.js" as TC

// HSL adjustment as one slider per colour range for the chosen component
// (hue, saturation or lightness tab), each over its range's colour scale.
Column {
    id: root
    property var values: ({})
    property string component: "hue"
    readonly property var ranges: ["red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta"]
    signal updateValue(string range, string component, real value)
    signal undoPoint()

    width: parent ? parent.width : 300
    spacing: 4

    function valueOf(range) {
        var v = values ? values[range + "_" + component] : undefined
        return v === undefined ? 0 : v
    }

    Row {
        spacing: 2
        ExclusiveGroup { id: tabs }
        Repeater {
            model: [{ key: "hue", label: "Hue" }, { key: "saturation", label: "Saturation" },
                    { key: "lightness", label: "Lightness" }]
            Button {
                text: modelData.label
                checkable: true
                exclusiveGroup: tabs
                checked: root.component === modelData.key
                style: PmTabButtonStyle {}
                onClicked: root.component = modelData.key
            }
        }
    }
    Repeater {
        model: root.ranges
        PmSlider {
            objectName: "slider_" + modelData
            width: root.width
            text: modelData.charAt(0).toUpperCase() + modelData.slice(1)
            minimumValue: -1
            maximumValue: 1
            stepSize: 0.01
            backgroundImage: "qrc:/Marnix/hslchs/" + modelData + "_scale.png"
            value: root.valueOf(modelData)
            onUpdateValue: root.updateValue(modelData, root.component, value)
            onUndoPoint: root.undoPoint()
        }
    }
}
