import QtQuick 2.15

// A tool button that lays PmEllipseOverlay over the image view (overlayParent) while it is
// checked; the overlay's requests come out of the tool unchanged.
TToolButtonIcon {
    id: root
    property Item overlayParent: null
    readonly property alias overlay: loader.item
    property var shape: ({ centerX: 0.5, centerY: 0.5, width: 0.4, height: 0.3, rotation: 0, transition: 0.2 })
    signal updateValue(var shape)
    signal undoPoint()
    iconSource: "qrc:/Marnix/icons/tool_ellipse.png"
    tooltip: "Elliptical Selection"
    checkable: true

    Loader {
        id: loader
        parent: root.overlayParent
        active: root.checked && root.overlayParent !== null
        anchors.fill: parent
        sourceComponent: PmEllipseOverlay {
            centerX: root.shape.centerX
            centerY: root.shape.centerY
            shapeWidth: root.shape.width
            shapeHeight: root.shape.height
            shapeRotation: root.shape.rotation
            transition: root.shape.transition
            onUpdateValue: root.updateValue(shape)
            onUndoPoint: root.undoPoint()
        }
    }
}
