import QtQuick 2.15
import Marnix 1.0

// Picks a point of the image with the colour-picker cursor; colorPicked gives
// it in image-unit coordinates (the owner reads the colour there).
Item {
    id: root
    property rect imageRect: Qt.rect(0, 0, width, height)
    signal colorPicked(real x, real y)
    signal canceled()

    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: {
            if (mouse.button === Qt.RightButton) {
                root.canceled()
                return
            }
            var ux = (mouse.x - root.imageRect.x) / root.imageRect.width
            var uy = (mouse.y - root.imageRect.y) / root.imageRect.height
            if (ux >= 0 && ux <= 1 && uy >= 0 && uy <= 1)
                root.colorPicked(ux, uy)
        }
    }
    VmCursorShapeArea {
        anchors.fill: parent
        Component.onCompleted: setCursorShape("color-picker")
    }
}
