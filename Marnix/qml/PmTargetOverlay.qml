import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A target cross-hair over the image that is dragged to the point an
// adjustment centres on; updateValue gives the point in image-unit
// coordinates.
Item {
    id: root
    property rect imageRect: Qt.rect(0, 0, width, height)
    property point target: Qt.point(0.5, 0.5)
    signal updateValue(point target)
    signal undoPoint()

    anchors.fill: parent

    Item {
        id: cross
        objectName: "cross"
        x: root.imageRect.x + root.target.x * root.imageRect.width
        y: root.imageRect.y + root.target.y * root.imageRect.height
        Rectangle { x: -12; y: -0.5; width: 24; height: 1; color: TC.colorButtonContentRGBA }
        Rectangle { x: -0.5; y: -12; width: 1; height: 24; color: TC.colorButtonContentRGBA }
        Rectangle { x: -8; y: -8; width: 16; height: 16; radius: 8; color: "transparent"; border.color: TC.velmoraBlue; border.width: 2 }
        MouseArea {
            x: -12
            y: -12
            width: 24
            height: 24
            cursorShape: Qt.SizeAllCursor
            property bool moved: false
            onPressed: moved = false
            onPositionChanged: {
                var p = mapToItem(root, mouse.x, mouse.y)
                moved = true
                root.updateValue(Qt.point(Math.max(0, Math.min(1, (p.x - root.imageRect.x) / root.imageRect.width)),
                                          Math.max(0, Math.min(1, (p.y - root.imageRect.y) / root.imageRect.height))))
            }
            onReleased: if (moved) root.undoPoint()
        }
    }
}
