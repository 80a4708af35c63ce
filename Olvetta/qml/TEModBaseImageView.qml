import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The before/after image view of the modules: two colour-managed views (the
// original and the processed image) shown alone, split by a draggable line or
// side by side, zoomed with the wheel and panned by dragging.
Item {
    id: root
    clip: true

    // "processed", "original", "split" or "sideBySide"
    property string viewMode: "processed"
    property real zoom: 1.0
    property real minZoom: 0.05
    property real maxZoom: 16.0
    property real splitPosition: 0.5
    property point pan: Qt.point(0, 0)
    readonly property alias beforeView: before
    readonly property alias afterView: after
    readonly property int beforeUid: before.uid
    readonly property int afterUid: after.uid

    signal zoomChangedByUser(real zoom)

    function setZoom(z) {
        zoom = Math.max(minZoom, Math.min(maxZoom, z))
        zoomChangedByUser(zoom)
    }
    function fit() {
        zoom = 1.0
        pan = Qt.point(0, 0)
    }

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
    }

    Item {
        id: canvas
        x: root.pan.x
        y: root.pan.y
        width: root.width
        height: root.height
        scale: root.zoom

        TGLImageView {
            id: before
            objectName: "beforeView"
            x: 0
            width: root.viewMode === "sideBySide" ? parent.width / 2 : parent.width
            height: parent.height
            visible: root.viewMode !== "processed"
        }
        Item {
            id: afterClip
            clip: root.viewMode === "split"
            x: root.viewMode === "sideBySide" ? parent.width / 2
               : (root.viewMode === "split" ? parent.width * root.splitPosition : 0)
            width: root.viewMode === "sideBySide" ? parent.width / 2 : parent.width - x
            height: parent.height
            visible: root.viewMode !== "original"
            TGLImageView {
                id: after
                objectName: "afterView"
                x: root.viewMode === "split" ? -afterClip.x : 0
                width: root.viewMode === "sideBySide" ? afterClip.width : canvas.width
                height: parent.height
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        property point last
        onPressed: last = Qt.point(mouse.x, mouse.y)
        onPositionChanged: {
            root.pan = Qt.point(root.pan.x + mouse.x - last.x, root.pan.y + mouse.y - last.y)
            last = Qt.point(mouse.x, mouse.y)
        }
        onDoubleClicked: root.fit()
        onWheel: root.setZoom(root.zoom * (wheel.angleDelta.y > 0 ? 1.25 : 0.8))
    }

    // The split line, dragged to move the border between before and after.
    Rectangle {
        objectName: "splitLine"
        visible: root.viewMode === "split"
        x: root.width * root.splitPosition - 1
        width: 2
        height: root.height
        color: TC.colorButtonContentRGBA
        MouseArea {
            anchors.fill: parent
            anchors.margins: -6
            cursorShape: Qt.SplitHCursor
            onPositionChanged: {
                var p = mapToItem(root, mouse.x, mouse.y)
                root.splitPosition = Math.max(0, Math.min(1, p.x / root.width))
            }
        }
    }
}
