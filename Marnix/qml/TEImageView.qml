import QtQuick 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A before/after image view: two TGLImageViews (workers send the original to
// beforeUid and the result to afterUid) shown as the result alone, the original
// alone, split at splitPosition, or side by side; the wheel zooms around the
// pointer (zoom 1 = one image pixel per screen pixel), a drag pans.
Item {
    id: root
    property string viewMode: "processed"
    property real splitPosition: 0.5
    property real zoom: 1
    property real minZoom: 0.05
    property real maxZoom: 16
    property size imageSize: Qt.size(0, 0)
    readonly property alias beforeUid: beforeView.uid
    readonly property alias afterUid: afterView.uid
    readonly property bool sideBySide: viewMode === "sideBySide"
    readonly property real paneWidth: sideBySide ? width / 2 : width

    clip: true

    function setZoomAround(newZoom, px, py) {
        var z = Math.max(minZoom, Math.min(maxZoom, newZoom))
        var ix = (px - pan.x) / zoom, iy = (py - pan.y) / zoom
        zoom = z
        pan.x = px - ix * z
        pan.y = py - iy * z
    }

    Rectangle { anchors.fill: parent; color: TC.colorWorkspaceBG }

    QtObject {
        id: pan
        property real x: 0
        property real y: 0
    }

    Item {
        id: afterPane
        objectName: "afterPane"
        x: root.sideBySide ? root.width / 2 : 0
        width: root.paneWidth
        height: root.height
        clip: true
        visible: root.viewMode !== "original"
        TGLImageView {
            id: afterView
            objectName: "afterView"
            x: pan.x
            y: pan.y
            width: root.imageSize.width
            height: root.imageSize.height
            transformOrigin: Item.TopLeft
            scale: root.zoom
        }
    }
    Item {
        id: beforePane
        objectName: "beforePane"
        width: root.viewMode === "split" ? root.width * root.splitPosition : root.paneWidth
        height: root.height
        clip: true
        visible: root.viewMode !== "processed"
        TGLImageView {
            id: beforeView
            objectName: "beforeView"
            x: pan.x
            y: pan.y
            width: root.imageSize.width
            height: root.imageSize.height
            transformOrigin: Item.TopLeft
            scale: root.zoom
        }
    }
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
    MouseArea {
        anchors.fill: parent
        z: -1
        property point last
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        onPressed: last = Qt.point(mouse.x, mouse.y)
        onPositionChanged: {
            pan.x += mouse.x - last.x
            pan.y += mouse.y - last.y
            last = Qt.point(mouse.x, mouse.y)
        }
        onWheel: root.setZoomAround(root.zoom * (wheel.angleDelta.y > 0 ? 1.25 : 0.8),
                                    wheel.x - (root.sideBySide && wheel.x > root.width / 2 ? root.width / 2 : 0), wheel.y)
    }
}
