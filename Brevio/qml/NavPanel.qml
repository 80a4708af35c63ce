import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import TBase 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The navigator at the top of the adjustment panel: a thumbnail of the whole
// image with a rectangle that shows, and moves, the part the image view shows.
// The image view's image area (imageArea) carries the pan as offsetX/offsetY;
// dragging the rectangle writes them and asks the view for its new region.
Item {
    id: root

    property var teffect: null
    property size viewPortSize: Qt.size(0, 0)
    property size imageSize: Qt.size(0, 0)
    property real zoom: 1
    property real fitZoom: 1
    property var imageArea: null
    property bool imageOpen: false
    property var waitTimerRef: null
    property var actions: null

    property bool navCollapsed: false
    property bool panInProgress: false

    readonly property real devicePixelRatio: Screen.devicePixelRatio
    readonly property real areaWidth: imageArea ? imageArea.width : 0
    readonly property real areaHeight: imageArea ? imageArea.height : 0
    // Thumbnail window: the image area's shape within 279 x 179.
    readonly property real navScale: areaWidth > 0 && areaHeight > 0
        ? Math.min(279 / areaWidth, 179 / areaHeight) : 0
    readonly property real navigationHeight: 200 + 2 * 10

    implicitWidth: TC.widthRightPan
    height: navArea.height + collapseBar.height

    Item {
        id: navArea
        objectName: "navArea"
        width: root.width
        height: root.navCollapsed ? 0 : root.navigationHeight
        clip: true
        Behavior on height {
            NumberAnimation { duration: 100 }
        }

        Rectangle {
            anchors.fill: parent
            color: TC.colorPanelTop
        }

        Item {
            id: navWindow
            objectName: "navWindow"
            width: root.areaWidth * root.navScale
            height: root.areaHeight * root.navScale
            x: (navArea.width - width) / 2
            y: (root.navigationHeight - height) / 2
            visible: root.imageOpen

            TSMatView {
                id: thumbnail
                objectName: "thumbnail"
                tsmat: root.teffect ? root.teffect.previewThumb : TUtils.tsmat()
                transformOrigin: Item.TopLeft
                scale: width > 0 && height > 0 ? Math.min(navWindow.width / width, navWindow.height / height) : 1
                x: (navWindow.width - width * scale) / 2
                y: (navWindow.height - height * scale) / 2
            }

            Rectangle {
                id: viewRect
                objectName: "viewRect"
                readonly property real shownWidth: root.imageSize.width > 0 && root.zoom > 0
                    ? Math.min(root.viewPortSize.width * root.devicePixelRatio / (root.imageSize.width * root.zoom), 1)
                    : 1
                readonly property real shownHeight: root.imageSize.height > 0 && root.zoom > 0
                    ? Math.min(root.viewPortSize.height * root.devicePixelRatio / (root.imageSize.height * root.zoom), 1)
                    : 1
                readonly property real maxShiftX: (navWindow.width - width) / 2
                readonly property real maxShiftY: (navWindow.height - height) / 2
                readonly property real shiftX: root.areaWidth > 0
                    ? Math.max(-maxShiftX, Math.min(maxShiftX, -navWindow.width * (root.imageArea.offsetX / root.areaWidth))) : 0
                readonly property real shiftY: root.areaHeight > 0
                    ? Math.max(-maxShiftY, Math.min(maxShiftY, -navWindow.height * (root.imageArea.offsetY / root.areaHeight))) : 0
                readonly property bool smallerThanThumbnail: width < navWindow.width - 0.5 || height < navWindow.height - 0.5

                width: shownWidth * navWindow.width
                height: shownHeight * navWindow.height
                x: navWindow.width / 2 + shiftX - width / 2
                y: navWindow.height / 2 + shiftY - height / 2
                color: "transparent"
                border.width: 1
                border.color: TC.colorButtonContentRGBA
                visible: root.zoom >= root.fitZoom - 1e-6

                MouseArea {
                    id: dragArea
                    objectName: "dragArea"
                    anchors.fill: parent
                    enabled: root.imageOpen
                    cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                    property point last

                    onPressed: {
                        last = mapToItem(navWindow, mouse.x, mouse.y)
                        root.panInProgress = true
                        if (viewRect.smallerThanThumbnail && root.teffect)
                            root.teffect.procPreview()
                    }
                    onPositionChanged: {
                        if (!pressed)
                            return
                        var p = mapToItem(navWindow, mouse.x, mouse.y)
                        root.moveBy(p.x - last.x, p.y - last.y)
                        last = p
                    }
                    onReleased: root.endDrag()
                    onCanceled: root.endDrag()
                }
            }
        }

        // Stands in for the thumbnail while no image is open.
        Rectangle {
            objectName: "emptyOutline"
            visible: !root.imageOpen
            width: navArea.width - 40
            height: 200 - 20
            x: 20
            y: (root.navigationHeight - height) / 2
            radius: TC.globalRadius * 2
            color: "transparent"
            border.width: 1
            border.color: TC.colorDivider
        }
    }

    Rectangle {
        id: collapseBar
        objectName: "collapseBar"
        y: navArea.height
        width: root.width
        height: 20
        color: TC.toolBarBGColor

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.navCollapsed = !root.navCollapsed
        }
        TToolButtonIcon {
            id: chevron
            objectName: "collapseButton"
            anchors.centerIn: parent
            buttonWidth: 30
            buttonHeight: 20
            iconWidth: 10
            iconHeight: 10
            showChecked: false
            iconSource: "qrc:/TStyle/icons/arrow_down.png"
            rotation: root.navCollapsed ? 0 : 180
            tooltip: root.navCollapsed ? "Show navigation panel" : "Hide navigation panel"
            onClicked: root.navCollapsed = !root.navCollapsed
        }
    }

    // Moves the image by a drag of (dx, dy) on the thumbnail; at the window's
    // edges the image's matching edge meets the view's.
    function moveBy(dx, dy) {
        if (!imageArea || navScale <= 0)
            return
        var maxX = (areaWidth - viewRect.width / navScale) / 2
        if (viewRect.x + dx < 0)
            imageArea.offsetX = maxX
        else if (viewRect.x + viewRect.width + dx > navWindow.width)
            imageArea.offsetX = -maxX
        else
            imageArea.offsetX -= dx / navScale / devicePixelRatio
        var maxY = (areaHeight - viewRect.height / navScale) / 2
        if (viewRect.y + dy < 0)
            imageArea.offsetY = maxY
        else if (viewRect.y + viewRect.height + dy > navWindow.height)
            imageArea.offsetY = -maxY
        else
            imageArea.offsetY -= dy / navScale / devicePixelRatio
        imageArea.computeROI()
    }

    function endDrag() {
        if (!panInProgress)
            return
        panInProgress = false
        if (viewRect.smallerThanThumbnail) {
            if (waitTimerRef)
                waitTimerRef.restart()
            if (teffect) {
                teffect.setNoProcPreview(false)
                teffect.procPreview()
            }
        }
    }
}
