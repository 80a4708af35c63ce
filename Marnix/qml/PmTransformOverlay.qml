import QtQuick 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A layer's transform over the image: a frame to drag (offset), corner
// handles (scale), a rotation handle and flip buttons. Edits ask for the whole
// transform {offsetX, offsetY, scale, rotation, flipH, flipV}.
Item {
    id: root
    property rect imageRect: Qt.rect(0, 0, width, height)
    property real offsetX: 0
    property real offsetY: 0
    property real layerScale: 1
    property real layerRotation: 0
    property bool flipH: false
    property bool flipV: false
    signal updateValue(var transform)
    signal undoPoint()

    anchors.fill: parent

    function transform(ox, oy, s, r, fh, fv) {
        return { offsetX: ox, offsetY: oy, scale: Math.max(0.01, s), rotation: r, flipH: fh, flipV: fv }
    }

    Item {
        id: frame
        objectName: "frame"
        width: root.imageRect.width * root.layerScale
        height: root.imageRect.height * root.layerScale
        x: root.imageRect.x + (root.imageRect.width - width) / 2 + root.offsetX * root.imageRect.width
        y: root.imageRect.y + (root.imageRect.height - height) / 2 + root.offsetY * root.imageRect.height
        rotation: root.layerRotation

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: TC.velmoraBlue
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SizeAllCursor
            property point start
            property point from
            property bool moved: false
            onPressed: { start = mapToItem(root, mouse.x, mouse.y); from = Qt.point(root.offsetX, root.offsetY); moved = false }
            onPositionChanged: {
                var p = mapToItem(root, mouse.x, mouse.y)
                moved = true
                root.updateValue(root.transform(from.x + (p.x - start.x) / root.imageRect.width,
                                                from.y + (p.y - start.y) / root.imageRect.height,
                                                root.layerScale, root.layerRotation, root.flipH, root.flipV))
            }
            onReleased: if (moved) root.undoPoint()
        }
        Repeater {
            model: [[0, 0], [1, 0], [0, 1], [1, 1]]
            Rectangle {
                width: 10
                height: 10
                x: modelData[0] * frame.width - 5
                y: modelData[1] * frame.height - 5
                color: TC.sliderHandleColor
                MouseArea {
                    anchors.fill: parent
                    onPositionChanged: {
                        var p = mapToItem(frame, mouse.x, mouse.y)
                        var half = Math.max(Math.abs(p.x - frame.width / 2) / (root.imageRect.width / 2),
                                            Math.abs(p.y - frame.height / 2) / (root.imageRect.height / 2))
                        root.updateValue(root.transform(root.offsetX, root.offsetY, half, root.layerRotation,
                                                        root.flipH, root.flipV))
                    }
                    onReleased: root.undoPoint()
                }
                VmCursorShapeArea {
                    anchors.fill: parent
                    Component.onCompleted: setCursorShape(index === 0 || index === 3 ? "scale_bottom_right_top_left"
                                                                                       : "scale_top_right_bottom_left")
                }
            }
        }
        Rectangle {
            objectName: "rotateHandle"
            width: 12
            height: 12
            radius: 6
            x: frame.width / 2 - 6
            y: -28
            color: TC.velmoraBlue
            MouseArea {
                anchors.fill: parent
                onPositionChanged: {
                    var c = frame.mapToItem(root, frame.width / 2, frame.height / 2)
                    var p = mapToItem(root, mouse.x, mouse.y)
                    root.updateValue(root.transform(root.offsetX, root.offsetY, root.layerScale,
                                                    Math.round(Math.atan2(p.x - c.x, c.y - p.y) * 1800 / Math.PI) / 10,
                                                    root.flipH, root.flipV))
                }
                onReleased: root.undoPoint()
            }
            VmCursorShapeArea {
                anchors.fill: parent
                Component.onCompleted: setCursorShape("rotate_top")
            }
        }
    }
    Row {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 4
        TToolButtonIcon {
            objectName: "flipH"
            iconSource: "qrc:/Marnix/icons/flip_h.png"
            tooltip: "Flip Horizontally"
            onClicked: { root.updateValue(root.transform(root.offsetX, root.offsetY, root.layerScale, root.layerRotation, !root.flipH, root.flipV)); root.undoPoint() }
        }
        TToolButtonIcon {
            objectName: "flipV"
            iconSource: "qrc:/Marnix/icons/flip_v.png"
            tooltip: "Flip Vertically"
            onClicked: { root.updateValue(root.transform(root.offsetX, root.offsetY, root.layerScale, root.layerRotation, root.flipH, !root.flipV)); root.undoPoint() }
        }
    }
}
