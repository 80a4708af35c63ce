import QtQuick 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The common ground of the shape overlays laid over an image view: a shape
// given in image-unit coordinates (centre, size as fractions of the image,
// rotation in degrees, transition width in [0, 1]) with handles to move,
// scale, rotate and widen the transition. A gesture asks for the new shape
// with updateValue({centerX, centerY, width, height, rotation, transition})
// and ends with an undo point. Subtypes put the drawn shape in shapeItem.
Item {
    id: root
    property rect imageRect: Qt.rect(0, 0, width, height)
    property real centerX: 0.5
    property real centerY: 0.5
    property real shapeWidth: 0.4
    property real shapeHeight: 0.3
    property real shapeRotation: 0
    property real transition: 0.2
    property bool showHandles: true
    property bool showTransition: true
    property alias shapeItem: shapeHolder.data
    readonly property real pixelWidth: shapeWidth * imageRect.width
    readonly property real pixelHeight: shapeHeight * imageRect.height
    signal updateValue(var shape)
    signal undoPoint()

    anchors.fill: parent

    function shape(cx, cy, w, h, rot, tr) {
        return { centerX: cx, centerY: cy, width: Math.max(0.001, w), height: Math.max(0.001, h),
                 rotation: rot, transition: Math.max(0, Math.min(1, tr)) }
    }
    function current() { return shape(centerX, centerY, shapeWidth, shapeHeight, shapeRotation, transition) }

    Item {
        id: frame
        objectName: "frame"
        x: root.imageRect.x + root.centerX * root.imageRect.width - width / 2
        y: root.imageRect.y + root.centerY * root.imageRect.height - height / 2
        width: root.pixelWidth
        height: root.pixelHeight
        rotation: root.shapeRotation

        Item { id: shapeHolder; anchors.fill: parent }

        // Moving: a drag inside the shape.
        MouseArea {
            id: moveArea
            anchors.fill: parent
            property point start
            property var from
            property bool moved: false
            cursorShape: Qt.OpenHandCursor
            onPressed: { start = mapToItem(root, mouse.x, mouse.y); from = root.current(); moved = false }
            onPositionChanged: {
                var p = mapToItem(root, mouse.x, mouse.y)
                moved = true
                root.updateValue(root.shape(from.centerX + (p.x - start.x) / root.imageRect.width,
                                            from.centerY + (p.y - start.y) / root.imageRect.height,
                                            from.width, from.height, from.rotation, from.transition))
            }
            onReleased: if (moved) root.undoPoint()
        }

        // Scaling: the four corners.
        Repeater {
            model: root.showHandles ? [[0, 0], [1, 0], [0, 1], [1, 1]] : []
            Rectangle {
                objectName: "scaleHandle" + index
                width: 10
                height: 10
                radius: 2
                x: modelData[0] * frame.width - width / 2
                y: modelData[1] * frame.height - height / 2
                color: TC.sliderHandleColor
                border.color: TC.velmoraBlue
                MouseArea {
                    anchors.fill: parent
                    property bool moved: false
                    onPressed: moved = false
                    onPositionChanged: {
                        var p = mapToItem(frame, mouse.x, mouse.y)
                        var w = Math.abs(p.x - frame.width / 2) * 2 / root.imageRect.width
                        var h = Math.abs(p.y - frame.height / 2) * 2 / root.imageRect.height
                        moved = true
                        root.updateValue(root.shape(root.centerX, root.centerY, w, h, root.shapeRotation, root.transition))
                    }
                    onReleased: if (moved) root.undoPoint()
                }
                VmCursorShapeArea {
                    anchors.fill: parent
                    Component.onCompleted: setCursorShape(index === 0 || index === 3 ? "scale_bottom_right_top_left"
                                                                                       : "scale_top_right_bottom_left")
                }
            }
        }

        // Rotation: a handle above the top edge.
        Rectangle {
            objectName: "rotateHandle"
            visible: root.showHandles
            width: 12
            height: 12
            radius: 6
            x: frame.width / 2 - width / 2
            y: -30
            color: TC.velmoraBlue
            MouseArea {
                anchors.fill: parent
                property bool moved: false
                onPressed: moved = false
                onPositionChanged: {
                    var c = frame.mapToItem(root, frame.width / 2, frame.height / 2)
                    var p = mapToItem(root, mouse.x, mouse.y)
                    var deg = Math.atan2(p.x - c.x, c.y - p.y) * 180 / Math.PI
                    moved = true
                    root.updateValue(root.shape(root.centerX, root.centerY, root.shapeWidth, root.shapeHeight,
                                                Math.round(deg * 10) / 10, root.transition))
                }
                onReleased: if (moved) root.undoPoint()
            }
            VmCursorShapeArea {
                anchors.fill: parent
                Component.onCompleted: setCursorShape("rotate_top", Math.round(root.shapeRotation))
            }
        }

        // Transition: a handle on the right of the outer edge.
        Rectangle {
            objectName: "transitionHandle"
            visible: root.showHandles && root.showTransition
            width: 10
            height: 10
            radius: 5
            x: frame.width * (1 + root.transition) / 2 + frame.width / 2 - width / 2
            y: frame.height / 2 - height / 2
            color: "transparent"
            border.width: 2
            border.color: TC.sliderHandleColor
            MouseArea {
                anchors.fill: parent
                property bool moved: false
                onPressed: moved = false
                onPositionChanged: {
                    var p = mapToItem(frame, mouse.x, mouse.y)
                    var t = frame.width > 0 ? (p.x - frame.width) / (frame.width / 2) : 0
                    moved = true
                    root.updateValue(root.shape(root.centerX, root.centerY, root.shapeWidth, root.shapeHeight,
                                                root.shapeRotation, t))
                }
                onReleased: if (moved) root.undoPoint()
            }
            VmCursorShapeArea {
                anchors.fill: parent
                Component.onCompleted: setCursorShape("Qt.SizeHorCursor")
            }
        }
    }
}
