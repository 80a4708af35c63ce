import QtQuick 2.12
import QtTest 1.2
import "../common"

// The stand-alone program in a decimal-comma locale (German, set in the
// environment): a value typed into Exposure's box with a comma is the value
// the effect uses, the box shows it with a comma, and the picture changes.
WorkspaceCase {
    name: "WorkspaceInAGermanLocale"

    function initTestCase() {
        waitForWorkspace()
    }

    function cleanup() {
        resetWorkspace()
    }

    function test_exposureTypedWithACommaChangesThePicture() {
        compare(Qt.locale().decimalPoint, ",", "the program runs in a decimal-comma locale")
        openRecent(harness.copyPhoto("chelsea.png"))
        waitForImage("chelsea.png")
        findChild(win, "mainSettings").showPresetPanel = false
        tryCompare(ws.rightPanel, "x", 0, 3000, "the adjustment panel slides in")
        var exposure = findChild(ws.rightPanel, "brightness")
        var box = findChild(exposure, "valueBox")
        verify(box !== null && box.visible, "Exposure's value box")
        compare(box.text, "0,00")
        waitIdle()
        var pictures = harness.picturesTakenBy("afterView")
        var before = harness.grab("locale-exposure-before")

        activate()
        mouseClick(box)
        tryVerify(function() { return box.activeFocus }, 2000, "the box has the keyboard")
        keyClick("0")
        keyClick(",")
        keyClick("5")
        keyClick(Qt.Key_Return)
        compare(effect.brightness, 0.5, "Exposure takes the typed value")
        compare(box.text, "0,50", "the box shows the value in use")
        tryVerify(function() { return harness.picturesTakenBy("afterView") > pictures }, 30000,
                  "the after view takes the new preview")
        waitIdle()
        var after = harness.grab("locale-exposure-0,5")
        var share = testPictures.differingShare(before, after, testPictures.itemRect(ws.imageView))
        verify(share > 0.2, "the picture changed (differing share " + share + ")")

        // Tab away keeps what the box shows; Up steps it as one undo step.
        mouseClick(box)
        keyClick(Qt.Key_Up)
        compare(effect.brightness, 0.51)
        compare(box.text, "0,51")
        triggerWhenEnabled(ws.actions.actionUndo)
        compare(effect.brightness, 0.5, "the step was an undo step of its own")
        compare(box.text, "0,50")
        waitIdle()
    }
}
