import QtQuick 2.15
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A colour-theme editor: the colour's hue, saturation, brightness and alpha
// as sliders and its hexadecimal text, kept by a TColorComponents. Every edit
// asks for the new colour (updateValue) and, once done, an undo point.
Column {
    id: root
    property string labelText: ""
    property color value: "#808080"
    property bool showAlpha: false
    readonly property alias components: colorModel
    signal updateValue(color value)
    signal undoPoint()

    width: parent ? parent.width : 280
    spacing: 4

    TColorComponents {
        id: colorModel
        color: root.value
    }

    // A colour with one component of the current one replaced.
    function withComponent(name, v) {
        var h = colorModel.hue, s = colorModel.saturation, b = colorModel.value, a = colorModel.alpha
        if (name === "hue") h = v
        else if (name === "saturation") s = v
        else if (name === "value") b = v
        else a = v
        return colorModel.hsva(h, s, b, a)
    }

    Row {
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.labelText
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
        }
        Rectangle {
            objectName: "swatch"
            width: 28
            height: 18
            radius: 3
            color: colorModel.color
            border.width: 1
            border.color: TC.ddlbBorderColor
        }
        PmHexField {
            objectName: "hex"
            value: colorModel.color
            onUpdateValue: { root.updateValue(value); root.undoPoint() }
        }
    }

    Repeater {
        model: [
            { name: "hue", label: "Hue", image: "qrc:/Marnix/hslchs/hue_scale.png" },
            { name: "saturation", label: "Saturation", image: "" },
            { name: "value", label: "Brightness", image: "" },
            { name: "alpha", label: "Opacity", image: "" }
        ]
        PmSlider {
            objectName: "slider_" + modelData.name
            width: root.width
            isEnabled: modelData.name !== "alpha" || root.showAlpha
            text: modelData.label
            minimumValue: 0
            maximumValue: 1
            stepSize: 0.01
            defaultValue: modelData.name === "alpha" ? 1 : 0
            backgroundImage: modelData.image
            value: colorModel[modelData.name]
            onUpdateValue: root.updateValue(root.withComponent(modelData.name, value))
            onUndoPoint: root.undoPoint()
        }
    }
}
