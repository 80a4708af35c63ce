import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// PmTextField: the keys it uses step the value; every other key goes on to the
// workspace's key handlers (recorded by the test shell).
Item {
    id: stage
    width: 300
    height: 100

TestCase {
    id: testCase
    name: "PmTextField"
    when: windowShown

    Component {
        id: fieldComponent
        PmTextField {
            width: 80
            minimumValue: 0
            maximumValue: 1
            stepSize: 0.01
            value: "0.5"
        }
    }

    SignalSpy { id: updateSpy; signalName: "updateValue" }

    function makeField(properties) {
        var f = createTemporaryObject(fieldComponent, stage, properties || {})
        updateSpy.clear()
        updateSpy.target = f
        testShell.reset()
        mouseClick(f)
        verify(f.activeFocus)
        compare(f.selectedText, f.text)
        return f
    }

    function test_stepKeys_data() {
        return [
            { tag: "Up", key: Qt.Key_Up, modifiers: Qt.NoModifier, expected: 0.51 },
            { tag: "Down", key: Qt.Key_Down, modifiers: Qt.NoModifier, expected: 0.49 },
            { tag: "Shift+Up", key: Qt.Key_Up, modifiers: Qt.ShiftModifier, expected: 0.6 },
            { tag: "Shift+Down", key: Qt.Key_Down, modifiers: Qt.ShiftModifier, expected: 0.4 },
            { tag: "]", key: Qt.Key_BracketRight, modifiers: Qt.NoModifier, expected: 0.6 },
            { tag: "[", key: Qt.Key_BracketLeft, modifiers: Qt.NoModifier, expected: 0.4 },
            { tag: "Up at the maximum", key: Qt.Key_Up, modifiers: Qt.NoModifier, value: "1", expected: 1 },
            { tag: "Shift+Up near the maximum", key: Qt.Key_Up, modifiers: Qt.ShiftModifier, value: "0.95", expected: 1 },
            { tag: "Down at the minimum", key: Qt.Key_Down, modifiers: Qt.NoModifier, value: "0", expected: 0 },
            { tag: "whole steps", key: Qt.Key_Up, modifiers: Qt.ShiftModifier, value: "20", min: -100, max: 100, step: 1, expected: 30 },
        ]
    }

    function test_stepKeys(data) {
        var f = makeField({ value: data.value || "0.5", minimumValue: data.min !== undefined ? data.min : 0,
                            maximumValue: data.max !== undefined ? data.max : 1, stepSize: data.step || 0.01 })
        keyClick(data.key, data.modifiers)
        compare(updateSpy.count, 1)
        fuzzyCompare(updateSpy.signalArguments[0][0], data.expected, 1e-9)
        // Consumed: the host never sees them (Shift itself is a key of its
        // own and goes on), and the text stays selected for typing.
        compare(testShell.pressedKeys.indexOf(data.key), -1)
        compare(f.selectedText, f.text)
    }

    function test_stepWithUnacceptableTextRestores() {
        var f = makeField()
        keyClick(Qt.Key_Backspace)
        compare(f.text, "")
        keyClick(Qt.Key_Up)
        compare(updateSpy.count, 0)
        compare(f.text, "0.5")
        // The binding is back: a new value shows.
        f.value = "0.7"
        compare(f.text, "0.7")
    }

    function test_enterAndFocusLoss() {
        var f = makeField()
        keyClick(Qt.Key_0)
        keyClick(Qt.Key_Period)
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_Enter)
        compare(updateSpy.count, 1)
        compare(updateSpy.signalArguments[0][0], 0.2)
        compare(f.selectedText, f.text)
        // Losing the focus with acceptable text reports it too.
        keyClick(Qt.Key_0)
        keyClick(Qt.Key_Period)
        keyClick(Qt.Key_3)
        f.focus = false
        compare(updateSpy.count, 2)
        compare(updateSpy.signalArguments[1][0], 0.3)
        // Out of range on focus loss: the text goes back to value.
        mouseClick(f)
        keyClick(Qt.Key_7)
        f.focus = false
        compare(updateSpy.count, 2)
        compare(f.text, "0.5")
    }

    function test_otherKeysReachTheHost() {
        var f = makeField()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        verify(testShell.pressedKeys.indexOf(Qt.Key_Space) >= 0)
        verify(testShell.pressedKeys.indexOf(Qt.Key_Z) >= 0)
        verify(testShell.releasedKeys.indexOf(Qt.Key_Space) >= 0)
        // Releases of the keys the field uses go on too.
        keyClick(Qt.Key_Up)
        verify(testShell.releasedKeys.indexOf(Qt.Key_Up) >= 0)
        verify(testShell.pressedKeys.indexOf(Qt.Key_Up) < 0)
    }

    // The screenshot shows the value's digits, at the right of the field.
    function test_screenshot() {
        var f = createTemporaryObject(fieldComponent, stage, { value: "0.75" })
        testFrames.waitForFrame(f)
        var image = grabImage(f)
        image.save(testShell.artifactPath("PmTextField"))
        var background = image.pixel(4, Math.round(f.height / 2))
        var inked = function(from, to) {
            for (var y = 4; y < f.height - 4; ++y) {
                for (var x = Math.round(from); x < Math.round(to); ++x) {
                    var c = image.pixel(x, y)
                    if (Math.abs(c.r - background.r) + Math.abs(c.g - background.g) + Math.abs(c.b - background.b) > 0.3)
                        return true
                }
            }
            return false
        }
        verify(inked(f.width / 2, f.width - 4), "the digits are drawn")
        verify(!inked(4, f.width / 4), "right-aligned")
    }
}
}
