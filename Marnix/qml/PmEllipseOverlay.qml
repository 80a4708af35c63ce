import QtQuick 2.15

// An elliptical selection over the image with its transition band, rotation
// and scaling handles.
OverlayShapeBase {
    id: root
    shapeItem: RectEllipseShapeFast { roundness: 1; transition: root.transition }
}
