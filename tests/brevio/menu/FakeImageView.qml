import QtQuick 2.15
import QtQuick.Controls 1.4

// What the toolbar and the View menu use of the image view: its zoom, the
// image size, the zoom setter, the region request and the view actions.
// Calls are counted so tests see exactly what the controls asked for.
Item {
    id: view
    property real zoom: 1.0
    property size imageSize: Qt.size(4000, 3000)
    property var setZoomCalls: []
    property int roiCalls: 0
    readonly property bool imageOpen: imageSize.width > 0 && imageSize.height > 0

    function setZoom(z) {
        setZoomCalls.push(z)
        setZoomCalls = setZoomCalls
        zoom = Math.max(0.1, Math.min(4.0, z))
    }
    function computeROI() {
        ++roiCalls
    }
    function resetCalls() {
        setZoomCalls = []
        roiCalls = 0
    }

    property QtObject previewActions: QtObject {
        property Action actionOriginal: Action {
            text: "Original"
            checkable: true
            enabled: view.imageOpen
        }
        property Action actionSplit: Action { text: "Split"; checkable: true; enabled: view.imageOpen }
        property Action actionSideBySide: Action { text: "Side by Side"; checkable: true; enabled: view.imageOpen }
        property Action actionZoomIn: Action { text: "In"; shortcut: StandardKey.ZoomIn; enabled: view.imageOpen }
        property Action actionZoomOut: Action { text: "Out"; shortcut: StandardKey.ZoomOut; enabled: view.imageOpen }
        property Action actionFit: Action { text: "Fit"; shortcut: "Ctrl+0"; enabled: view.imageOpen }
        property Action actionZoom100: Action { text: "100%"; shortcut: "Ctrl+1"; enabled: view.imageOpen }
        property Action actionZoom200: Action { text: "200%"; shortcut: "Ctrl+2"; enabled: view.imageOpen }
        property Action actionZoom400: Action { text: "400%"; shortcut: "Ctrl+3"; enabled: view.imageOpen }
    }
}
