import QtQuick 2.15

// A tool button that lays PmArrowOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    property real angle: 0
    signal updateValue(real angle)
    signal undoPoint()
    iconSource: "qrc:/Marnix/icons/tool_arrow.png"
    tooltip: "Direction"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmArrowOverlay {
            angle: root.angle
            onUpdateValue: root.updateValue(angle)
            onUndoPoint: root.undoPoint()
        }
    }
}
