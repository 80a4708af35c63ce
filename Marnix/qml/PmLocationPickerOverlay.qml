import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A location on the image: a marker that a click or drag places; the point in
// image-unit coordinates is asked for with updateValue, a finished gesture
// with an undo point.
Item {
    id: root
    property rect imageRect: Qt.rect(0, 0, width, height)
    property point location: Qt.point(0.5, 0.5)
    signal updateValue(point location)
    signal undoPoint()

    anchors.fill: parent

    function unitAt(x, y) {
        return Qt.point(Math.max(0, Math.min(1, (x - imageRect.x) / imageRect.width)),
                        Math.max(0, Math.min(1, (y - imageRect.y) / imageRect.height)))
    }

    Rectangle {
        objectName: "marker"
        width: 14
        height: 14
        radius: 7
        x: root.imageRect.x + root.location.x * root.imageRect.width - width / 2
        y: root.imageRect.y + root.location.y * root.imageRect.height - height / 2
        color: "transparent"
        border.width: 2
        border.color: TC.velmoraBlue
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.CrossCursor
        onPressed: root.updateValue(root.unitAt(mouse.x, mouse.y))
        onPositionChanged: root.updateValue(root.unitAt(mouse.x, mouse.y))
        onReleased: root.undoPoint()
    }
}
