import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// PmSlider never writes its value: every step of a drag is reported, the
// gesture's undo point comes 200 ms after release, and a double-click or a
// click on the label asks for the default.
Item {
    id: stage
    width: 400
    height: 300

TestCase {
    id: testCase
    name: "PmSlider"
    when: windowShown

    Component {
        id: sliderComponent
        PmSlider {
            x: 10
            y: 10
            text: "Exposure"
            minimumValue: -1
            maximumValue: 1
            stepSize: 0.25
            defaultValue: 0
            value: 0
        }
    }

    SignalSpy { id: updateSpy; signalName: "updateValue" }
    SignalSpy { id: undoSpy; signalName: "undoPoint" }
    SignalSpy { id: pressSpy; signalName: "sliderPressedChanged" }

    function makeSlider(properties) {
        var s = createTemporaryObject(sliderComponent, stage, properties || {})
        verify(s !== null)
        for (var spy of [updateSpy, undoSpy, pressSpy]) {
            spy.clear()
            spy.target = s
        }
        testFrames.waitForFrame(s)
        return s
    }

    // The inner slider and the x (in its coordinates) where the handle sits at v.
    function inner(s) { return findChild(s, "slider") }
    function xOf(s, v) {
        var sl = inner(s)
        var handle = 21
        return handle / 2 + (v - s.minimumValue) / (s.maximumValue - s.minimumValue) * (sl.width - handle)
    }

    // The gesture is over once its release timer has stopped: no undo point
    // can follow after that.
    function waitForGestureEnd(s) {
        tryCompare(findChild(s, "releaseTimer"), "running", false, 2000)
    }

    function updates() {
        var out = []
        for (var i = 0; i < updateSpy.count; ++i)
            out.push(updateSpy.signalArguments[i][0])
        return out
    }

    function test_subStepDragEmitsNothing() {
        var s = makeSlider()
        var sl = inner(s)
        var y = sl.height / 2
        var x0 = xOf(s, 0)
        mousePress(sl, x0, y)
        // A third of a step: the slider stays on its step.
        for (var i = 1; i <= 5; ++i)
            mouseMove(sl, x0 + i * (xOf(s, 0.25) - x0) / 15, y)
        mouseRelease(sl, x0 + (xOf(s, 0.25) - x0) / 3, y)
        compare(updateSpy.count, 0)
        compare(pressSpy.count, 2)
        compare(pressSpy.signalArguments[0][0], true)
        compare(pressSpy.signalArguments[1][0], false)
        // A release without a change leaves no undo point, also after the timer.
        waitForGestureEnd(s)
        compare(undoSpy.count, 0)
    }

    function test_dragEmitsEveryStepThenOneUndoPoint() {
        var s = makeSlider()
        var sl = inner(s)
        var y = sl.height / 2
        var x0 = xOf(s, 0)
        var x1 = xOf(s, 1)
        mousePress(sl, x0, y)
        for (var i = 1; i <= 20; ++i)
            mouseMove(sl, x0 + (x1 - x0) * i / 20, y)
        mouseRelease(sl, x1, y)
        compare(updates(), [0.25, 0.5, 0.75, 1])
        compare(undoSpy.count, 0)
        tryCompare(undoSpy, "count", 1, 1000)
        waitForGestureEnd(s)
        compare(undoSpy.count, 1)
        compare(s.value, 1)
    }

    function test_doubleClickRestoresDefault() {
        var s = makeSlider()
        var sl = inner(s)
        var y = sl.height / 2
        var x0 = xOf(s, 0)
        var xh = xOf(s, 0.5)
        mousePress(sl, x0, y)
        for (var i = 1; i <= 10; ++i)
            mouseMove(sl, x0 + (xh - x0) * i / 10, y)
        mouseRelease(sl, xh, y)
        // Back to back: the second release falls inside the 200 ms window.
        compare(updates(), [0.25, 0.5])
        var order = []
        function onUpdate(v) { order.push("update " + v) }
        function onUndo() { order.push("undo point") }
        s.updateValue.connect(onUpdate)
        s.undoPoint.connect(onUndo)
        mousePress(sl, xh, y)
        mouseRelease(sl, xh, y)
        // The drag's gesture closes first, then the reset is a step of its own.
        compare(order, ["undo point", "update 0", "undo point"])
        waitForGestureEnd(s)
        compare(undoSpy.count, 2)
        s.updateValue.disconnect(onUpdate)
        s.undoPoint.disconnect(onUndo)
    }

    // A double-click is one step from the value before it to the default: the
    // first click's jump to the pointer, a value the user never chose, leaves
    // no step of its own. The owner writes each report back, as the panel does.
    function test_doubleClickIsOneStep_data() {
        return [
            { tag: "on the track", from: -0.5, at: 0.5 },
            { tag: "on the handle, beside its centre", from: 0.54, at: 0.51 },
        ]
    }

    function test_doubleClickIsOneStep(data) {
        var s = makeSlider({ stepSize: 0.01, value: data.from, width: 300 })
        var order = []
        function onUpdate(v) {
            order.push("update")
            s.value = v
        }
        function onUndo() { order.push("undo point") }
        s.updateValue.connect(onUpdate)
        s.undoPoint.connect(onUndo)
        var sl = inner(s)
        var x = xOf(s, data.at)
        mousePress(sl, x, sl.height / 2)
        mouseRelease(sl, x, sl.height / 2)
        mousePress(sl, x, sl.height / 2)
        mouseRelease(sl, x, sl.height / 2)
        waitForGestureEnd(s)
        compare(order, ["update", "update", "undo point"])
        fuzzyCompare(updates()[0], data.at, 0.011)
        compare(updates()[1], 0)
        compare(s.value, 0)
        s.updateValue.disconnect(onUpdate)
        s.undoPoint.disconnect(onUndo)
    }

    function test_doubleClickAtDefaultOnlyClosesTheGesture() {
        var s = makeSlider()
        var sl = inner(s)
        var y = sl.height / 2
        var x0 = xOf(s, 0)
        var xh = xOf(s, 0.5)
        mousePress(sl, x0, y)
        for (var i = 1; i <= 10; ++i)
            mouseMove(sl, x0 + (xh - x0) * i / 10, y)
        for (i = 9; i >= 0; --i)
            mouseMove(sl, x0 + (xh - x0) * i / 10, y)
        mouseRelease(sl, x0, y)
        compare(updates(), [0.25, 0.5, 0.25, 0])
        mousePress(sl, x0, y)
        mouseRelease(sl, x0, y)
        // Already at the default: nothing more to ask, but the drag's undo point follows.
        compare(updateSpy.count, 4)
        compare(undoSpy.count, 1)
    }

    function test_labelClick() {
        var s = makeSlider({ value: 0.5 })
        var label = findChild(s, "label")
        mouseClick(label)
        compare(updates(), [0])
        compare(undoSpy.count, 1)
        // At the default the label has nothing to restore.
        s.value = 0
        updateSpy.clear()
        undoSpy.clear()
        mouseClick(label)
        compare(updateSpy.count, 0)
        compare(undoSpy.count, 0)
    }

    function test_valueBox() {
        var s = makeSlider({ stepSize: 0.01, value: 0.25 })
        var box = findChild(s, "valueBox")
        compare(box.text, "0.25")
        mouseClick(box)
        verify(box.activeFocus)
        compare(box.selectedText, "0.25")
        // Out of range: Enter puts back what the box showed.
        keyClick(Qt.Key_5)
        compare(box.text, "5")
        keyClick(Qt.Key_Return)
        compare(box.text, "0.25")
        compare(updateSpy.count, 0)
        // In range: one report and its undo point.
        keyClick(Qt.Key_Minus)
        keyClick(Qt.Key_0)
        keyClick(Qt.Key_Period)
        keyClick(Qt.Key_5)
        keyClick(Qt.Key_Enter)
        compare(updates(), [-0.5])
        compare(undoSpy.count, 1)
        // The same number as shown is no change.
        box.text = "0.250"
        keyClick(Qt.Key_Return)
        compare(updateSpy.count, 1)
    }

    function test_pressFocusesTheValueBox() {
        var s = makeSlider({ stepSize: 0.5 })
        var box = findChild(s, "valueBox")
        var sl = inner(s)
        mousePress(sl, xOf(s, 0), sl.height / 2)
        verify(box.activeFocus)
        compare(box.selectedText, box.text)
        mouseRelease(sl, xOf(s, 0), sl.height / 2)
        // Whole steps show no decimals, a read-only box shows text instead.
        s.stepSize = 1
        compare(box.text, "0")
        s.enableValueBox = false
        verify(!box.visible)
        compare(findChild(s, "valueText").text, "0")
    }

    Flickable {
        id: flick
        parent: stage
        x: 0
        y: 0
        width: 400
        height: 200
        contentHeight: 1000
        PmSlider {
            id: scrolledSlider
            y: 50
            width: 300
            minimumValue: -1
            maximumValue: 1
            stepSize: 0.01
            value: 0
        }
    }

    function test_wheelScrollsThePanel() {
        flick.contentY = 0
        var sl = inner(scrolledSlider)
        mouseWheel(sl, sl.width / 2, sl.height / 2, 0, -120)
        tryVerify(function() { return flick.contentY > 0 })
        compare(scrolledSlider.value, 0)
        flick.contentY = 0
        flick.visible = false
    }

    function test_isEnabledFalseHides() {
        var s = makeSlider()
        compare(s.visible, true)
        compare(s.opacity, 1)
        s.isEnabled = false
        tryCompare(s, "visible", false, 1000)
        compare(s.height, 0)
        compare(s.opacity, 0)
        s.isEnabled = true
        tryCompare(s, "height", 36, 1000)
        verify(s.visible)
        s.enabled = false
        tryCompare(s, "opacity", 0.2, 1000)
    }

    function test_accentBar_data() {
        // Slider 300 wide, gutter 10.
        return [
            { tag: "centre default, right", min: -1, max: 1, def: 0, value: 0.5, x: 145, w: 72.5 },
            { tag: "centre default, left", min: -1, max: 1, def: 0, value: -0.5, x: 77.5, w: 67.5 },
            { tag: "centre default, at default", min: -1, max: 1, def: 0, value: 0, x: 0, w: 0 },
            { tag: "default at minimum", min: 0, max: 1, def: 0, value: 0.5, x: 0, w: 150 },
            { tag: "default at minimum, value there (0/0)", min: 0, max: 1, def: 0, value: 0, x: 0, w: 0 },
            { tag: "default at maximum", min: 0, max: 1, def: 1, value: 0.5, x: 155 - 10 * (1 - 145 / 300), w: 145 + 10 * (1 - 145 / 300) },
            { tag: "default at maximum, value there (0/0)", min: 0, max: 1, def: 1, value: 1, x: 0, w: 0 },
            { tag: "default left of middle", min: 0, max: 100, def: 25, value: 75, x: 82.5, w: 207.5 * 2 / 3 },
        ]
    }

    // The bar as drawn in a slider 300 pixels wide (no value box).
    function drawnBar(min, max, def, value) {
        var s = makeSlider({ showValueBox: false, width: 300, stepSize: 0.01, minimumValue: min,
                             maximumValue: max, defaultValue: def, value: value })
        var sl = inner(s)
        compare(sl.width, 300)
        var bar = findChild(sl, "accentBar")
        verify(bar !== null)
        return { x: bar.mapToItem(sl, 0, 0).x, width: bar.width }
    }

    function test_accentBar(data) {
        var bar = drawnBar(data.min, data.max, data.def, data.value)
        fuzzyCompare(bar.x, data.x, 1e-6)
        fuzzyCompare(bar.width, data.w, 1e-6)
    }

    function test_accentBarEmptyRangeIsFinite() {
        var bar = drawnBar(0.5, 0.5, 0.5, 0.5)
        verify(isFinite(bar.x))
        verify(isFinite(bar.width))
        verify(bar.width >= 0)
    }

    // Opacity and Strength sit at their maximum, which is their default: no
    // accent colour may show beside the handle there (nor at a minimum default).
    function test_noAccentBesideTheHandleAtADefaultEnd_data() {
        return [ { tag: "default at maximum", def: 1 }, { tag: "default at minimum", def: 0 } ]
    }
    function test_noAccentBesideTheHandleAtADefaultEnd(data) {
        var s = makeSlider({ minimumValue: 0, maximumValue: 1, stepSize: 0.01, width: 300,
                             defaultValue: data.def, value: data.def })
        var sl = inner(s)
        var image = grabImage(s)
        var origin = sl.mapToItem(s, 0, 0)
        var accent = findChild(s, "accentBar").color
        var near = function(c) {
            return Math.abs(c.r - accent.r) < 0.1 && Math.abs(c.g - accent.g) < 0.1 && Math.abs(c.b - accent.b) < 0.1
        }
        var bottom = Math.min(image.height, Math.round(origin.y + sl.height))
        var right = Math.min(image.width, Math.round(origin.x + sl.width))
        for (var row = Math.round(origin.y); row < bottom; ++row) {
            for (var x = Math.round(origin.x); x < right; ++x)
                verify(!near(image.pixel(x, row)), "accent colour at " + x + ", " + row)
        }
        // The grab shows the slider, not an empty window.
        var first = image.pixel(0, 0)
        var drawn = false
        for (var i = 0; i < image.width && !drawn; ++i)
            drawn = String(image.pixel(i, Math.min(image.height - 1, Math.round(origin.y + sl.height / 2)))) !== String(first)
        verify(drawn, "the grab is one colour")
    }

    // The screenshot shows the accent between the default and the value.
    function test_screenshot() {
        var s = makeSlider({ value: 0.5, stepSize: 0.01, width: 300 })
        testFrames.waitForFrame(s)
        var image = grabImage(s)
        image.save(testShell.artifactPath("PmSlider"))
        var bar = findChild(s, "accentBar")
        verify(bar.width > 20)
        var p = bar.mapToItem(s, bar.width / 2, bar.height / 2)
        var c = image.pixel(Math.round(p.x), Math.round(p.y))
        verify(Math.abs(c.r - bar.color.r) < 0.05 && Math.abs(c.g - bar.color.g) < 0.05
               && Math.abs(c.b - bar.color.b) < 0.05, "accent colour in the bar's middle: " + c)
    }
}
}
