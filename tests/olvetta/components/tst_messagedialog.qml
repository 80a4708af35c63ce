import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import Marnix 1.0
import Olvetta 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The in-window message box: which buttons show, in which order, what each
// click emits and when, Return and Enter, and that nothing underneath reacts.
Item {
    id: stage
    width: 800
    height: 600
    property int keysUnderneath: 0

    Keys.onPressed: keysUnderneath++

    // A control under the dialog that the keyboard could reach.
    Item {
        id: behind
        objectName: "behind"
        x: 5
        y: 5
        width: 20
        height: 20
        activeFocusOnTab: true
    }

    // Something under the dialog that would notice any mouse input.
    MouseArea {
        id: underneath
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        property int presses: 0
        property int wheels: 0
        onPressed: presses++
        onWheel: wheels++
    }

TestCase {
    id: testCase
    name: "TMessageDialog"
    when: windowShown

    readonly property var allNames: ["custom", "ok", "yes", "no", "save", "cancel", "open", "close", "continue", "quit"]
    readonly property var labels: ({ custom: "Custom", ok: "OK", yes: "Yes", no: "No", save: "Save", cancel: "Cancel",
                                     open: "Open", close: "Close", "continue": "Continue", quit: "Quit" })
    Component {
        id: dialogComponent
        TMessageDialog {}
    }

    SignalSpy { id: spy }

    function allFlags(value) {
        return { customButton: value, okButton: value, yesButton: value, noButton: value, saveButton: value,
                 cancelButton: value, openButton: value, closeButton: value, continueButton: value, quitButton: value }
    }

    function open(props) {
        var dialog = createTemporaryObject(dialogComponent, stage, props)
        verify(dialog !== null)
        tryCompare(dialog, "opacity", 1, 2000)
        return dialog
    }

    function shownButtons(dialog) {
        var row = findChild(dialog, "buttonRow")
        var shown = []
        for (var i = 0; i < row.children.length; ++i) {
            var b = row.children[i]
            if (b.visible && b.objectName !== "")
                shown.push(b)
        }
        shown.sort(function(a, b) { return a.x - b.x })
        return shown
    }

    function test_olvettasDialogWinsAfterMarnix() {
        var dialog = Qt.createQmlObject("import Marnix 1.0; import Olvetta 1.0; TMessageDialog {}", stage)
        compare(dialog.objectName, "TMessageDialog")
        verify("buttonToFocus" in dialog)
        verify("hyperlinkLabel" in dialog)
        dialog.destroy()
    }

    function test_fadesInFromTransparent() {
        var dialog = createTemporaryObject(dialogComponent, stage, { title: "Fade" })
        verify(dialog.opacity < 1)
        compare(dialog.width, stage.width)
        compare(dialog.height, stage.height)
        tryCompare(dialog, "opacity", 1, 2000)
    }

    function test_buttonsFromFlags_data() {
        var every = allFlags(true)
        var none = allFlags(false)
        return [
            { tag: "defaults", flags: {}, names: ["ok"] },
            { tag: "no flags", flags: none, names: [] },
            { tag: "every flag", flags: every, names: allNames },
            { tag: "yes and no", flags: { okButton: false, yesButton: true, noButton: true }, names: ["yes", "no"] },
            { tag: "custom save cancel", flags: { okButton: false, customButton: true, saveButton: true, cancelButton: true,
                                                  customButtonLabel: "Later", customButtonWidth: 140 },
              names: ["custom", "save", "cancel"] },
            { tag: "quit continue", flags: { okButton: false, quitButton: true, continueButton: true }, names: ["continue", "quit"] }
        ]
    }

    function test_buttonsFromFlags(data) {
        var dialog = open(data.flags)
        var shown = shownButtons(dialog)
        compare(shown.length, data.names.length)
        for (var i = 0; i < shown.length; ++i) {
            compare(shown[i].objectName, data.names[i] + "Button")
            var label = data.names[i] === "custom" && data.flags.customButtonLabel !== undefined
                      ? data.flags.customButtonLabel : labels[data.names[i]]
            compare(shown[i].text, label)
            if (i > 0)
                verify(shown[i].x > shown[i - 1].x + shown[i - 1].width - 1)
        }
        if (data.flags.customButtonWidth !== undefined)
            compare(shown[0].width, data.flags.customButtonWidth)
        if (shown.length > 0) {
            // The buttons sit at the bottom right of the box.
            var box = findChild(dialog, "dialogBox")
            var last = shown[shown.length - 1]
            var right = last.mapToItem(box, last.width, last.height)
            verify(box.width - right.x <= 21)
            verify(box.height - right.y <= 21)
        }
    }

    // Each button fades the dialog out and emits its own signal 125 ms after
    // the click, once, and no other signal.
    function test_eachButtonEmitsAfterItsFade_data() {
        return allNames.map(function(n) { return { tag: n, name: n } })
    }

    function test_eachButtonEmitsAfterItsFade(data) {
        var dialog = open(allFlags(true))
        var spies = {}
        for (var i = 0; i < allNames.length; ++i) {
            spies[allNames[i]] = Qt.createQmlObject("import QtTest 1.2; SignalSpy {}", dialog)
            spies[allNames[i]].target = dialog
            spies[allNames[i]].signalName = allNames[i] + "ButtonClicked"
        }
        var button = findChild(dialog, data.name + "Button")
        var clicked = false
        var emitted = false
        var opacityThen = -1
        // Opacities between clear and opaque seen after the click and before the signal.
        var fading = []
        button.clicked.connect(function() { clicked = true })
        dialog.opacityChanged.connect(function() {
            if (clicked && !emitted && dialog.opacity > 0 && dialog.opacity < 1)
                fading.push(dialog.opacity)
        })
        dialog[data.name + "ButtonClicked"].connect(function() { emitted = true; opacityThen = dialog.opacity })
        mouseClick(button)
        verify(clicked)
        compare(spies[data.name].count, 0)
        // A second click while the dialog fades gives no second result.
        mouseClick(button)
        spies[data.name].wait(2000)
        // The 125 ms timer, after the 100 ms fade: the signal comes once the
        // dialog has gone through its fade to clear. Both run on the scene's
        // animation clock, which on a display without vertical sync can run
        // ahead of the wall clock, so no wall time is checked.
        verify(fading.length > 0, "the dialog faded out instead of vanishing")
        compare(opacityThen, 0)
        verify(!findChild(dialog, "resultTimer").running, "no second result is on its way")
        for (var n in spies)
            compare(spies[n].count, n === data.name ? 1 : 0, n)
    }

    function test_returnClicksTheNamedButtonEvenWhenHidden_data() {
        return [
            { tag: "Return, shown", key: Qt.Key_Return, flags: { okButton: false, yesButton: true, noButton: true }, focus: "no" },
            { tag: "Enter, shown", key: Qt.Key_Enter, flags: { saveButton: true, cancelButton: true }, focus: "save" },
            { tag: "Return, hidden", key: Qt.Key_Return, flags: { okButton: true }, focus: "quit" },
            { tag: "Enter, hidden", key: Qt.Key_Enter, flags: { okButton: false, yesButton: true }, focus: "continue" },
            { tag: "Return, no buttons", key: Qt.Key_Return, flags: allFlags(false), focus: "cancel" }
        ]
    }

    function test_returnClicksTheNamedButtonEvenWhenHidden(data) {
        var props = data.flags
        props.buttonToFocus = data.focus
        var dialog = open(props)
        var button = findChild(dialog, data.focus + "Button")
        if (button.visible)
            verify(button.activeFocus)
        spy.clear()
        spy.target = dialog
        spy.signalName = data.focus + "ButtonClicked"
        keyClick(data.key)
        spy.wait(2000)
        compare(spy.count, 1)
    }

    // Without a named button Return answers as a desktop message box does:
    // the first accepting button shown, else the only one; Escape answers
    // Cancel, else No, else Close, else the only button. The default button
    // has the focus.
    function test_returnAndEscapeAnswerAsOnADesktop_data() {
        return [
            { tag: "OK", flags: {}, ret: "ok", esc: "ok" },
            { tag: "Yes No", flags: { okButton: false, yesButton: true, noButton: true }, ret: "yes", esc: "no" },
            { tag: "Yes No Cancel", flags: { okButton: false, yesButton: true, noButton: true, cancelButton: true },
              ret: "yes", esc: "cancel" },
            { tag: "OK Cancel", flags: { cancelButton: true }, ret: "ok", esc: "cancel" },
            { tag: "Close", flags: { okButton: false, closeButton: true }, ret: "close", esc: "close" },
            { tag: "Save Cancel", flags: { okButton: false, saveButton: true, cancelButton: true }, ret: "save", esc: "cancel" },
            { tag: "named No", flags: { okButton: false, yesButton: true, noButton: true, buttonToFocus: "no" },
              ret: "no", esc: "no" },
            { tag: "Custom Quit, nothing answers", flags: { okButton: false, customButton: true, quitButton: true },
              ret: "", esc: "" }
        ]
    }

    function test_returnAndEscapeAnswerAsOnADesktop(data) {
        for (var key of [Qt.Key_Return, Qt.Key_Escape]) {
            var answer = key === Qt.Key_Return ? data.ret : data.esc
            var dialog = open(Object.assign({}, data.flags))
            if (data.ret !== "")
                verify(findChild(dialog, data.ret + "Button").activeFocus, "the default button has the focus")
            var spies = {}
            for (var i = 0; i < allNames.length; ++i) {
                spies[allNames[i]] = Qt.createQmlObject("import QtTest 1.2; SignalSpy {}", dialog)
                spies[allNames[i]].target = dialog
                spies[allNames[i]].signalName = allNames[i] + "ButtonClicked"
            }
            keyClick(key)
            if (answer === "") {
                verify(!dialog.closing, "nothing is chosen")
            } else {
                spies[answer].wait(2000)
                for (var n in spies)
                    compare(spies[n].count, n === answer ? 1 : 0, n)
            }
            dialog.destroy()
        }
    }

    // Tab and Backtab go round the box's buttons and never to what lies
    // behind it, and the box takes the focus back when something behind
    // takes it.
    function test_theKeyboardStaysInTheBox() {
        var dialog = open({ okButton: false, yesButton: true, noButton: true, cancelButton: true })
        var order = ["yes", "no", "cancel", "yes", "no"]
        verify(findChild(dialog, "yesButton").activeFocus)
        for (var i = 1; i < order.length; ++i) {
            keyClick(Qt.Key_Tab)
            verify(findChild(dialog, order[i] + "Button").activeFocus, "Tab " + i + " reaches " + order[i])
        }
        keyClick(Qt.Key_Backtab)
        verify(findChild(dialog, "yesButton").activeFocus, "Backtab goes back")
        keyClick(Qt.Key_Backtab)
        verify(findChild(dialog, "cancelButton").activeFocus, "Backtab from the first goes round to the last")
        verify(!behind.activeFocus)

        behind.forceActiveFocus()
        tryVerify(function() { return dialog.holds(stage.Window.activeFocusItem) }, 2000,
                  "the focus comes back into the box")
        spy.clear()
        spy.target = dialog
        spy.signalName = "cancelButtonClicked"
        keyClick(Qt.Key_Escape)
        spy.wait(2000)
    }

    function test_withoutButtonsOnlyItsUserCanDismissIt() {
        var dialog = open(allFlags(false))
        compare(shownButtons(dialog).length, 0)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Escape)
        mouseClick(dialog, 10, 10)
        mouseClick(findChild(dialog, "dialogBox"))
        // A choice starts the fade at once and reports 125 ms later: none was made.
        verify(!dialog.closing, "nothing is chosen")
        compare(dialog.opacity, 1)
        compare(dialog.visible, true)
    }

    function test_nothingUnderneathReacts() {
        underneath.presses = 0
        underneath.wheels = 0
        stage.keysUnderneath = 0
        var dialog = open({ title: "Blocked", message: "Nothing below this dialog takes input.", buttonToFocus: "ok" })
        mousePress(dialog, 5, 5)
        mouseRelease(dialog, 5, 5)
        mouseDoubleClickSequence(dialog, 30, 30)
        mouseClick(dialog, 40, 40, Qt.RightButton)
        mouseWheel(dialog, 50, 50, 0, 120)
        mouseMove(dialog, 60, 60)
        mouseClick(findChild(dialog, "dialogBox"), 5, 5)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Space, Qt.ShiftModifier)
        compare(underneath.presses, 0)
        compare(underneath.wheels, 0)
        compare(stage.keysUnderneath, 0)
        compare(underneath.containsMouse, false)
    }

    function test_overlayAndIcon_data() {
        return [
            { tag: "information, overlay", props: { icon: "information", showOverlay: true }, opacity: 0.40, iconShown: true },
            { tag: "error", props: { icon: "error" }, opacity: 0, iconShown: true },
            { tag: "none", props: { icon: "none", showOverlay: true }, opacity: 0.40, iconShown: false },
            { tag: "unknown name", props: { icon: "sparkle" }, opacity: 0, iconShown: false }
        ]
    }

    function test_overlayAndIcon(data) {
        var dialog = open(data.props)
        fuzzyCompare(findChild(dialog, "overlay").opacity, data.opacity, 1e-6)
        var icon = findChild(dialog, "messageIcon")
        compare(icon.visible, data.iconShown)
        if (data.iconShown) {
            compare(String(icon.source), "qrc:/TStyle/icons/" + data.props.icon + ".png")
            tryCompare(icon, "status", Image.Ready)
            compare(icon.width, 30)
        }
    }

    function test_messageWrapsInsideTheBox() {
        var longText = "A message long enough to need several lines in a box of this width, so that it wraps at word boundaries."
        var dialog = open({ dialogWidth: 320, title: "Wrapping", message: longText })
        var text = findChild(dialog, "messageText")
        compare(text.width, 280)
        verify(text.lineCount > 1)
        compare(findChild(dialog, "dialogBox").width, 320)
    }

    function test_linkShowsWithBothPartsAndOpensTheAddress_data() {
        return [
            { tag: "both", link: "https://example.org/help", label: "Read more", shown: true },
            { tag: "no label", link: "https://example.org/help", label: "", shown: false },
            { tag: "no address", link: "", label: "Read more", shown: false }
        ]
    }

    function test_linkShowsWithBothPartsAndOpensTheAddress(data) {
        testShell.reset()
        var dialog = open({ message: "See the link.", hyperlink: data.link, hyperlinkLabel: data.label })
        var link = findChild(dialog, "hyperlinkText")
        compare(link.visible, data.shown)
        if (data.shown) {
            compare(link.text, data.label)
            mouseClick(link)
            compare(testShell.openedUrls, [data.link])
            compare(dialog.opacity, 1)
        }
    }

    function test_screenshot() {
        var dialog = open({ title: "Save changes?", icon: "question", showOverlay: true,
                            message: "The photo has unsaved adjustments. Save them before closing?",
                            okButton: false, saveButton: true, noButton: true, cancelButton: true,
                            hyperlink: "https://example.org/", hyperlinkLabel: "What is saved?", buttonToFocus: "save" })
        testFrames.waitForFrame(dialog, 500)
        var image = grabImage(dialog)
        image.save(testShell.artifactPath("Olvetta_TMessageDialog_component"))
        // The box on the panel colour over the dimmed window, the link in blue.
        var near = function(c, ref) {
            return Math.abs(c.r - ref.r) < 0.03 && Math.abs(c.g - ref.g) < 0.03 && Math.abs(c.b - ref.b) < 0.03
        }
        var pixelOf = function(item, x, y) {
            var p = item.mapToItem(dialog, x, y)
            return image.pixel(Math.round(p.x), Math.round(p.y))
        }
        var box = findChild(dialog, "dialogBox")
        var panel = Qt.lighter(TC.colorPanelTop, 1)
        verify(near(pixelOf(box, 4, box.height / 2), panel), "the box is drawn")
        verify(!near(pixelOf(box, -20, box.height / 2), panel), "the window beside it is not the box")
        var link = findChild(dialog, "hyperlinkText")
        var blue = Qt.lighter(TC.velmoraBlue, 1)
        var blueShown = false
        for (var y = 0; y < link.height && !blueShown; ++y) {
            for (var x = 0; x < link.width && !blueShown; ++x)
                blueShown = near(pixelOf(link, x, y), blue)
        }
        verify(blueShown, "the link is drawn in blue")
    }
}
}
