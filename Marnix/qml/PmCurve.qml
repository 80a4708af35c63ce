import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A tone curve on a canvas: control points in [0, 1] x [0, 1] joined by a
// smooth curve. Dragging a point (or a new one, made by a press on the empty
// curve area) asks for the new point list; a double-click on a middle point
// removes it; every finished gesture ends with an undo point.
Item {
    id: root
    property var points: [Qt.point(0, 0), Qt.point(1, 1)]
    property color curveColor: TC.colorButtonContentRGBA
    property int pointRadius: 5
    signal updateValue(var points)
    signal undoPoint()

    width: 256
    height: 256

    property int dragIndex: -1
    property bool changed: false

    function toPixel(p) { return Qt.point(p.x * width, (1 - p.y) * height) }
    function toUnit(x, y) {
        return Qt.point(Math.max(0, Math.min(1, x / width)), Math.max(0, Math.min(1, 1 - y / height)))
    }
    function sorted(list) {
        var copy = list.slice()
        copy.sort(function(a, b) { return a.x - b.x })
        return copy
    }
    function nearest(x, y) {
        for (var i = 0; i < points.length; ++i) {
            var p = toPixel(points[i])
            if (Math.abs(p.x - x) <= pointRadius * 2 && Math.abs(p.y - y) <= pointRadius * 2)
                return i
        }
        return -1
    }
    onPointsChanged: canvas.requestPaint()
    onCurveColorChanged: canvas.requestPaint()

    Rectangle {
        anchors.fill: parent
        color: TC.ddlbBGColor
        border.width: 1
        border.color: TC.colorDivider
    }
    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = TC.colorDivider
            ctx.lineWidth = 1
            for (var g = 1; g < 4; ++g) {
                ctx.beginPath()
                ctx.moveTo(width * g / 4, 0); ctx.lineTo(width * g / 4, height)
                ctx.moveTo(0, height * g / 4); ctx.lineTo(width, height * g / 4)
                ctx.stroke()
            }
            var pts = root.sorted(root.points || [])
            if (pts.length < 2)
                return
            ctx.strokeStyle = root.curveColor
            ctx.lineWidth = 2
            ctx.beginPath()
            var first = root.toPixel(pts[0])
            ctx.moveTo(0, first.y)
            ctx.lineTo(first.x, first.y)
            for (var i = 1; i < pts.length; ++i) {
                var a = root.toPixel(pts[i - 1]), b = root.toPixel(pts[i])
                var mx = (a.x + b.x) / 2
                ctx.bezierCurveTo(mx, a.y, mx, b.y, b.x, b.y)
            }
            var last = root.toPixel(pts[pts.length - 1])
            ctx.lineTo(width, last.y)
            ctx.stroke()
            ctx.fillStyle = TC.velmoraBlue
            for (i = 0; i < pts.length; ++i) {
                var p = root.toPixel(pts[i])
                ctx.beginPath()
                ctx.arc(p.x, p.y, root.pointRadius, 0, 2 * Math.PI)
                ctx.fill()
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onPressed: {
            root.changed = false
            root.dragIndex = root.nearest(mouse.x, mouse.y)
            if (root.dragIndex < 0) {
                var list = root.points.slice()
                list.push(root.toUnit(mouse.x, mouse.y))
                list = root.sorted(list)
                root.dragIndex = root.nearest(mouse.x, mouse.y)
                root.changed = true
                root.updateValue(list)
            }
        }
        onPositionChanged: {
            if (root.dragIndex < 0 || root.dragIndex >= root.points.length)
                return
            var list = root.points.slice()
            var p = root.toUnit(mouse.x, mouse.y)
            // The end points keep their x.
            if (root.dragIndex === 0 || root.dragIndex === list.length - 1)
                p.x = list[root.dragIndex].x
            list[root.dragIndex] = p
            root.changed = true
            root.updateValue(list)
        }
        onReleased: {
            root.dragIndex = -1
            if (root.changed)
                root.undoPoint()
        }
        onDoubleClicked: {
            var i = root.nearest(mouse.x, mouse.y)
            if (i > 0 && i < root.points.length - 1) {
                var list = root.points.slice()
                list.splice(i, 1)
                root.updateValue(list)
                root.undoPoint()
            }
        }
    }
}
