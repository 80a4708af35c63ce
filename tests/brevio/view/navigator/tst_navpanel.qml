import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import TEImageIO 1.0
import Brevio 1.0

// The navigator beside an image view, wired as the workspace wires them: a
// thumbnail of the photo, the rectangle of the part the view shows, dragging
// it pans the view, and the bar under it folds the navigator away.
Item {
    id: stage
    width: 1100
    height: 560

    Timer {
        id: waitTimer
        interval: 750
    }

    // The effect as the navigator meets it: the thumbnail, and the two calls
    // it makes, recorded in order.
    QtObject {
        id: effect
        property var previewThumb: TUtils.tsmat()
        property var calls: []
        function setNoProcPreview(mode) {
            calls.push("setNoProcPreview(" + mode + ")")
        }
        function procPreview() {
            calls.push("procPreview()")
        }
    }

    TImageView {
        id: view
        width: 700
        height: 500
        waitTimerRef: waitTimer
    }

    NavPanel {
        id: nav
        x: 760
        width: 320
        teffect: effect
        viewPortSize: view.viewPortSize
        imageSize: view.imageSize
        zoom: view.zoom
        fitZoom: view.fitZoom
        imageArea: view.imageArea
        imageOpen: view.imageOpen
        waitTimerRef: waitTimer
    }

    TImageImport {
        id: importer
    }

TestCase {
    id: testCase
    name: "NavPanel"
    when: windowShown

    // The photo's shape at five times its size: 3000 x 2000.
    readonly property size bigImage: Qt.size(3000, 2000)

    function initTestCase() {
        var done = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: \"procDone\" }", testCase)
        done.target = importer
        importer.srcUrl = testShell.photoUrl("coffee.png")
        importer.procOutput()
        done.wait(20000)
        compare(done.signalArguments[0][0], true)
        effect.previewThumb = importer.output
        done.destroy()
    }

    function init() {
        nav.navCollapsed = false
        view.init(bigImage)
        effect.calls = []
        waitTimer.stop()
    }

    function cleanupTestCase() {
        view.clear()
    }

    function rectOf(item) {
        return Qt.rect(item.x, item.y, item.width, item.height)
    }

    // Drags in the image view from its centre by (dx, dy) in small steps, as
    // far as the view lets the image go.
    function panView(dx, dy) {
        var cx = view.width / 2, cy = view.height / 2
        var steps = Math.max(Math.abs(dx), Math.abs(dy)) / 20
        for (var round = 0; round < 6; ++round) {
            mousePress(view, cx, cy)
            for (var i = 1; i <= steps; ++i)
                mouseMove(view, cx + dx * i / steps, cy + dy * i / steps)
            mouseRelease(view, cx + dx, cy + dy)
        }
    }

    function test_rectangleFollowsTheView_data() {
        return [
            { tag: "fit", zoom: "fit", pan: [0, 0], rect: [0, 0, 268.5, 179] },
            { tag: "100% centred", zoom: 1.0, pan: [0, 0], rect: [102.925, 67.125, 62.65, 44.75] },
            { tag: "100% top left", zoom: 1.0, pan: [300, 300], rect: [0, 0, 62.65, 44.75] },
            { tag: "100% top right", zoom: 1.0, pan: [-300, 300], rect: [205.85, 0, 62.65, 44.75] },
            { tag: "100% bottom left", zoom: 1.0, pan: [300, -300], rect: [0, 134.25, 62.65, 44.75] },
            { tag: "100% bottom right", zoom: 1.0, pan: [-300, -300], rect: [205.85, 134.25, 62.65, 44.75] },
            { tag: "200% centred", zoom: 2.0, pan: [0, 0], rect: [118.5875, 78.3125, 31.325, 22.375] },
            { tag: "400% panned right", zoom: 4.0, pan: [-300, 0], rect: [166.69375, 83.90625, 15.6625, 11.1875] },
        ]
    }

    function test_rectangleFollowsTheView(data) {
        if (data.zoom !== "fit")
            view.updatePreviewZoom(data.zoom)
        if (data.pan[0] !== 0 || data.pan[1] !== 0)
            panView(data.pan[0], data.pan[1])
        var win = findChild(nav, "navWindow")
        var rect = findChild(nav, "viewRect")
        // The thumbnail window keeps the image's shape within 279 x 179.
        fuzzyCompare(win.width, 268.5, 0.01)
        fuzzyCompare(win.height, 179, 0.01)
        verify(rect.visible)
        var r = rectOf(rect)
        fuzzyCompare(r.x, data.rect[0], 0.05, "x")
        fuzzyCompare(r.y, data.rect[1], 0.05, "y")
        fuzzyCompare(r.width, data.rect[2], 0.05, "width")
        fuzzyCompare(r.height, data.rect[3], 0.05, "height")
        // The rectangle covers what the view asks the effect to render.
        fuzzyCompare(r.x / win.width, view.previewRect.x, 0.005, "region x")
        fuzzyCompare(r.y / win.height, view.previewRect.y, 0.006, "region y")
        fuzzyCompare(r.width / win.width, view.previewRect.width, 0.005, "region width")
        fuzzyCompare(r.height / win.height, view.previewRect.height, 0.006, "region height")
    }

    function test_rectangleHiddenBelowFit() {
        view.updatePreviewZoom(0.1)
        verify(!findChild(nav, "viewRect").visible)
        view.updatePreviewZoom(view.fitZoom)
        verify(findChild(nav, "viewRect").visible)
    }

    function test_dragMovesTheImageAndAsksOnePreviewOnRelease() {
        view.updatePreviewZoom(1.0)
        var win = findChild(nav, "navWindow")
        var r0 = view.previewRect
        var before = Qt.rect(r0.x, r0.y, r0.width, r0.height)
        var start = rectOf(findChild(nav, "viewRect"))
        var cx = start.x + start.width / 2, cy = start.y + start.height / 2
        var panStates = []
        mousePress(win, cx, cy)
        panStates.push(nav.panInProgress)
        compare(effect.calls, ["procPreview()"])
        for (var i = 1; i <= 3; ++i)
            mouseMove(win, cx + 10 * i, cy + 20 * i / 3)
        panStates.push(nav.panInProgress)
        effect.calls = []
        verify(!waitTimer.running)
        mouseRelease(win, cx + 30, cy + 20)
        panStates.push(nav.panInProgress)
        compare(panStates, [true, true, false])
        compare(effect.calls, ["setNoProcPreview(false)", "procPreview()"])
        verify(waitTimer.running)

        // The rectangle went with the pointer; the image the other way.
        var moved = rectOf(findChild(nav, "viewRect"))
        fuzzyCompare(moved.x - start.x, 30, 0.05)
        fuzzyCompare(moved.y - start.y, 20, 0.05)
        fuzzyCompare(view.imageArea.offsetX, -30 / 0.0895, 0.5)
        fuzzyCompare(view.imageArea.offsetY, -20 / 0.0895, 0.5)
        fuzzyCompare(view.previewRect.x - before.x, 30 / 268.5, 0.001)
        fuzzyCompare(view.previewRect.y - before.y, 20 / 179, 0.001)
        fuzzyCompare(view.previewRect.width, before.width, 1e-6)
    }

    function test_dragStopsAtTheEdges() {
        view.updatePreviewZoom(1.0)
        var win = findChild(nav, "navWindow")
        var start = rectOf(findChild(nav, "viewRect"))
        var cx = start.x + start.width / 2, cy = start.y + start.height / 2
        mousePress(win, cx, cy)
        for (var i = 1; i <= 20; ++i)
            mouseMove(win, cx - 10 * i, cy + 10 * i)
        mouseRelease(win, cx - 200, cy + 200)
        // The image's left and bottom edges meet the view's.
        fuzzyCompare(view.imageArea.offsetX, (3000 - 700) / 2, 0.5)
        fuzzyCompare(view.imageArea.offsetY, -(2000 - 500) / 2, 0.5)
        fuzzyCompare(view.previewRect.x, 0, 1e-6)
        fuzzyCompare(view.previewRect.y + view.previewRect.height, 1, 1e-6)
        var r = rectOf(findChild(nav, "viewRect"))
        fuzzyCompare(r.x, 0, 0.05)
        fuzzyCompare(r.y + r.height, 179, 0.05)
    }

    function test_dragAtFitAsksNoPreview() {
        var win = findChild(nav, "navWindow")
        mousePress(win, 100, 80)
        verify(nav.panInProgress)
        mouseMove(win, 120, 90)
        mouseRelease(win, 120, 90)
        verify(!nav.panInProgress)
        compare(effect.calls, [])
        fuzzyCompare(view.imageArea.offsetX, 0, 1e-6)
        fuzzyCompare(view.imageArea.offsetY, 0, 1e-6)
        var r = view.previewRect
        compare([r.x, r.y, r.width, r.height].map(function (v) { return Math.round(v * 1e6) / 1e6 }), [0, 0, 1, 1])
    }

    function test_collapseBar() {
        var area = findChild(nav, "navArea")
        var button = findChild(nav, "collapseButton")
        var bar = findChild(nav, "collapseBar")
        compare(nav.navCollapsed, false)
        compare(area.height, 220)
        compare(bar.height, 20)
        compare(button.tooltip, "Hide navigation panel")
        // Anywhere on the bar folds the navigator, the button too.
        mouseClick(bar, 10, 10)
        compare(nav.navCollapsed, true)
        tryCompare(area, "height", 0, 1000)
        compare(nav.height, 20)
        compare(button.tooltip, "Show navigation panel")
        mouseClick(button)
        compare(nav.navCollapsed, false)
        tryCompare(area, "height", 220, 1000)
        compare(nav.height, 240)
    }

    function test_outlineWithoutImage() {
        var outline = findChild(nav, "emptyOutline")
        var win = findChild(nav, "navWindow")
        verify(!outline.visible)
        verify(win.visible)
        compare(findChild(nav, "thumbnail").tsmat.size, Qt.size(600, 400))
        view.updatePreviewZoom(1.0)
        testFrames.waitForFrame(stage, 300)
        grabImage(nav).save(testShell.artifactPath("Brevio_NavPanel_100"))
        view.clear()
        verify(outline.visible)
        verify(!win.visible)
        compare(outline.width, 320 - 40)
        compare(outline.height, 180)
        testFrames.waitForFrame(stage, 300)
        grabImage(nav).save(testShell.artifactPath("Brevio_NavPanel_empty"))
    }
}
}
