import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// A slider's value box bound to a model value, as the adjustment panel's
// Exposure is: typed text and the arrow keys change the model, each change an
// undo point, and the box then shows the model's value in the locale.
Item {
    id: stage
    width: 400
    height: 200

    property alias name: testCase.name
    // The locale's decimal separator, zero digit and minus sign the program
    // was started with.
    property string decimalPoint
    property string zeroDigit: "0"
    property string minusSign: "-"

    QtObject {
        id: model
        property real exposure: 0
        property int undoPoints: 0
    }

    Component {
        id: sliderComponent
        PmSlider {
            x: 10
            y: 10
            width: 360
            text: "Exposure"
            minimumValue: -5
            maximumValue: 5
            stepSize: 0.01
            defaultValue: 0
            value: model.exposure
            onUpdateValue: model.exposure = Number(value.toFixed(3))
            onUndoPoint: ++model.undoPoints
        }
    }

    Rectangle {
        id: elsewhere
        objectName: "elsewhere"
        x: 10
        y: 120
        width: 50
        height: 30
        activeFocusOnTab: true
    }

TestCase {
    id: testCase
    when: windowShown
    // The box that has the keyboard.
    property var typingBox: null

    // A number written with a point, "-" and ASCII digits, as the locale
    // writes it.
    function inLocale(text) {
        var out = ""
        for (var i = 0; i < text.length; ++i) {
            var code = text.charCodeAt(i)
            if (code >= 48 && code <= 57)
                out += String.fromCharCode(zeroDigit.charCodeAt(0) + code - 48)
            else
                out += text[i] === "." ? decimalPoint : text[i] === "-" ? minusSign : text[i]
        }
        return out
    }

    function box(slider) {
        return findChild(slider, "valueBox")
    }

    function makeSlider(value) {
        model.exposure = value
        model.undoPoints = 0
        var s = createTemporaryObject(sliderComponent, stage)
        verify(s !== null)
        testFrames.waitForFrame(s)
        mouseClick(box(s))
        verify(box(s).activeFocus)
        typingBox = box(s)
        return s
    }

    // Types into the focused box. The test's key events carry ASCII only:
    // another character goes in as a keyboard's input method puts it, in
    // place of the selection or at the cursor, through the box's validator
    // all the same.
    function type(text) {
        for (var i = 0; i < text.length; ++i) {
            if (text.charCodeAt(i) < 128) {
                keyClick(text[i])
            } else {
                // In place of the selection, as a key would.
                var at = typingBox.selectionStart
                typingBox.remove(at, typingBox.selectionEnd)
                typingBox.insert(at, text[i])
            }
        }
    }

    function test_theLocaleIsTheOneTheProgramWasStartedWith() {
        compare(Qt.locale().decimalPoint, decimalPoint)
        compare(Qt.locale().zeroDigit, zeroDigit)
        compare(Qt.locale().negativeSign, minusSign)
    }

    // Typed text and how it ends (Return, Enter, Tab away): the value taken
    // (null: none, the model keeps 0.25) and the box's text after it.
    function test_typing_data() {
        return [
            { tag: "comma, Return", typed: "0,5", end: Qt.Key_Return, value: 0.5, shown: "0.50" },
            { tag: "point, Return", typed: "0.5", end: Qt.Key_Return, value: 0.5, shown: "0.50" },
            { tag: "negative comma, Enter", typed: "-1,25", end: Qt.Key_Enter, value: -1.25, shown: "-1.25" },
            { tag: "negative point, Tab", typed: "-1.25", end: Qt.Key_Tab, value: -1.25, shown: "-1.25" },
            { tag: "comma, Tab", typed: "0,5", end: Qt.Key_Tab, value: 0.5, shown: "0.50" },
            { tag: "whole number", typed: "2", end: Qt.Key_Return, value: 2, shown: "2.00" },
            { tag: "leading separator", typed: ",75", end: Qt.Key_Return, value: 0.75, shown: "0.75" },
            { tag: "out of range", typed: "7,5", end: Qt.Key_Return, value: null, shown: "0.25" },
            { tag: "three decimals", typed: "0,555", end: Qt.Key_Return, value: null, shown: "0.25" },
            { tag: "a second separator is not typed", typed: "1,2.5", end: Qt.Key_Return, value: 1.25, shown: "1.25" },
            { tag: "letters are not typed", typed: "1a,5", end: Qt.Key_Return, value: 1.5, shown: "1.50" },
            { tag: "a lone sign", typed: "-", end: Qt.Key_Tab, value: null, shown: "0.25" },
            // As the locale writes it (its digits, separator and minus sign).
            { tag: "the locale's own characters", typed: inLocale("-0.5"), end: Qt.Key_Return, value: -0.5, shown: "-0.50" },
            { tag: "the locale's own, three decimals", typed: inLocale("0.125"), end: Qt.Key_Return, value: null, shown: "0.25" },
        ]
    }

    function test_typing(data) {
        var s = makeSlider(0.25)
        compare(box(s).text, inLocale("0.25"), "the box shows the value in the locale")
        type(data.typed)
        keyClick(data.end)
        var expected = data.value === null ? 0.25 : data.value
        fuzzyCompare(model.exposure, expected, 1e-9)
        compare(model.undoPoints, data.value === null ? 0 : 1)
        compare(box(s).text, inLocale(data.shown), "the box shows the value in use")
        if (data.end === Qt.Key_Tab)
            verify(!box(s).activeFocus, "Tab went on")
    }

    // Up and Down step the value from what the box shows, typed or not, each
    // step an undo point; Shift steps ten.
    function test_arrows() {
        var s = makeSlider(0.5)
        var steps = [
            // key, modifiers, value after it
            [Qt.Key_Up, Qt.NoModifier, 0.51],
            [Qt.Key_Up, Qt.NoModifier, 0.52],
            [Qt.Key_Down, Qt.NoModifier, 0.51],
            [Qt.Key_Up, Qt.ShiftModifier, 0.61],
            [Qt.Key_Down, Qt.ShiftModifier, 0.51],
        ]
        for (var i = 0; i < steps.length; ++i) {
            keyClick(steps[i][0], steps[i][1])
            fuzzyCompare(model.exposure, steps[i][2], 1e-9)
            compare(box(s).text, inLocale(steps[i][2].toFixed(2)), "step " + i)
            compare(model.undoPoints, i + 1)
        }
        // From a typed number that Return has not taken yet.
        type(inLocale("1.5"))
        keyClick(Qt.Key_Down)
        fuzzyCompare(model.exposure, 1.49, 1e-9)
        compare(box(s).text, inLocale("1.49"))
        // A value set elsewhere (Undo, a preset) shows in the box.
        model.exposure = -0.75
        compare(box(s).text, inLocale("-0.75"))
    }
}
}
