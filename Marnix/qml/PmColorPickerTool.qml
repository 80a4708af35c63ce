import QtQuick 2.15

// A tool button that lays PmColorPickerToolOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    signal colorPicked(real x, real y)
    iconSource: "qrc:/Marnix/icons/color-picker.png"
    tooltip: "Pick a Colour"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmColorPickerToolOverlay {
            onColorPicked: { root.colorPicked(x, y); root.checked = false }
            onCanceled: root.checked = false
        }
    }
}
