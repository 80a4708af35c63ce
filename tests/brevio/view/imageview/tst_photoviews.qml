import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import TEImageIO 1.0
import Brevio 1.0

// A photo through the real effect into the image view, wired as the workspace
// wires them: the views show the original and the darkened result; the split
// view shows the original left of the divider and the result right of it, the
// dual view both side by side. Screenshots of each go to the test artifacts.
Item {
    id: stage
    width: 1000
    height: 700

    TImpServer {
        id: server
        width: 16
        height: 16
    }

    TImageView {
        id: view
        anchors.fill: parent
    }

    TImageImport {
        id: importer
    }

    property var effect: null

    Connections {
        target: view
        function onRequestProcPreview(bForce) {
            if (stage.effect && view.imageOpen)
                stage.effect.procPreview(bForce)
        }
        function onPreviewRectChanged() {
            if (stage.effect) {
                stage.effect.setPreviewRect(view.previewRect)
                stage.effect.setPreviewZoom(view.previewScale)
            }
        }
        function onZoomChanged() {
            if (stage.effect)
                stage.effect.setPreviewZoom(view.zoom)
        }
    }

    SignalSpy {
        id: previews
        signalName: "procDone"
    }

    Component {
        id: navigatorComponent
        NavPanel {
            x: stage.width - width
            width: 320
            teffect: stage.effect
            viewPortSize: view.viewPortSize
            imageSize: view.imageSize
            zoom: view.zoom
            fitZoom: view.fitZoom
            imageArea: view.imageArea
            imageOpen: view.imageOpen
        }
    }

TestCase {
    id: testCase
    name: "TImageViewPhoto"
    when: windowShown

    readonly property var actions: view.previewActions
    property var beforeShot: null
    property var afterShot: null

    function initTestCase() {
        tryCompare(server, "isReady", true, 20000)
        stage.effect = Qt.createQmlObject("import Brevio 1.0; Brevio {}", stage)
        tryCompare(stage.effect, "isReady", true, 20000)
        stage.effect.inputPreviewerUid = view.inputViewerUid
        stage.effect.previewerUid = view.outputViewerUid

        var read = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: \"procDone\" }", testCase)
        read.target = importer
        importer.srcUrl = testShell.photoUrl("coffee.png")
        importer.procOutput()
        read.wait(20000)
        compare(read.signalArguments[0][0], true)
        read.destroy()

        previews.target = stage.effect
        stage.effect.brightness = -0.6
        stage.effect.input = importer.output
        view.init(importer.output.size)
        waitForPreview()
    }

    function cleanupTestCase() {
        view.clear()
        stage.effect.destroy()
        stage.effect = null
    }

    // Waits for the preview that the last change asked for, then for the
    // window to show it.
    function waitForPreview() {
        previews.clear()
        stage.effect.procPreview(true)
        tryVerify(function () {
            for (var i = 0; i < previews.count; ++i) {
                if (previews.signalArguments[i][0] === "-:PREVIEW:-")
                    return true
            }
            return false
        }, 30000)
        tryCompare(stage.effect, "isBusy", false, 30000)
        for (var i = 0; i < previews.count; ++i)
            verify(previews.signalArguments[i][1], previews.signalArguments[i][2])
        testFrames.waitForFrame(stage, 1000)
    }

    function luminance(c) {
        return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
    }

    function sameColour(a, b, what) {
        var d = Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b))
        verify(d <= 0.04, what + ": " + a + " against " + b)
    }

    // Where the shown picture lies in the stage, from the view's fit: the
    // photo is 600 x 400 and fills 0.95 of the limiting side, centred.
    function pictureRect() {
        var w = 600 * view.zoom, h = 400 * view.zoom
        return Qt.rect((stage.width - w) / 2, (stage.height - h) / 2, w, h)
    }

    function test_1_singleViewShowsResultAndOriginal() {
        var pic = pictureRect()
        fuzzyCompare(view.zoom, Math.min(950 / 600, 665 / 400), 1e-9)
        afterShot = grabImage(stage)
        afterShot.save(testShell.artifactPath("Brevio_TImageView_single"))
        actions.actionOriginal.trigger()
        testFrames.waitForFrame(stage, 1000)
        beforeShot = grabImage(stage)
        actions.actionOriginal.trigger()
        testFrames.waitForFrame(stage, 1000)
        // The result is the darkened photo; outside the picture the
        // workspace's background shows in both.
        var darker = 0, drop = 0
        for (var i = 1; i < 10; ++i) {
            var x = pic.x + pic.width * i / 10, y = pic.y + pic.height / 2
            var d = luminance(beforeShot.pixel(x, y)) - luminance(afterShot.pixel(x, y))
            drop += d / 9
            if (d > 0.01)
                ++darker
        }
        compare(darker, 9)
        verify(drop > 0.08, "mean drop " + drop)
        sameColour(afterShot.pixel(5, 5), beforeShot.pixel(5, 5), "background")
        verify(luminance(beforeShot.pixel(pic.x + pic.width / 2, pic.y + pic.height / 2))
               > luminance(afterShot.pixel(5, 5)) + 0.1)
    }

    function test_2_splitViewShowsOriginalLeftAndResultRight_data() {
        return [ { tag: "middle", at: 0.5 }, { tag: "one third", at: 1 / 3 }, { tag: "near the right", at: 0.9 } ]
    }

    function test_2_splitViewShowsOriginalLeftAndResultRight(data) {
        var pic = pictureRect()
        if (!view.isSplitView)
            actions.actionSplit.trigger()
        var divider = findChild(view, "divider")
        divider.x = pic.x + pic.width * data.at - divider.width / 2
        testFrames.waitForFrame(stage, 1000)
        var shot = grabImage(stage)
        if (data.tag === "middle")
            shot.save(testShell.artifactPath("Brevio_TImageView_split"))
        var cut = pic.x + pic.width * data.at
        var y = pic.y + pic.height * 0.4
        for (var i = 1; i < 8; ++i) {
            var left = pic.x + (cut - pic.x) * i / 8
            var right = cut + (pic.x + pic.width - cut) * i / 8
            sameColour(shot.pixel(left, y), beforeShot.pixel(left, y), "left at " + left)
            sameColour(shot.pixel(right, y), afterShot.pixel(right, y), "right at " + right)
        }
        // The divider itself: a white bar with black borders.
        sameColour(shot.pixel(cut, 20), Qt.rgba(1, 1, 1, 1), "divider")
        sameColour(shot.pixel(cut - 5, 20), Qt.rgba(0, 0, 0, 1), "divider border")
    }

    function test_3_dualViewShowsBoth() {
        actions.actionSideBySide.trigger()
        verify(!view.isSplitView)
        waitForPreview()
        var shot = grabImage(stage)
        shot.save(testShell.artifactPath("Brevio_TImageView_dual"))
        // Each half shows the picture's centre: the original left, the result right.
        var y = stage.height / 2
        var beforeCentre = beforeShot.pixel(stage.width / 2, y), afterCentre = afterShot.pixel(stage.width / 2, y)
        sameColour(shot.pixel(495 / 2, y), beforeCentre, "left half")
        sameColour(shot.pixel(505 + 495 / 2, y), afterCentre, "right half")
        // The gap between the halves shows the background.
        sameColour(shot.pixel(500, y), afterShot.pixel(5, 5), "gap")
        actions.actionSideBySide.trigger()
        waitForPreview()
    }

    function test_4_oneHundredPercent() {
        actions.actionZoom100.trigger()
        waitForPreview()
        compare(view.zoom, 1.0)
        var shot = grabImage(stage)
        shot.save(testShell.artifactPath("Brevio_TImageView_100"))
        // At 100 % the 600 x 400 photo is shown pixel for pixel, centred.
        var inside = shot.pixel(stage.width / 2, stage.height / 2)
        var outside = shot.pixel(stage.width / 2 - 310, stage.height / 2)
        sameColour(outside, afterShot.pixel(5, 5), "left of the picture")
        verify(Math.abs(luminance(inside) - luminance(outside)) > 0.02)
        compare(findChild(view, "afterView").width, 600)
        compare(findChild(view, "afterView").scale, 1)
    }

    // The navigator over the view shows the effect's own thumbnail; dragging
    // its rectangle brings another part of the photo into the view.
    function test_5_navigatorPansTheRealView() {
        actions.actionZoom200.trigger()
        waitForPreview()
        var nav = createTemporaryObject(navigatorComponent, stage)
        var thumbnail = findChild(nav, "thumbnail")
        tryVerify(function () { return !thumbnail.tsmat.isEmpty() }, 10000)
        var win = findChild(nav, "navWindow")
        var rect = findChild(nav, "viewRect")
        verify(rect.width < win.width)
        var startRegion = Qt.rect(view.previewRect.x, view.previewRect.y, view.previewRect.width, view.previewRect.height)
        var cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2
        mousePress(win, cx, cy)
        for (var i = 1; i <= 4; ++i)
            mouseMove(win, cx - 10 * i, cy - 5 * i)
        mouseRelease(win, cx - 40, cy - 20)
        verify(!nav.panInProgress)
        verify(view.previewRect.x < startRegion.x)
        verify(view.previewRect.y < startRegion.y)
        waitForPreview()
        grabImage(stage).save(testShell.artifactPath("Brevio_TImageView_navigator"))
    }
}
}
