import QtQuick 2.15

// A spot selection over the image: an ellipse of a size, aspect and rotation
// with a transition band, moved and shaped by its handles. updateValue gives
// {centerX, centerY, size, aspect, rotation, transition}.
OverlayShapeBase {
    id: root
    property real spotSize: 0.2
    property real aspect: 1
    signal updateSpot(var spot)

    shapeWidth: spotSize
    shapeHeight: imageRect.height > 0 ? spotSize * aspect * imageRect.width / imageRect.height : spotSize
    shapeItem: RectEllipseShapeFast { roundness: 1; transition: root.transition }
    onUpdateValue: {
        var size = shape.width
        var aspectNow = size > 0 && imageRect.width > 0 ? shape.height * imageRect.height / (size * imageRect.width) : 1
        root.updateSpot({ centerX: shape.centerX, centerY: shape.centerY, size: size, aspect: aspectNow,
                          rotation: shape.rotation, transition: shape.transition })
    }
}
