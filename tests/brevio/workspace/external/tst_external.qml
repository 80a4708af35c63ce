import QtQuick 2.12
import QtTest 1.2
import "../common"

// The program as another application's external editor: started with one
// file, "Apply" writes over it without asking and ends the program.
WorkspaceCase {
    name: "ExternalEditorWorkspace"

    function initTestCase() {
        waitForWorkspace()
    }

    function cleanup() {
        resetWorkspace()
    }

    function test_01_theFileOpensAtStart() {
        waitForImage("rocket.jpg")
        compare(findChild(ws, "leftButton").text, "Cancel")
        compare(findChild(ws, "rightButton").text, "Apply")
        verify(!ws.askBeforeOverwriting)
        verify(!findChild(ws, "rightButton").enabled, "nothing to apply before a change")
        checkEnabledTable()
    }

    function test_02_aWriteThatFailsErrsStaysUnsavedAndDoesNotQuit() {
        var path = harness.copyPhoto("chelsea.png", "blocked")
        openRecent(path)
        waitForImage("chelsea.png")
        changeSomething(0.75)
        var folder = path.substring(0, path.lastIndexOf("/"))
        verify(harness.blockWrites(folder))

        mouseClick(findChild(ws, "rightButton"))
        var d = waitDialog("Error")
        // The reason in words, then the file.
        compare(findChild(d, "messageText").text,
                "The image could not be written: the folder does not exist.\n" + path)
        grabShowing("save-failed-reason", findChild(d, "messageText"))
        waitIdle()
        verify(ws.forExitingApp, "the image keeps its changes")
        verify(!ws.quitAppAfterSave, "nothing waits for a later save")
        answer("ok")
        waitIdle()
        compare(harness.quitRequests, 0)
        verify(ws.imageOpen)
    }

    function test_03_cancelWithChangesAsksAndYesSavesAndEnds() {
        var path = harness.copyPhoto("coffee.png")
        var before = harness.digest(path)
        openRecent(path)
        waitForImage("coffee.png")
        changeSomething(0.8)
        mouseClick(findChild(ws, "leftButton"))
        var d = waitDialog("Image Not Saved")
        compare(findChild(d, "messageText").text, "coffee.png has been changed. Do you want to save the change?")
        answer("yes")
        tryVerify(function() { return harness.quitRequests > 0 }, 60000, "the program ends")
        verify(harness.digest(path) !== before, "the file was written over")
        verifyNoDialog()
    }

    function test_04_applyOverwritesWithoutAskingAndEnds() {
        var path = harness.startFile
        var before = harness.digest(path)
        openRecent(path)
        waitForImage("rocket.jpg")
        changeSomething(0.6)
        var right = findChild(ws, "rightButton")
        verify(right.enabled)
        mouseClick(right)
        // The reader keeps its quit request from the run before: the write is what to wait for.
        tryVerify(function() { return harness.digest(path) !== before }, 60000, "the copy was written over")
        tryVerify(function() { return harness.quitRequests > 0 && !ws.imageExport.isBusy }, 60000, "the program ends")
        verifyNoDialog()
        compare(harness.imageSizeOf(path), effect.input.size.width + "x" + effect.input.size.height)
    }
}
