import QtQuick 2.12
import Marnix 1.0

// What a node draws over the image while its panel is open: the outline of
// the region it works on, and a cursor shape for its tool.
Item {
    id: root
    anchors.fill: parent
    property var node: null
    // The region in normalised image coordinates; empty draws nothing.
    property rect region: Qt.rect(0, 0, 0, 0)
    property string cursorName: ""

    VmCursorShapeArea {
        id: cursorArea
        anchors.fill: parent
        Component.onCompleted: if (root.cursorName !== "") setCursorShape(root.cursorName)
    }
    Rectangle {
        visible: root.region.width > 0 && root.region.height > 0
        x: root.region.x * root.width
        y: root.region.y * root.height
        width: root.region.width * root.width
        height: root.region.height * root.height
        color: "transparent"
        border.width: 1
        border.color: "#ffffff"
    }
}
