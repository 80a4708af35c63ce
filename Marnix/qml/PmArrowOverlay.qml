import QtQuick 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A direction arrow over the image: dragging its head turns it; the angle in
// degrees (0 = up, clockwise) is asked for with updateValue, the finished drag
// with an undo point.
Item {
    id: root
    property real angle: 0
    property real arrowLength: Math.min(width, height) * 0.3
    signal updateValue(real angle)
    signal undoPoint()

    anchors.fill: parent

    Item {
        id: arrow
        objectName: "arrow"
        x: root.width / 2
        y: root.height / 2
        rotation: root.angle
        Rectangle {
            x: -1.5
            y: -root.arrowLength
            width: 3
            height: root.arrowLength
            color: TC.colorButtonContentRGBA
        }
        Rectangle {
            objectName: "head"
            x: -8
            y: -root.arrowLength - 8
            width: 16
            height: 16
            radius: 8
            color: TC.velmoraBlue
            MouseArea {
                anchors.fill: parent
                property bool moved: false
                onPressed: moved = false
                onPositionChanged: {
                    var p = mapToItem(root, mouse.x, mouse.y)
                    var deg = Math.atan2(p.x - root.width / 2, root.height / 2 - p.y) * 180 / Math.PI
                    moved = true
                    root.updateValue(Math.round(deg))
                }
                onReleased: if (moved) root.undoPoint()
            }
            VmCursorShapeArea {
                anchors.fill: parent
                Component.onCompleted: setCursorShape("rotate_top", Math.round(root.angle))
            }
        }
    }
}
