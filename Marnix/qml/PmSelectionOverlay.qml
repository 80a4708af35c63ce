import QtQuick 2.15

// A rounded-rectangle selection over the image; roundness 0 is a rectangle,
// 1 an ellipse.
OverlayShapeBase {
    id: root
    property real roundness: 0.2
    shapeItem: RectEllipseShapeFast { roundness: root.roundness; transition: root.transition }
}
