import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The crop frame over the image: the crop rectangle (normalised to the image)
// moved by dragging inside, resized by its corner handles (keeping `aspect`
// when it is above 0), and turned by dragging outside the frame. It reports
// changes; the owner writes them into the effect.
Item {
    id: root
    anchors.fill: parent

    property rect cropRect: Qt.rect(0, 0, 1, 1)
    property real angle: 0
    property real aspect: 0
    readonly property rect frame: Qt.rect(cropRect.x * width, cropRect.y * height,
                                          cropRect.width * width, cropRect.height * height)

    signal cropEdited(rect cropRect)
    signal angleEdited(real angle)
    signal editFinished()

    function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)) }
    function moved(dx, dy) {
        var r = cropRect
        return Qt.rect(clamp(r.x + dx, 0, 1 - r.width), clamp(r.y + dy, 0, 1 - r.height), r.width, r.height)
    }
    // A corner dragged to (nx, ny), the opposite corner fixed.
    function resized(corner, nx, ny) {
        var r = cropRect
        var left = corner === 0 || corner === 2 ? clamp(nx, 0, r.x + r.width - 0.01) : r.x
        var top = corner < 2 ? clamp(ny, 0, r.y + r.height - 0.01) : r.y
        var right = corner === 1 || corner === 3 ? clamp(nx, r.x + 0.01, 1) : r.x + r.width
        var bottom = corner >= 2 ? clamp(ny, r.y + 0.01, 1) : r.y + r.height
        var w = right - left
        var h = bottom - top
        if (aspect > 0 && height > 0) {
            h = Math.min(h, w * width / aspect / height)
            if (corner < 2)
                top = bottom - h
        }
        return Qt.rect(left, top, w, h)
    }

    // Shade outside the frame.
    Rectangle { x: 0; y: 0; width: parent.width; height: root.frame.y; color: "#80000000" }
    Rectangle { x: 0; y: root.frame.y + root.frame.height; width: parent.width; height: parent.height - y; color: "#80000000" }
    Rectangle { x: 0; y: root.frame.y; width: root.frame.x; height: root.frame.height; color: "#80000000" }
    Rectangle { x: root.frame.x + root.frame.width; y: root.frame.y; width: parent.width - x; height: root.frame.height; color: "#80000000" }

    VmCursorShapeArea {
        id: rotateArea
        anchors.fill: parent
        property real startAngle: 0
        property real startMouse: 0
        function mouseAngle(mx, my) {
            return Math.atan2(my - (root.frame.y + root.frame.height / 2), mx - (root.frame.x + root.frame.width / 2)) * 180 / Math.PI
        }
        MouseArea {
            anchors.fill: parent
            onPressed: {
                rotateArea.startAngle = root.angle
                rotateArea.startMouse = rotateArea.mouseAngle(mouse.x, mouse.y)
            }
            onPositionChanged: {
                if (pressed)
                    root.angleEdited(rotateArea.startAngle + rotateArea.mouseAngle(mouse.x, mouse.y) - rotateArea.startMouse)
            }
            onReleased: root.editFinished()
        }
    }

    Rectangle {
        objectName: "cropFrame"
        x: root.frame.x
        y: root.frame.y
        width: root.frame.width
        height: root.frame.height
        color: "transparent"
        border.width: 1
        border.color: TC.colorButtonContentRGBA
        rotation: root.angle
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SizeAllCursor
            property point last
            onPressed: last = mapToItem(root, mouse.x, mouse.y)
            onPositionChanged: {
                var p = mapToItem(root, mouse.x, mouse.y)
                root.cropEdited(root.moved((p.x - last.x) / root.width, (p.y - last.y) / root.height))
                last = p
            }
            onReleased: root.editFinished()
        }
        Repeater {
            model: 4
            delegate: Rectangle {
                x: (index % 2) * parent.width - 6
                y: Math.floor(index / 2) * parent.height - 6
                width: 12
                height: 12
                color: TC.colorButtonContentRGBA
                MouseArea {
                    anchors.fill: parent
                    cursorShape: index === 0 || index === 3 ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor
                    onPositionChanged: {
                        var p = mapToItem(root, mouse.x, mouse.y)
                        root.cropEdited(root.resized(index, p.x / root.width, p.y / root.height))
                    }
                    onReleased: root.editFinished()
                }
            }
        }
    }
}
