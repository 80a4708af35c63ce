import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A layer's opacity slider and blending mode side by side; both ask the owner
// (updateOpacity, updateBlendMode) and give undo points.
Column {
    id: root
    property real layerOpacity: 1
    property int blendMode: 0
    signal updateOpacity(real value)
    signal updateBlendMode(int value)
    signal undoPoint()

    width: parent ? parent.width : 300
    spacing: 6

    Row {
        spacing: 10
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Blending"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
        }
        PmBlendingMode {
            objectName: "blendMode"
            value: root.blendMode
            onUpdateValue: root.updateBlendMode(value)
            onUndoPoint: root.undoPoint()
        }
    }
    PmSlider {
        objectName: "opacity"
        width: root.width
        text: "Opacity"
        minimumValue: 0
        maximumValue: 100
        stepSize: 1
        defaultValue: 100
        value: root.layerOpacity * 100
        onUpdateValue: root.updateOpacity(value / 100)
        onUndoPoint: root.undoPoint()
    }
}
