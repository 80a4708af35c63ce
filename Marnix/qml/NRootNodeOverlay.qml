import QtQuick 2.15

// The root layer has no tool of its own over the image; its overlay only
// offers the colour picker for white balance when asked (pickWhiteBalance).
Item {
    id: root
    property var node: null
    property bool pickWhiteBalance: false
    signal whitePointPicked(real x, real y)

    anchors.fill: parent

    Loader {
        anchors.fill: parent
        active: root.pickWhiteBalance
        sourceComponent: PmColorPickerToolOverlay {
            onColorPicked: root.whitePointPicked(x, y)
            onCanceled: root.pickWhiteBalance = false
        }
    }
}
