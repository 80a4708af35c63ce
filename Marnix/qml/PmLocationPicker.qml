import QtQuick 2.15

// A tool button that lays PmLocationPickerOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    property point location: Qt.point(0.5, 0.5)
    signal updateValue(point location)
    signal undoPoint()
    iconSource: "qrc:/Marnix/icons/tool_location.png"
    tooltip: "Pick a Location"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmLocationPickerOverlay {
            location: root.location
            onUpdateValue: root.updateValue(location)
            onUndoPoint: root.undoPoint()
        }
    }
}
