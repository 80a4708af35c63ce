import QtQuick 2.15
import Marnix 1.0

// The mask brush over the image view: the stroke being painted shows as a
// TMaskDraw preview (half transparent, drawn at most 1000 pixels on its
// longer side and scaled up), the cursor shows the brush. The stroke itself
// goes to the owner: strokeStarted, strokeMoved for each point and
// strokeFinished with all points, in image-unit coordinates, then an undo
// point. radius is a fraction of the shorter side, as TMaskDraw takes it.
Item {
    id: root
    property real radius: 0.05
    property real softness: 0.5
    property bool erase: false
    property int maxBrushSize: 2000
    property var strokePoints: []
    readonly property alias preview: maskDraw
    signal strokeStarted(point p)
    signal strokeMoved(point p)
    signal strokeFinished(var points)
    signal undoPoint()

    anchors.fill: parent

    // The preview's pixel scale: the longer side at most 1000 pixels.
    readonly property real previewScale: Math.max(width, height) > 1000 ? 1000 / Math.max(width, height) : 1

    function unitAt(x, y) {
        return Qt.point(Math.max(0, Math.min(1, x / width)), Math.max(0, Math.min(1, y / height)))
    }

    TMaskDraw {
        id: maskDraw
        objectName: "maskDraw"
        width: Math.floor(root.width * root.previewScale)
        height: Math.floor(root.height * root.previewScale)
        scale: root.previewScale > 0 ? 1 / root.previewScale : 1
        transformOrigin: Item.TopLeft
        opacity: 0.5
        visible: false
        radius: root.radius
        softness: root.softness
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onPressed: {
            var p = root.unitAt(mouse.x, mouse.y)
            root.strokePoints = [p]
            maskDraw.drawStart(p)
            maskDraw.drawDot(p)
            maskDraw.visible = true
            root.strokeStarted(p)
        }
        onPositionChanged: {
            if (!pressed)
                return
            var p = root.unitAt(mouse.x, mouse.y)
            root.strokePoints.push(p)
            maskDraw.drawDot(p)
            root.strokeMoved(p)
        }
        onReleased: {
            maskDraw.drawEnd()
            maskDraw.visible = false
            root.strokeFinished(root.strokePoints)
            root.undoPoint()
        }
    }

    VmCursorShapeArea {
        id: cursorArea
        anchors.fill: parent
        maxBrushSize: root.maxBrushSize
        function update() { setBrushCursor(root.radius, root.softness, root.erase ? "#ff5050" : "white") }
        Component.onCompleted: update()
    }
    onRadiusChanged: cursorArea.update()
    onSoftnessChanged: cursorArea.update()
    onEraseChanged: cursorArea.update()
}
