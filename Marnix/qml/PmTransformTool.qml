import QtQuick 2.15

// A tool button that lays PmTransformOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    property var layerTransform: ({ offsetX: 0, offsetY: 0, scale: 1, rotation: 0, flipH: false, flipV: false })
    signal updateValue(var transform)
    signal undoPoint()
    iconSource: "qrc:/Marnix/icons/tool_transform.png"
    tooltip: "Transform"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmTransformOverlay {
            offsetX: root.layerTransform.offsetX
            offsetY: root.layerTransform.offsetY
            layerScale: root.layerTransform.scale
            layerRotation: root.layerTransform.rotation
            flipH: root.layerTransform.flipH
            flipV: root.layerTransform.flipV
            onUpdateValue: root.updateValue(transform)
            onUndoPoint: root.undoPoint()
        }
    }
}
