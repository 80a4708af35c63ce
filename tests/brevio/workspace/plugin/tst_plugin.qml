import QtQuick 2.12
import QtTest 1.2
import "../common"

// The program started by the Photoshop plug-in: the image arrives through the
// exchange object (here a recording stand-in), "Apply" hands the result back,
// "Cancel" returns nothing. Every run ends the program; the harness resumes
// the same process for the next one.
WorkspaceCase {
    name: "PluginWorkspace"

    readonly property int errNone: 0
    readonly property int errUserCancelled: 1
    readonly property int errUnknown: 2

    function initTestCase() {
        waitForWorkspace()
    }

    function cleanup() {
        resetWorkspace()
    }

    // A new hand-over, as the plug-in starts the next run.
    function handOver(path) {
        verify(harness.psImageData.setImageFile(path))
        verify(harness.psImageData.loadPSImage())
    }

    function endsWith(code) {
        tryVerify(function() { return harness.quitRequests > 0 }, 60000, "the program ends")
        compare(harness.errorCode(), code)
    }

    function test_01_theHandedOverImageIsOpenWithChanges() {
        compare(harness.psImageData.loadCount, 1, "the main window asked for the image")
        waitForImage("Photoshop-image")
        compare(effect.input.size.width, 600)
        compare(effect.input.size.height, 400)
        compare(win.fileName, "Photoshop-image")
        verify(ws.forExitingApp, "a handed-over image counts as changed")
        compare(findChild(ws, "leftButton").text, "Cancel")
        compare(findChild(ws, "rightButton").text, "Apply")
        verifyNoDialog()
        checkEnabledTable()
    }

    function test_02_cancelReturnsNothing() {
        mouseClick(findChild(ws, "leftButton"))
        endsWith(errUserCancelled)
        compare(harness.psImageData.saveCount, 0)
        verifyNoDialog()
    }

    function test_03_applyHandsTheResultBack() {
        changeSomething(0.7)
        mouseClick(findChild(ws, "rightButton"))
        endsWith(errNone)
        compare(harness.psImageData.saveCount, 1)
        compare(harness.psImageData.savedSize, Qt.size(600, 400))
        verifyNoDialog()
    }

    function test_04_aRefusedHandBackEndsAsUnknownError() {
        harness.psImageData.saveResult = false
        triggerWhenEnabled(ws.actions.actionApply)
        endsWith(errUnknown)
        compare(harness.psImageData.saveCount, 2)
        harness.psImageData.saveResult = true
    }

    function test_05_tooSmallEndsTheRunOnOk() {
        handOver(harness.makeImage(255, 4000, "narrow.png"))
        waitDialog("Image Too Small")
        answer("ok")
        endsWith(errUserCancelled)
        compare(harness.psImageData.saveCount, 2)
    }

    function test_06_aSilentRunHandsBackWithoutAnyDialog() {
        harness.setSilentMode(true)
        var shown = 0
        var watch = function() { if (ws.dialogLoader.item) ++shown }
        ws.dialogLoader.itemChanged.connect(watch)
        handOver(harness.copyPhoto("astronaut.png"))
        endsWith(errNone)
        ws.dialogLoader.itemChanged.disconnect(watch)
        compare(shown, 0)
        compare(harness.psImageData.saveCount, 3)
        compare(harness.psImageData.savedSize, Qt.size(512, 512))
        harness.setSilentMode(false)
    }
}
