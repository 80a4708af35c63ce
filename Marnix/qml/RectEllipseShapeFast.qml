import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A rounded rectangle or ellipse outline drawn with plain rectangles (fast):
// roundness 1 is an ellipse, 0 a rectangle; the transition shows as a second,
// dashed-looking outline around it.
Item {
    id: root
    property real roundness: 1
    property real transition: 0
    property color lineColor: TC.colorButtonContentRGBA
    anchors.fill: parent

    Rectangle {
        objectName: "inner"
        anchors.fill: parent
        color: "transparent"
        radius: Math.min(width, height) / 2 * root.roundness
        border.width: 1.5
        border.color: root.lineColor
    }
    Rectangle {
        objectName: "outer"
        visible: root.transition > 0
        anchors.centerIn: parent
        width: parent.width * (1 + root.transition)
        height: parent.height * (1 + root.transition)
        color: "transparent"
        radius: Math.min(width, height) / 2 * root.roundness
        border.width: 1
        border.color: root.lineColor
        opacity: 0.5
    }
}
