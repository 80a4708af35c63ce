import QtQuick 2.15

// The healing brush: painted like the mask brush (TMaskDraw preview, brush
// cursor) and, on release, handed to the owner as a heal command
// {"type": "heal", "uid", "maskRadius", "patchRadius": 4, "stroke"} with the
// stroke in image-unit coordinates (healCommand), then an undo point.
TOverlayBrush {
    id: root
    property string uid: ""
    signal healCommand(var command)

    softness: 0
    onStrokeFinished: {
        var stroke = []
        for (var i = 0; i < points.length; ++i)
            stroke.push(points[i])
        root.healCommand({ type: "heal", uid: root.uid, maskRadius: root.radius, patchRadius: 4, stroke: stroke })
    }
}
