import QtQuick 2.15
import QtTest 1.2
import Brevio 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The bar above the image, driven with the mouse against a fake image view.
TestCase {
    id: testCase
    name: "MainToolbar"
    width: 1000
    height: 120
    visible: true
    when: windowShown

    // Clicks that pass through the bar would land here.
    MouseArea {
        id: underneath
        property int clicks: 0
        anchors.fill: parent
        onClicked: ++clicks
    }

    FakeImageView {
        id: view
        width: 10
        height: 10
    }

    Timer {
        id: waitTimer
        interval: 750
    }

    TMainToolbar {
        id: toolbar
        width: testCase.width
        imagePreviewRef: view
        appName: "Velmora Lumetra"
        waitTimerRef: waitTimer
    }

    SignalSpy {
        id: triggered
        signalName: "triggered"
    }

    function child(name) {
        var item = findChild(toolbar, name)
        verify(item !== null, name)
        return item
    }

    function init() {
        waitTimer.stop()
        view.imageSize = Qt.size(4000, 3000)
        view.zoom = 1.0
        view.resetCalls()
        triggered.clear()
        underneath.clicks = 0
        view.previewActions.actionOriginal.checked = false
        view.previewActions.actionSplit.checked = false
        view.previewActions.actionSideBySide.checked = false
        testFrames.waitForFrame(toolbar)
    }

    function test_nameAndVersion() {
        compare(child("appName").text, "Velmora Lumetra")
        compare(child("appName").font.bold, true)
        compare(child("appVersion").text, "v" + Qt.application.version)
        var icon = child("appIcon")
        tryCompare(icon, "status", Image.Ready)
        compare(icon.width, toolbar.height - 10)
        compare(icon.height, toolbar.height - 10)
    }

    // The slider reports values in steps of 0.01; only a value more than 0.1
    // away from the zoom changes it.
    function test_sliderThreshold_data() {
        return [
            { tag: "up by 0.05", zoom: 1.0, value: 1.05, changes: false },
            { tag: "down by 0.1", zoom: 1.0, value: 0.9, changes: false },
            { tag: "up by 0.11", zoom: 1.0, value: 1.11, changes: true },
            { tag: "down by 0.5", zoom: 1.0, value: 0.5, changes: true },
            { tag: "from fit up by 0.09", zoom: 0.2375, value: 0.33, changes: false },
            { tag: "from fit to the top", zoom: 0.2375, value: 4.0, changes: true }
        ]
    }
    function test_sliderThreshold(data) {
        view.zoom = data.zoom
        view.resetCalls()
        var slider = child("zoomSlider")
        slider.value = data.value
        if (data.changes) {
            compare(view.setZoomCalls, [data.value])
            compare(view.roiCalls, 1)
            verify(waitTimer.running)
            fuzzyCompare(view.zoom, data.value, 1e-9)
        } else {
            compare(view.setZoomCalls, [])
            compare(view.roiCalls, 0)
            verify(!waitTimer.running)
            compare(view.zoom, data.zoom)
        }
    }

    // A drag across the slider zooms in jumps of just over 0.1, never a
    // preview per 0.01 step.
    function test_sliderDrag() {
        view.zoom = 0.5
        view.resetCalls()
        var slider = child("zoomSlider")
        var y = slider.height / 2
        var fromX = slider.width * (0.5 - 0.1) / 3.9
        mousePress(slider, fromX, y)
        for (var x = fromX; x <= slider.width - 4; x += 2)
            mouseMove(slider, x, y)
        mouseRelease(slider, slider.width - 4, y)
        verify(view.setZoomCalls.length > 5, "calls " + view.setZoomCalls.length)
        verify(view.setZoomCalls.length < 40, "calls " + view.setZoomCalls.length)
        compare(view.roiCalls, view.setZoomCalls.length)
        verify(view.zoom > 3.5, "zoom " + view.zoom)
        for (var i = 1; i < view.setZoomCalls.length; ++i)
            verify(view.setZoomCalls[i] - view.setZoomCalls[i - 1] > 0.1)
    }

    function test_followsZoom() {
        var slider = child("zoomSlider")
        view.zoom = 0.2375
        fuzzyCompare(slider.value, 0.24, 1e-9)
        compare(child("zoomText").text, "24%")
        view.zoom = 2.0
        compare(slider.value, 2.0)
        compare(child("zoomText").text, "200%")
        compare(view.setZoomCalls, [])
        compare(view.roiCalls, 0)
    }

    function test_sliderDisabledWithoutImage() {
        view.imageSize = Qt.size(0, 0)
        verify(!child("zoomSlider").enabled)
        view.imageSize = Qt.size(300, 300)
        verify(child("zoomSlider").enabled)
    }

    function test_buttonsTriggerViewActions_data() {
        return [
            { tag: "Dual", button: "dualButton", action: "actionSideBySide" },
            { tag: "Split", button: "splitButton", action: "actionSplit" },
            { tag: "Original", button: "originalButton", action: "actionOriginal" },
            { tag: "Fit", button: "fitButton", action: "actionFit" },
            { tag: "100%", button: "zoom100Button", action: "actionZoom100" }
        ]
    }
    function test_buttonsTriggerViewActions(data) {
        var button = child(data.button)
        compare(button.text, data.tag)
        triggered.target = view.previewActions[data.action]
        mouseClick(button)
        compare(triggered.count, 1)
        compare(underneath.clicks, 0)
    }

    function test_emptyPlacesSwallowClicks() {
        mouseClick(toolbar, toolbar.width * 0.45, toolbar.height / 2)
        mouseClick(toolbar, 2, 2)
        compare(underneath.clicks, 0)
        mouseClick(testCase, 10, toolbar.height + 20)
        compare(underneath.clicks, 1)
    }

    // The screenshot shows "Split" chosen: its button, and only it, on the
    // checked background (sampled above the icon, inside the border).
    function test_screenshot() {
        view.imageSize = Qt.size(4000, 3000)
        view.zoom = 0.2375
        view.previewActions.actionSplit.checked = true
        testFrames.waitForFrame(toolbar)
        var image = grabImage(toolbar)
        image.save(testShell.artifactPath("toolbar.png"))
        var checked = Qt.lighter(TC.icoBtnCheckedColor, 1)
        var shownChecked = function(name) {
            var button = child(name)
            var p = button.mapToItem(toolbar, button.width / 2, 3)
            var c = image.pixel(Math.round(p.x), Math.round(p.y))
            return Math.abs(c.r - checked.r) < 0.03 && Math.abs(c.g - checked.g) < 0.03 && Math.abs(c.b - checked.b) < 0.03
        }
        verify(shownChecked("splitButton"), "\"Split\" is shown checked")
        verify(!shownChecked("dualButton"), "\"Dual\" is not")
        verify(!shownChecked("originalButton"), "\"Original\" is not")
    }
}
