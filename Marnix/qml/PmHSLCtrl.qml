import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// HSL adjustment by colour range: a row of range buttons and the hue,
// saturation and lightness sliders of the chosen range. Values are a map
// "<range>_<component>" -> number in [-1, 1]; edits ask for
// (range, component, value).
Column {
    id: root
    property var values: ({})
    property string currentRange: "all"
    readonly property var ranges: ["all", "red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta", "grey"]
    signal updateValue(string range, string component, real value)
    signal undoPoint()

    width: parent ? parent.width : 300
    spacing: 6

    function valueOf(range, component) {
        var v = values ? values[range + "_" + component] : undefined
        return v === undefined ? 0 : v
    }

    Row {
        spacing: 4
        Repeater {
            model: root.ranges
            TToolButtonIconHSL {
                objectName: "range_" + modelData
                rangeName: modelData
                tooltip: modelData
                checked: root.currentRange === modelData
                onClicked: root.currentRange = modelData
            }
        }
    }
    Repeater {
        model: [{ key: "hue", label: "Hue" }, { key: "saturation", label: "Saturation" },
                { key: "lightness", label: "Lightness" }]
        PmSlider {
            objectName: "slider_" + modelData.key
            width: root.width
            text: modelData.label
            minimumValue: -1
            maximumValue: 1
            stepSize: 0.01
            isEnabled: !(root.currentRange === "grey" && modelData.key === "hue")
            value: root.valueOf(root.currentRange, modelData.key)
            onUpdateValue: root.updateValue(root.currentRange, modelData.key, value)
            onUndoPoint: root.undoPoint()
        }
    }
}
