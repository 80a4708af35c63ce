import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A direction as X and Y in [-1, 1]: a pad with a dot to drag and two value
// boxes. Moves ask for the pair (updateValue), a finished drag for an undo point.
Item {
    id: root
    property string labelText: ""
    property real valueX: 0
    property real valueY: 0
    property real stepSize: 0.01
    signal updateValue(real x, real y)
    signal undoPoint()

    width: 220
    height: pad.height + 24

    Text {
        id: label
        text: root.labelText
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }
    Rectangle {
        id: pad
        objectName: "pad"
        y: 24
        width: 100
        height: 100
        color: TC.ddlbBGColor
        border.width: 1
        border.color: TC.colorDivider
        Rectangle { x: parent.width / 2; width: 1; height: parent.height; color: TC.colorDivider }
        Rectangle { y: parent.height / 2; width: parent.width; height: 1; color: TC.colorDivider }
        Rectangle {
            width: 10
            height: 10
            radius: 5
            color: TC.velmoraBlue
            x: (root.valueX + 1) / 2 * pad.width - width / 2
            y: (1 - root.valueY) / 2 * pad.height - height / 2
        }
        MouseArea {
            anchors.fill: parent
            property bool moved: false
            function report(mouse) {
                var nx = Math.max(-1, Math.min(1, mouse.x / width * 2 - 1))
                var ny = Math.max(-1, Math.min(1, 1 - mouse.y / height * 2))
                nx = Math.round(nx / root.stepSize) * root.stepSize
                ny = Math.round(ny / root.stepSize) * root.stepSize
                if (nx !== root.valueX || ny !== root.valueY) {
                    moved = true
                    root.updateValue(nx, ny)
                }
            }
            onPressed: { moved = false; report(mouse) }
            onPositionChanged: report(mouse)
            onReleased: if (moved) root.undoPoint()
        }
    }
    Column {
        anchors.left: pad.right
        anchors.leftMargin: 10
        y: 24
        spacing: 6
        PmTextField {
            width: 60
            minimumValue: -1
            maximumValue: 1
            stepSize: root.stepSize
            value: root.valueX.toFixed(2)
            onUpdateValue: { root.updateValue(value, root.valueY); root.undoPoint() }
        }
        PmTextField {
            width: 60
            minimumValue: -1
            maximumValue: 1
            stepSize: root.stepSize
            value: root.valueY.toFixed(2)
            onUpdateValue: { root.updateValue(root.valueX, value); root.undoPoint() }
        }
    }
}
