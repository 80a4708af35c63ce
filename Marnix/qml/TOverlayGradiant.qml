import QtQuick 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A gradient mask over the image: the full-effect line at start, the no-effect
// line at end (both image-unit points), dragged by their handles or drawn
// anew by a drag on the image. updateValue gives {startX, startY, endX, endY}.
Item {
    id: root
    property point startPoint: Qt.point(0.5, 0.3)
    property point endPoint: Qt.point(0.5, 0.7)
    property rect imageRect: Qt.rect(0, 0, width, height)
    signal updateValue(var gradient)
    signal undoPoint()

    anchors.fill: parent

    function px(p) { return Qt.point(imageRect.x + p.x * imageRect.width, imageRect.y + p.y * imageRect.height) }
    function unit(x, y) { return Qt.point((x - imageRect.x) / imageRect.width, (y - imageRect.y) / imageRect.height) }
    function report(s, e) { updateValue({ startX: s.x, startY: s.y, endX: e.x, endY: e.y }) }
    readonly property real angle: Math.atan2(endPoint.y * imageRect.height - startPoint.y * imageRect.height,
                                             endPoint.x * imageRect.width - startPoint.x * imageRect.width) * 180 / Math.PI

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.CrossCursor
        property point from
        property bool moved: false
        onPressed: { from = root.unit(mouse.x, mouse.y); moved = false }
        onPositionChanged: { moved = true; root.report(from, root.unit(mouse.x, mouse.y)) }
        onReleased: if (moved) root.undoPoint()
    }

    Repeater {
        model: [root.startPoint, root.endPoint]
        Item {
            readonly property point at: root.px(modelData)
            x: at.x
            y: at.y
            rotation: root.angle + 90
            Rectangle {
                x: -Math.max(root.width, root.height)
                y: -0.5
                width: 2 * Math.max(root.width, root.height)
                height: 1
                color: TC.colorButtonContentRGBA
                opacity: index === 0 ? 1 : 0.5
            }
        }
    }
    Repeater {
        model: 2
        Rectangle {
            objectName: index === 0 ? "startHandle" : "endHandle"
            readonly property point at: root.px(index === 0 ? root.startPoint : root.endPoint)
            x: at.x - 7
            y: at.y - 7
            width: 14
            height: 14
            radius: 7
            color: index === 0 ? TC.velmoraBlue : TC.sliderHandleColor
            MouseArea {
                anchors.fill: parent
                property bool moved: false
                onPressed: moved = false
                onPositionChanged: {
                    var p = mapToItem(root, mouse.x, mouse.y)
                    var u = root.unit(p.x, p.y)
                    moved = true
                    if (index === 0)
                        root.report(u, root.endPoint)
                    else
                        root.report(root.startPoint, u)
                }
                onReleased: if (moved) root.undoPoint()
            }
        }
    }
}
