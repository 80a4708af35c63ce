import QtQuick 2.15

// A tool button that lays PmTargetOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    property point target: Qt.point(0.5, 0.5)
    signal updateValue(point target)
    signal undoPoint()
    iconSource: "qrc:/Marnix/icons/tool_target.png"
    tooltip: "Target"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmTargetOverlay {
            target: root.target
            onUpdateValue: root.updateValue(target)
            onUndoPoint: root.undoPoint()
        }
    }
}
