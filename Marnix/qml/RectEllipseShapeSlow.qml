import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// The same shape drawn on a canvas, with the transition as a soft band (fine
// but slower; for still pictures such as thumbnails).
Canvas {
    id: root
    property real roundness: 1
    property real transition: 0
    property color lineColor: TC.colorButtonContentRGBA
    anchors.fill: parent

    onRoundnessChanged: requestPaint()
    onTransitionChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function roundedRect(ctx, x, y, w, h, r) {
        ctx.beginPath()
        ctx.moveTo(x + r, y)
        ctx.arcTo(x + w, y, x + w, y + h, r)
        ctx.arcTo(x + w, y + h, x, y + h, r)
        ctx.arcTo(x, y + h, x, y, r)
        ctx.arcTo(x, y, x + w, y, r)
        ctx.closePath()
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        if (width <= 0 || height <= 0)
            return
        var steps = root.transition > 0 ? 6 : 0
        for (var i = steps; i >= 0; --i) {
            var grow = root.transition * i / Math.max(1, steps)
            var w = width * (1 + grow), h = height * (1 + grow)
            var x = (width - w) / 2, y = (height - h) / 2
            var r = Math.min(w, h) / 2 * root.roundness
            roundedRect(ctx, x, y, w, h, Math.max(0.01, r))
            ctx.globalAlpha = i === 0 ? 1 : 0.15
            ctx.strokeStyle = root.lineColor
            ctx.lineWidth = i === 0 ? 1.5 : 1
            ctx.stroke()
        }
    }
}
