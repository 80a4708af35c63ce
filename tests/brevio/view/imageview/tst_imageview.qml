import QtQuick 2.15
import QtTest 1.2
import Brevio 1.0

// The image view's zoom, region, pan and view switches as a user meets them
// (wheel, mouse, keys and the view actions), on an image of a given size with
// no pictures sent to it.
Item {
    id: stage
    width: 1000
    height: 800

    Timer {
        id: waitTimer
        interval: 750
    }

    TImageView {
        id: view
        anchors.fill: parent
        waitTimerRef: waitTimer
    }

    SignalSpy {
        id: previewRequests
        target: view
        signalName: "requestProcPreview"
    }

TestCase {
    id: testCase
    name: "TImageView"
    when: windowShown

    readonly property var actions: view.previewActions

    function init() {
        view.appBusy = false
        actions.actionSplit.checked = false
        actions.actionSideBySide.checked = false
        view.init(Qt.size(4000, 3000))
        waitTimer.stop()
        previewRequests.clear()
    }

    function cleanupTestCase() {
        view.clear()
    }

    function wheelSteps(steps) {
        for (var i = 0; i < Math.abs(steps); ++i)
            mouseWheel(view, 500, 400, 0, steps > 0 ? 120 : -120)
    }

    function roundedRect(r) {
        return [r.x, r.y, r.width, r.height].map(function (v) { return Math.round(v * 10000) / 10000 })
    }

    // Drags in the view from its centre by (dx, dy) in steps of 10 px, several
    // times, as far as the view lets the image go.
    function panView(dx, dy, rounds) {
        var steps = Math.max(Math.abs(dx), Math.abs(dy)) / 10
        for (var round = 0; round < rounds; ++round) {
            mousePress(view, 500, 400)
            for (var i = 1; i <= steps; ++i)
                mouseMove(view, 500 + dx * i / steps, 400 + dy * i / steps)
            mouseRelease(view, 500 + dx, 400 + dy)
        }
    }

    function test_fitZoom_data() {
        return [
            { tag: "4000x3000 in 1000x800", view: [1000, 800], image: [4000, 3000], fit: 0.2375 },
            { tag: "tall image", view: [1000, 800], image: [1000, 4000], fit: 0.19 },
            { tag: "small image stops at 4", view: [1000, 800], image: [100, 60], fit: 4 },
            { tag: "huge image stops at 0.001", view: [1000, 800], image: [2000000, 100], fit: 0.001 },
            { tag: "no image", view: [1000, 800], image: [0, 0], fit: 1 },
            { tag: "no view", view: [0, 0], image: [4000, 3000], fit: 1 },
        ]
    }

    function test_fitZoom(data) {
        view.anchors.fill = undefined
        view.width = data.view[0]
        view.height = data.view[1]
        view.init(Qt.size(data.image[0], data.image[1]))
        fuzzyCompare(view.fitZoom, data.fit, 1e-9)
        fuzzyCompare(view.zoom, data.fit, 1e-9)
        view.anchors.fill = stage
    }

    function test_zoomActions_data() {
        return [
            { tag: "In from 0.5", from: 0.5, action: "actionZoomIn", to: 1.0 },
            { tag: "In from 1", from: 1.0, action: "actionZoomIn", to: 2.0 },
            { tag: "In from 2", from: 2.0, action: "actionZoomIn", to: 4.0 },
            { tag: "In from 0.73", from: 0.73, action: "actionZoomIn", to: 0.73 },
            { tag: "In from fit", from: "fit", action: "actionZoomIn", to: 0.2375 },
            { tag: "Out from 4", from: 4.0, action: "actionZoomOut", to: 2.0 },
            { tag: "Out from 2", from: 2.0, action: "actionZoomOut", to: 1.0 },
            { tag: "Out from 1", from: 1.0, action: "actionZoomOut", to: 0.5 },
            { tag: "Out from 0.73", from: 0.73, action: "actionZoomOut", to: 0.73 },
            { tag: "Fit", from: 3.0, action: "actionFit", to: 0.2375 },
            { tag: "100%", from: 0.73, action: "actionZoom100", to: 1.0 },
            { tag: "200%", from: 0.73, action: "actionZoom200", to: 2.0 },
            { tag: "400%", from: 0.73, action: "actionZoom400", to: 4.0 },
        ]
    }

    function test_zoomActions(data) {
        if (data.from !== "fit")
            view.updatePreviewZoom(data.from)
        previewRequests.clear()
        var before = view.zoom
        verify(actions[data.action].enabled)
        actions[data.action].trigger()
        fuzzyCompare(view.zoom, data.to, 1e-9)
        // A zoom that changes asks for the new region, one that stays does not.
        compare(previewRequests.count, Math.abs(before - data.to) > 1e-9 ? 1 : 0)
        fuzzyCompare(view.previewScale, view.zoom, 1e-9)
    }

    function test_zoomShortcuts_data() {
        return [
            { tag: "Ctrl+1", key: Qt.Key_1, to: 1.0 },
            { tag: "Ctrl+2", key: Qt.Key_2, to: 2.0 },
            { tag: "Ctrl+3", key: Qt.Key_3, to: 4.0 },
            { tag: "Ctrl+0", key: Qt.Key_0, to: 0.2375 },
        ]
    }

    function test_zoomShortcuts(data) {
        view.updatePreviewZoom(0.5)
        keyClick(data.key, Qt.ControlModifier)
        fuzzyCompare(view.zoom, data.to, 1e-9)
    }

    // After wheel zooming In leaves the zoom alone; Fit, 100 % and the wheel
    // still work.
    function test_inAfterWheelZooming() {
        view.init(Qt.size(4000, 4000))
        fuzzyCompare(view.fitZoom, 0.19, 1e-9)
        wheelSteps(5)
        fuzzyCompare(view.zoom, 0.69, 1e-9)
        verify(waitTimer.running)
        verify(actions.actionZoomIn.enabled)
        actions.actionZoomIn.trigger()
        fuzzyCompare(view.zoom, 0.69, 1e-9)
        wheelSteps(-2)
        fuzzyCompare(view.zoom, 0.49, 1e-9)
        actions.actionZoom100.trigger()
        compare(view.zoom, 1.0)
        actions.actionFit.trigger()
        fuzzyCompare(view.zoom, 0.19, 1e-9)
        // Five steps up from 0.5 reach 1.0 within rounding: that is 100 %,
        // and In doubles it.
        view.updatePreviewZoom(0.5)
        wheelSteps(5)
        verify(!actions.actionZoom100.enabled)
        actions.actionZoomIn.trigger()
        fuzzyCompare(view.zoom, 2.0, 1e-9)
    }

    function test_wheelLimits() {
        wheelSteps(45)
        compare(view.zoom, 4.0)
        verify(!actions.actionZoomIn.enabled)
        verify(!actions.actionZoom400.enabled)
        wheelSteps(-45)
        compare(view.zoom, 0.1)
        verify(!actions.actionZoomOut.enabled)
        verify(actions.actionFit.enabled)
    }

    function test_regions_data() {
        // 4000 x 3000 in 1000 x 800: at 100 % a quarter of the width and
        // 800 / 3000 of the height shows; at the image's edges the view may
        // go 10 px past it.
        return [
            { tag: "fit", zoom: "fit", pan: [0, 0], rect: [0, 0, 1, 1] },
            { tag: "100% centred", zoom: 1.0, pan: [0, 0], rect: [0.375, 0.3667, 0.25, 0.2667] },
            { tag: "100% top left", zoom: 1.0, pan: [300, 300], rect: [0, 0, 0.2475, 0.2633] },
            { tag: "100% top right", zoom: 1.0, pan: [-300, 300], rect: [0.7525, 0, 0.2475, 0.2633] },
            { tag: "100% bottom left", zoom: 1.0, pan: [300, -300], rect: [0, 0.7367, 0.2475, 0.2633] },
            { tag: "100% bottom right", zoom: 1.0, pan: [-300, -300], rect: [0.7525, 0.7367, 0.2475, 0.2633] },
            { tag: "200% panned left", zoom: 2.0, pan: [300, 0], rect: [0.175, 0.4333, 0.125, 0.1333] },
        ]
    }

    function test_regions(data) {
        if (data.zoom !== "fit")
            actions[data.zoom === 1.0 ? "actionZoom100" : "actionZoom200"].trigger()
        if (data.pan[0] !== 0 || data.pan[1] !== 0)
            panView(data.pan[0], data.pan[1], 7)
        compare(roundedRect(view.previewRect), data.rect)
        fuzzyCompare(view.previewScale, view.zoom, 1e-9)
    }

    function test_zoomOutConfinesThePan() {
        actions.actionZoom100.trigger()
        panView(-300, -300, 7)
        compare(roundedRect(view.previewRect), [0.7525, 0.7367, 0.2475, 0.2633])
        // Half the zoom: the image's right and bottom edges stay at the view's.
        actions.actionZoomOut.trigger()
        compare(view.zoom, 0.5)
        compare(view.imageArea.offsetX, -500)
        compare(view.imageArea.offsetY, -350)
        compare(roundedRect(view.previewRect), [0.5, 0.4667, 0.5, 0.5333])
        // The wheel zooming out below the view's size centres the image.
        wheelSteps(-3)
        fuzzyCompare(view.zoom, 0.2, 1e-9)
        compare(view.imageArea.offsetX, 0)
        compare(view.imageArea.offsetY, 0)
        compare(roundedRect(view.previewRect), [0, 0, 1, 1])
    }

    function test_pressAtFitShowsTheOriginalWithoutPanning() {
        var area = findChild(view, "panArea")
        compare(area.cursorShape, Qt.ArrowCursor)
        mousePress(view, 500, 400)
        compare(view.showAfter, false)
        verify(actions.actionOriginal.checked)
        verify(!findChild(view, "afterView").visible)
        for (var i = 1; i <= 5; ++i)
            mouseMove(view, 500 + 20 * i, 400 + 10 * i)
        compare(view.panInProgress, false)
        compare(view.imageArea.offsetX, 0)
        compare(view.imageArea.offsetY, 0)
        compare(roundedRect(view.previewRect), [0, 0, 1, 1])
        mouseRelease(view, 600, 450)
        compare(view.showAfter, true)
        verify(!actions.actionOriginal.checked)
        verify(findChild(view, "afterView").visible)
    }

    function test_panAtOneHundredPercent() {
        var area = findChild(view, "panArea")
        actions.actionZoom100.trigger()
        compare(area.cursorShape, Qt.OpenHandCursor)
        previewRequests.clear()
        var states = []
        mousePress(view, 500, 400)
        states.push(view.panInProgress)
        compare(area.cursorShape, Qt.ClosedHandCursor)
        for (var i = 1; i <= 5; ++i)
            mouseMove(view, 500 - 20 * i, 400 - 10 * i)
        states.push(view.panInProgress)
        verify(!view.showAfter)
        mouseRelease(view, 400, 350)
        states.push(view.panInProgress)
        compare(states, [false, true, false])
        verify(view.showAfter)
        compare(area.cursorShape, Qt.OpenHandCursor)
        compare(view.imageArea.offsetX, -100)
        compare(view.imageArea.offsetY, -50)
        compare(previewRequests.count, 5)
        compare(roundedRect(view.previewRect), [0.4, 0.3833, 0.25, 0.2667])
    }

    function test_viewSwitches() {
        var before = findChild(view, "beforePanel"), after = findChild(view, "afterPanel")
        var divider = findChild(view, "divider")
        verify(actions.actionOriginal.enabled)
        actions.actionOriginal.trigger()
        verify(actions.actionOriginal.checked)
        verify(!view.showAfter)
        compare(actions.actionOriginal.tooltip, "View processed image")
        actions.actionOriginal.trigger()
        verify(view.showAfter)
        compare(actions.actionOriginal.tooltip, "View original image")

        // Split: the divider in the middle; the original switch is off.
        actions.actionOriginal.trigger()
        actions.actionSplit.trigger()
        verify(view.isSplitView)
        verify(view.showAfter)
        verify(!actions.actionOriginal.checked)
        verify(!actions.actionOriginal.enabled)
        verify(divider.visible)
        compare(divider.x + divider.width / 2, 500)
        compare(actions.actionSplit.tooltip, "Hide vertical split view")
        // Pressing in the split view keeps both halves.
        mousePress(view, 200, 400)
        verify(view.showAfter)
        mouseRelease(view, 200, 400)

        // Dual turns the split view off and halves the panels.
        actions.actionSideBySide.trigger()
        verify(view.isSideBySide)
        verify(!view.isSplitView)
        verify(!divider.visible)
        compare(before.width, 495)
        compare(after.x, 505)
        compare(after.width, 495)
        compare(view.viewPortSize, Qt.size(495, 800))
        fuzzyCompare(view.fitZoom, 495 * 0.95 / 4000, 1e-9)
        // The zoom stays; each half shows the picture's middle.
        compare(view.zoom, 0.2375)
        compare(roundedRect(view.previewRect), [0.2395, 0, 0.5211, 1])
        compare(actions.actionSideBySide.tooltip, "Hide dual view")
        verify(!actions.actionOriginal.enabled)

        // Split again turns Dual off; the divider comes back to the middle.
        divider.x = 100
        actions.actionSplit.trigger()
        verify(!view.isSideBySide)
        compare(before.width, 1000)
        compare(divider.x + divider.width / 2, 500)
        actions.actionSplit.trigger()
        verify(!view.isSplitView)
        compare(actions.actionSplit.tooltip, "Show vertical split view")
        compare(actions.actionSideBySide.tooltip, "Show dual view")
        verify(actions.actionOriginal.enabled)
    }

    function test_dividerDrag() {
        actions.actionSplit.trigger()
        var divider = findChild(view, "divider")
        mousePress(view, 500, 300)
        for (var i = 1; i <= 10; ++i)
            mouseMove(view, 500 - 80 * i, 300)
        mouseRelease(view, -300, 300)
        compare(divider.x, -20)
        mousePress(view, 0, 300)
        for (i = 1; i <= 12; ++i)
            mouseMove(view, 100 * i, 300)
        mouseRelease(view, 1200, 300)
        compare(divider.x, 980)
        // The divider takes the presses: the image stays as it is.
        compare(view.showAfter, true)
    }

    function test_actionTable_data() {
        return [
            { tag: "Original", action: "actionOriginal", text: "Original", shortcut: "", checkable: true },
            { tag: "Split", action: "actionSplit", text: "Split", shortcut: "", checkable: true },
            { tag: "Side by Side", action: "actionSideBySide", text: "Side by Side", shortcut: "", checkable: true },
            { tag: "In", action: "actionZoomIn", text: "In", shortcut: "Ctrl++", checkable: false },
            { tag: "Out", action: "actionZoomOut", text: "Out", shortcut: "Ctrl+-", checkable: false,
              tooltip: "Decrease preview image size" },
            { tag: "Fit", action: "actionFit", text: "Fit", shortcut: "Ctrl+0", checkable: false,
              tooltip: "Fit entire image onscreen" },
            { tag: "100%", action: "actionZoom100", text: "100%", shortcut: "Ctrl+1", checkable: false,
              tooltip: "View preview image at 100%" },
            { tag: "200%", action: "actionZoom200", text: "200%", shortcut: "Ctrl+2", checkable: false,
              tooltip: "View preview image at 200%" },
            { tag: "400%", action: "actionZoom400", text: "400%", shortcut: "Ctrl+3", checkable: false,
              tooltip: "View preview image at 400%" },
        ]
    }

    function test_actionTable(data) {
        var action = actions[data.action]
        compare(action.text, data.text)
        compare(String(action.shortcut), data.shortcut)
        compare(action.checkable, data.checkable)
        if (data.tooltip !== undefined)
            compare(action.tooltip, data.tooltip)
        // Every view action waits for an open image and an idle workspace.
        view.updatePreviewZoom(0.73)
        verify(action.enabled)
        view.appBusy = true
        verify(!action.enabled)
        view.appBusy = false
        view.clear()
        verify(!action.enabled)
    }

    function test_clearAndResize() {
        view.anchors.fill = undefined
        view.width = 600
        view.height = 800
        view.init(Qt.size(4000, 3000))
        fuzzyCompare(view.fitZoom, 0.1425, 1e-9)
        actions.actionZoom100.trigger()
        panView(-300, 0, 7)
        compare(view.imageArea.offsetX, -1710)
        // A wider window keeps the image's right edge at the view's.
        view.width = 1000
        fuzzyCompare(view.fitZoom, 0.2375, 1e-9)
        compare(view.zoom, 1.0)
        compare(view.imageArea.offsetX, -1500)
        compare(roundedRect(view.previewRect), [0.75, 0.3667, 0.25, 0.2667])
        view.anchors.fill = stage
        view.clear()
        compare(view.imageSize, Qt.size(0, 0))
        compare(view.zoom, 1)
        compare(view.fitZoom, 1)
        compare(view.imageArea.offsetX, 0)
        compare(roundedRect(view.previewRect), [0, 0, 1, 1])
        compare(findChild(view, "beforeView").width, 0)
    }
}
}
