import QtQuick 2.12
import QtTest 1.2
import VmAppDelegate 1.0
import "../common"

// The program as another application's external editor: started with one
// file, "Apply" writes over it without asking and ends the program; another
// image opened in the run is written only after the question, and only the
// given file's write counts as applied.
WorkspaceCase {
    name: "ExternalEditorWorkspace"

    // The overwrite question of a plain Save, once it has faded in.
    function waitOverwriteQuestion() {
        tryVerify(function() {
            return dialog() !== null && dialog().objectName === "saveOverwriteDialog" && dialog().opacity === 1
        }, 10000, "the overwrite question shows")
        return dialog()
    }

    // Nothing has been applied yet, as at the start of a run.
    function startAnew() {
        harness.delegate.errorCode = VmAppDelegate.ERR_USERCANCELLED
    }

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

        // Not the given file: it is written over only after the question.
        mouseClick(findChild(ws, "rightButton"))
        waitOverwriteQuestion()
        answer("yes")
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
        startAnew()
        answer("yes")
        // Not the given file: Yes to the save asks before writing over it.
        waitOverwriteQuestion()
        answer("yes")
        tryVerify(function() { return harness.quitRequests > 0 }, 60000, "the program ends")
        verify(harness.digest(path) !== before, "the file was written over")
        verifyNoDialog()
        compare(harness.errorCode(), VmAppDelegate.ERR_USERCANCELLED, "the given file holds no result")
    }

    function test_04_applyOverwritesWithoutAskingAndEnds() {
        startAnew()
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
        compare(harness.errorCode(), VmAppDelegate.ERR_NONE, "applied")
    }

    // Another image opened in the run: "Apply" asks before it writes over
    // that image, which is then saved as the user said, and the run goes on;
    // the given file is left alone and nothing counts as applied.
    function test_05_anotherImageIsWrittenOnlyWithTheUsersSay() {
        startAnew()
        var given = harness.startFile
        var givenBefore = harness.digest(given)
        var other = harness.copyPhoto("astronaut.png")
        var otherBefore = harness.digest(other)
        openRecent(other)
        waitForImage("astronaut.png")
        changeSomething(0.6)
        var right = findChild(ws, "rightButton")
        mouseClick(right)
        var d = waitOverwriteQuestion()
        compare(findChild(d, "fileText").text, other)
        answer("no")
        waitIdle()
        compare(harness.digest(other), otherBefore, "No writes nothing")
        verify(ws.forExitingApp)

        mouseClick(right)
        waitOverwriteQuestion()
        answer("yes")
        tryVerify(function() { return harness.digest(other) !== otherBefore }, 60000, "Yes writes the image over")
        waitIdle()
        verifyNoDialog()
        compare(harness.quitRequests, 0, "the run goes on: the given file holds no result")
        compare(harness.digest(given), givenBefore, "the given file is left alone")
        compare(harness.errorCode(), VmAppDelegate.ERR_USERCANCELLED)
    }

    // A Save As copy of the given image does not take the given file's
    // place: "Apply" still writes the result over the given file, and only
    // there, and the run ends as applied.
    function test_06_applyAfterASaveAsWritesTheGivenFile() {
        startAnew()
        var given = harness.startFile
        openRecent(given)
        waitForImage("rocket.jpg")
        changeSomething(0.5)
        var folder = harness.makeFolder()
        ws.sessionSaveAsPath = folder
        ws.actions.actionSaveAs.trigger()
        tryVerify(function() {
            return dialog() !== null && dialog().objectName === "saveAsDialog" && dialog().opacity === 1
        }, 10000, "Save As shows")
        mouseClick(findChild(dialog(), "saveButton"))
        var copy = folder + "/rocket-lumetra.jpg"
        tryVerify(function() { return harness.exists(copy) && !ws.forExitingApp }, 60000, "the copy is written")
        waitIdle()
        compare(harness.quitRequests, 0, "a Save As does not end the run")
        compare(harness.errorCode(), VmAppDelegate.ERR_USERCANCELLED)

        changeSomething(0.4)
        var givenBefore = harness.digest(given)
        var copyBefore = harness.digest(copy)
        mouseClick(findChild(ws, "rightButton"))
        tryVerify(function() { return harness.digest(given) !== givenBefore }, 60000, "the given file is written")
        tryVerify(function() { return harness.quitRequests > 0 && !ws.imageExport.isBusy }, 60000, "the program ends")
        verifyNoDialog()
        compare(harness.digest(copy), copyBefore, "the copy is left alone")
        compare(harness.errorCode(), VmAppDelegate.ERR_NONE, "applied")
    }
}
