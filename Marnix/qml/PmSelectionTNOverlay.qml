import QtQuick 2.15

// The rounded-rectangle selection drawn finely (canvas), for thumbnails and
// still views; no handles.
OverlayShapeBase {
    id: root
    property real roundness: 0.2
    showHandles: false
    shapeItem: RectEllipseShapeSlow { roundness: root.roundness; transition: root.transition }
}
