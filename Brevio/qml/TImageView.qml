import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The centre of the workspace: the original ("before") and the processed
// result ("after") as colour-managed views, shown alone, split by a draggable
// divider or side by side, with zoom and pan. The view reports the part of the
// image it shows (previewRect, normalised) and the zoom (previewScale), so the
// effect renders only that region at that scale; the workers send their
// textures to inputViewerUid and outputViewerUid.
//
// Zoom counts image pixels per device pixel. The image area is an invisible
// item of the zoomed image's size, centred on the before panel and shifted by
// offsetX / offsetY (the pan); the views are placed on it where the region
// lies, scaled so that a texture rendered at a reduced scale still covers it.
Item {
    id: root

    property real kFitZoomMargin: 0.95
    property real maxScale: 4.0
    property real minScale: 0.1
    property bool appBusy: false
    property var waitTimerRef: null
    readonly property var inputViewerUid: beforeView.uid
    readonly property var outputViewerUid: afterView.uid
    property real zoom: 0.0
    property real fitZoom: 1
    property bool showAfter: true
    property size imageSize: Qt.size(0, 0)
    readonly property size viewPortSize: Qt.size(beforePanel.width, beforePanel.height)
    property real devicePixelRatio: Screen.devicePixelRatio
    property rect previewRect: Qt.rect(0, 0, 1, 1)
    property real previewScale: 1.0
    property bool panInProgress: false

    readonly property bool imageOpen: imageSize.width > 0 && imageSize.height > 0
    readonly property bool isSplitView: viewActions.actionSplit.checked
    readonly property bool isSideBySide: viewActions.actionSideBySide.checked
    readonly property alias previewActions: viewActions
    readonly property alias imageArea: imageArea

    signal requestProcPreview(bool bForce)

    clip: true

    // Zooms are compared with a tolerance: wheel steps of 0.1 add up with
    // rounding errors, and 1.0 reached by the wheel is still 100 %.
    function sameZoom(a, b) {
        return Math.abs(a - b) < 1e-6
    }

    function init(size) {
        imageSize = size
        computeFitZoom()
        imageArea.offsetX = 0
        imageArea.offsetY = 0
        zoom = fitZoom
        computeROI()
    }

    function clear() {
        beforeView.setLutTextureDirty()
        afterView.setLutTextureDirty()
        init(Qt.size(0, 0))
        beforeView.clear()
        afterView.clear()
    }

    function setZoom(z) {
        var old = zoom
        zoom = Math.max(minScale, Math.min(maxScale, z))
        if (zoom < old)
            confinePan(true, true)
    }

    function updatePreviewZoom(z) {
        setZoom(z)
        computeROI()
    }

    function computeFitZoom() {
        var w = beforePanel.width * kFitZoomMargin * devicePixelRatio
        var h = beforePanel.height * kFitZoomMargin * devicePixelRatio
        if (imageSize.width > 0 && imageSize.height > 0 && w > 0 && h > 0)
            fitZoom = Math.min(4, Math.max(0.001, Math.min(w / imageSize.width, h / imageSize.height)))
        else
            fitZoom = 1
    }

    // The image area's top-left on the before panel. The panel's own size
    // handlers run before the area's position binding follows the new size,
    // so the region is computed from these terms rather than from the item.
    function areaPosition() {
        return Qt.point((beforePanel.width - imageArea.width) / 2 + imageArea.offsetX,
                        (beforePanel.height - imageArea.height) / 2 + imageArea.offsetY)
    }

    function computeROI() {
        if (imageArea.width > 0 && imageArea.height > 0) {
            // The before panel's corners in the image area's coordinates.
            var area = areaPosition()
            var left = Math.max(0, -area.x / imageArea.width)
            var top = Math.max(0, -area.y / imageArea.height)
            var right = Math.min(1, (beforePanel.width - area.x) / imageArea.width)
            var bottom = Math.min(1, (beforePanel.height - area.y) / imageArea.height)
            previewScale = zoom
            previewRect = Qt.rect(left, top, Math.max(0, right - left), Math.max(0, bottom - top))
        } else {
            previewScale = zoom
            previewRect = Qt.rect(0, 0, 1, 1)
        }
        requestProcPreview(false)
    }

    // After a zoom-out or a resize no empty band may open at an edge: an axis
    // whose zoomed image is wider than the view keeps the offset within the
    // image, a narrower one is centred.
    function confineAxis(offset, scaled, view) {
        if (scaled > view) {
            if (Math.abs(offset) + view / 2 > scaled / 2)
                return (offset < 0 ? -1 : 1) * (scaled / 2 - view / 2)
            return offset
        }
        return 0
    }

    function confinePan(horizontal, vertical) {
        if (horizontal)
            imageArea.offsetX = confineAxis(imageArea.offsetX, imageArea.width, beforePanel.width)
        if (vertical)
            imageArea.offsetY = confineAxis(imageArea.offsetY, imageArea.height, beforePanel.height)
    }

    function setShowAfter(show) {
        if (isSplitView || isSideBySide)
            show = true
        showAfter = show
        if (viewActions.actionOriginal.checked !== !show)
            viewActions.actionOriginal.checked = !show
    }

    function applyZoom(z) {
        if (sameZoom(z, zoom))
            return
        setZoom(z)
        computeROI()
    }

    // Where the region that the textures show lies on the panels, and the
    // scale that brings a texture back to the zoomed image's size.
    readonly property real viewX: imageArea.x + previewRect.x * imageArea.width
    readonly property real viewY: imageArea.y + previewRect.y * imageArea.height
    readonly property real viewScale: 1 / Math.max(1e-6, beforeView.imageScale) / devicePixelRatio

    QtObject {
        id: viewActions
        readonly property bool canAct: root.imageOpen && !root.appBusy

        property Action actionOriginal: Action {
            text: "Original"
            checkable: true
            enabled: viewActions.canAct && !root.isSplitView && !root.isSideBySide
            tooltip: checked ? "View processed image" : "View original image"
            iconSource: "qrc:/Marnix/icons/view_original.png"
            onToggled: root.setShowAfter(!checked)
        }
        property Action actionSplit: Action {
            text: "Split"
            checkable: true
            enabled: viewActions.canAct
            tooltip: checked ? "Hide vertical split view" : "Show vertical split view"
            iconSource: "qrc:/Marnix/icons/view_split.png"
            onToggled: {
                if (checked) {
                    viewActions.actionSideBySide.checked = false
                    divider.x = beforePanel.width / 2 - divider.width / 2
                }
                root.setShowAfter(true)
            }
        }
        property Action actionSideBySide: Action {
            text: "Side by Side"
            checkable: true
            enabled: viewActions.canAct
            tooltip: checked ? "Hide dual view" : "Show dual view"
            iconSource: "qrc:/Marnix/icons/view_sidebyside.png"
            onToggled: {
                if (checked)
                    viewActions.actionSplit.checked = false
                root.setShowAfter(true)
            }
        }
        property Action actionZoomIn: Action {
            text: "In"
            shortcut: StandardKey.ZoomIn
            enabled: viewActions.canAct && root.zoom < root.maxScale && !root.sameZoom(root.zoom, root.maxScale)
            tooltip: "Increase preview image size"
            onTriggered: {
                var steps = [[0.5, 1.0], [1.0, 2.0], [2.0, 4.0]]
                for (var i = 0; i < steps.length; ++i) {
                    if (root.sameZoom(root.zoom, steps[i][0])) {
                        root.applyZoom(steps[i][1])
                        return
                    }
                }
            }
        }
        property Action actionZoomOut: Action {
            text: "Out"
            shortcut: StandardKey.ZoomOut
            enabled: viewActions.canAct && root.zoom > root.minScale && !root.sameZoom(root.zoom, root.minScale)
            tooltip: "Decrease preview image size"
            onTriggered: {
                var steps = [[1.0, 0.5], [2.0, 1.0], [4.0, 2.0]]
                for (var i = 0; i < steps.length; ++i) {
                    if (root.sameZoom(root.zoom, steps[i][0])) {
                        root.applyZoom(steps[i][1])
                        return
                    }
                }
            }
        }
        property Action actionFit: Action {
            text: "Fit"
            shortcut: "Ctrl+0"
            enabled: viewActions.canAct && !root.sameZoom(root.zoom, root.fitZoom)
            tooltip: "Fit entire image onscreen"
            onTriggered: root.applyZoom(root.fitZoom)
        }
        property Action actionZoom100: Action {
            text: "100%"
            shortcut: "Ctrl+1"
            enabled: viewActions.canAct && !root.sameZoom(root.zoom, 1.0)
            tooltip: "View preview image at 100%"
            onTriggered: root.applyZoom(1.0)
        }
        property Action actionZoom200: Action {
            text: "200%"
            shortcut: "Ctrl+2"
            enabled: viewActions.canAct && !root.sameZoom(root.zoom, 2.0)
            tooltip: "View preview image at 200%"
            onTriggered: root.applyZoom(2.0)
        }
        property Action actionZoom400: Action {
            text: "400%"
            shortcut: "Ctrl+3"
            enabled: viewActions.canAct && !root.sameZoom(root.zoom, 4.0)
            tooltip: "View preview image at 400%"
            onTriggered: root.applyZoom(4.0)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
    }

    Item {
        id: beforePanel
        objectName: "beforePanel"
        width: root.isSideBySide ? root.width / 2 - 5 : root.width
        height: root.height
        clip: true

        // In the dual view the panel's width is what changes when it is
        // switched on; the split view gives way to it.
        onWidthChanged: {
            if (root.isSideBySide) {
                root.computeFitZoom()
                viewActions.actionSplit.checked = false
                root.computeROI()
            } else {
                root.confinePan(true, false)
                root.computeFitZoom()
                root.computeROI()
            }
        }
        onHeightChanged: {
            root.confinePan(false, true)
            root.computeFitZoom()
            root.computeROI()
        }

        Item {
            id: imageArea
            objectName: "imageArea"
            property real offsetX: 0
            property real offsetY: 0
            width: root.imageSize.width * root.zoom / root.devicePixelRatio
            height: root.imageSize.height * root.zoom / root.devicePixelRatio
            x: root.areaPosition().x
            y: root.areaPosition().y

            // The navigator moves the offsets, then asks for the new region.
            function computeROI() {
                root.computeROI()
            }
        }

        TGLImageView {
            id: beforeView
            objectName: "beforeView"
            x: root.viewX
            y: root.viewY
            transformOrigin: Item.TopLeft
            scale: root.viewScale
        }
    }

    Item {
        id: afterPanel
        objectName: "afterPanel"
        x: root.isSideBySide ? root.width / 2 + 5 : 0
        width: beforePanel.width
        height: root.height
        clip: true

        TGLImageView {
            id: afterView
            objectName: "afterView"
            x: root.viewX
            y: root.viewY
            transformOrigin: Item.TopLeft
            scale: root.viewScale
            visible: root.showAfter
        }
    }

    // The split view: before left of the divider, after right of it, drawn
    // over the before panel from both views' pictures.
    Item {
        id: splitPanel
        width: beforePanel.width
        height: beforePanel.height
        clip: true
        visible: root.isSplitView && root.showAfter

        ShaderEffect {
            id: splitShader
            objectName: "splitShader"
            x: root.viewX
            y: root.viewY
            width: beforeView.width
            height: beforeView.height
            transformOrigin: Item.TopLeft
            scale: root.viewScale
            // The divider's centre as a share of the shown picture's width.
            property real splitPosition: width > 0
                ? (divider.x + divider.width / 2 - x) / (width * scale) : 0.5
            property variant beforeImage: ShaderEffectSource {
                sourceItem: beforeView
                hideSource: false
                live: true
            }
            property variant afterImage: ShaderEffectSource {
                sourceItem: afterView
                hideSource: false
                live: true
            }
            vertexShader: "
                #version 330 core
                in vec4 qt_Vertex;
                in vec2 qt_MultiTexCoord0;
                uniform mat4 qt_Matrix;
                out vec2 qt_TexCoord0;
                void main() {
                    qt_TexCoord0 = qt_MultiTexCoord0;
                    gl_Position = qt_Matrix * qt_Vertex;
                }"
            fragmentShader: "
                #version 330 core
                in vec2 qt_TexCoord0;
                out vec4 fragColor;
                uniform sampler2D beforeImage;
                uniform sampler2D afterImage;
                uniform float splitPosition;
                uniform float qt_Opacity;
                void main() {
                    vec4 c = qt_TexCoord0.x < splitPosition ? texture(beforeImage, qt_TexCoord0)
                                                            : texture(afterImage, qt_TexCoord0);
                    fragColor = c * qt_Opacity;
                }"
        }
    }

    MouseArea {
        id: panArea
        objectName: "panArea"
        x: beforePanel.x
        y: beforePanel.y
        width: beforePanel.width
        height: beforePanel.height
        enabled: root.imageOpen
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        property bool panning: false
        property real startDiffX: 0
        property real startDiffY: 0
        cursorShape: panning ? Qt.ClosedHandCursor
                             : (root.zoom > root.fitZoom && !root.sameZoom(root.zoom, root.fitZoom)
                                ? Qt.OpenHandCursor : Qt.ArrowCursor)

        function endPan() {
            panning = false
            root.setShowAfter(true)
            root.panInProgress = false
        }

        onPressed: {
            root.setShowAfter(false)
            if (root.zoom > root.fitZoom && !root.sameZoom(root.zoom, root.fitZoom)) {
                panning = true
                startDiffX = imageArea.offsetX - mouse.x
                startDiffY = imageArea.offsetY - mouse.y
            }
        }
        onPositionChanged: {
            if (!panning || !pressed)
                return
            root.panInProgress = true
            var nx = mouse.x + startDiffX
            var ny = mouse.y + startDiffY
            if (Math.abs(nx) + width / 2 - 10 <= imageArea.width / 2)
                imageArea.offsetX = nx
            if (Math.abs(ny) + height / 2 - 10 <= imageArea.height / 2)
                imageArea.offsetY = ny
            root.computeROI()
        }
        onReleased: endPan()
        onCanceled: endPan()
        onWheel: {
            var steps = wheel.angleDelta.y / 120
            if (steps === 0)
                return
            root.setZoom(root.zoom + 0.1 * steps)
            if (root.waitTimerRef)
                root.waitTimerRef.restart()
            root.computeROI()
        }
    }

    Item {
        id: divider
        objectName: "divider"
        width: 40
        height: beforePanel.height
        x: beforePanel.width / 2 - width / 2
        visible: root.isSplitView
        enabled: root.isSplitView

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 12
            height: parent.height
            color: "black"
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 2
                anchors.rightMargin: 2
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SplitHCursor
            drag.target: divider
            drag.axis: Drag.XAxis
            drag.minimumX: -divider.width / 2
            drag.maximumX: beforePanel.width - divider.width / 2
            drag.threshold: 0
        }
    }
}
