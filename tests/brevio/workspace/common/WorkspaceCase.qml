import QtQuick 2.12
import QtTest 1.2
import "EnabledTable.js" as Table

// What every workspace test needs: the program's window and workspace, and
// waits for what a user would wait for (an image, a message, the end of work).
TestCase {
    id: wsCase
    when: windowShown

    readonly property var win: harness.window
    property var ws: null
    property var effect: ws ? ws.teffect : null

    readonly property int standalone: 0
    readonly property int plugin: 1
    readonly property int external: 2

    function waitForWorkspace() {
        tryVerify(function() { return harness.workspace() !== null }, 60000, "the workspace loads")
        ws = harness.workspace()
        tryVerify(function() { return ws.teffect.isReady }, 30000, "the effect is ready")
    }

    // Nothing runs: no read, no write, no request, no busy state, and no
    // coalesced preview waiting to go out (its timer starts the request and
    // the busy state in one step). A request in flight counts before its
    // worker reports progress.
    function waitIdle(timeout) {
        var previewTimer = findChild(effect, "previewTimer")
        verify(previewTimer !== null, "the effect's preview timer")
        tryVerify(function() {
            return !previewTimer.active && effect.progress === 0 && !effect.isBusy && !ws.showBusy
                    && !ws.imageImport.isBusy && !ws.imageExport.isBusy
        }, timeout || 30000, "the workspace becomes idle")
    }

    // The preset panel's entries for the rows its list holds, top to bottom.
    // When files go, the list's model drops their rows at once, but their
    // items stay in the list's content, with their names, pictures and
    // keyboard focus, until the view lays itself out again (the next frame,
    // late on a busy machine); their row is -1 by then.
    function presetEntries() {
        var items = findChild(ws.presetPanel, "presetList").contentItem.children
        var found = []
        for (var i = 0; i < items.length; ++i) {
            if (String(items[i].objectName).indexOf("presetEntry_") === 0 && items[i].row >= 0)
                found.push(items[i])
        }
        found.sort(function(a, b) { return a.row - b.row })
        return found
    }

    // The entry of the preset file of that name (without ".tpr"), or null.
    function presetEntry(name) {
        var all = presetEntries()
        for (var i = 0; i < all.length; ++i) {
            if (all[i].baseName === name)
                return all[i]
        }
        return null
    }

    // After each test: no message, no busy state, nothing waiting for a save,
    // and a program that a test ended goes on for the next one.
    function resetWorkspace() {
        if (dialog() !== null)
            ws.closeDialog()
        ws.dropFollowUps()
        ws.handedOverUrl = ""
        ws.waitTimer.stop()
        ws.blocking(100, "")
        if (harness.quitRequests > 0) {
            // The effect and the reader report that they are ready to quit once
            // their work in flight ends: the next flow starts after both.
            tryVerify(function() { return !effect.isBusy && !ws.imageImport.isBusy }, 30000,
                      "the work in flight ends before the program goes on")
            harness.resumeAfterQuit()
        }
    }

    function dialog() {
        return ws.dialogLoader.item
    }

    // A picture of the window for a person to look at (name.png) that must
    // show the item: its place in the picture is drawn, neither blank nor of
    // one colour. The picture's path.
    function grabShowing(name, item) {
        verify(item !== null && item.visible, name + ": the item to show")
        var path = harness.grab(name)
        verify(path !== "", name + ": a picture is taken")
        var share = testPictures.drawnShare(path, testPictures.itemRect(item))
        verify(share > 0.02, name + ": " + (item.objectName || "the item") + " shows in the picture (drawn share "
               + share + ")")
        return path
    }

    // The message or dialog with this title, once it has faded in.
    function waitDialog(title) {
        tryVerify(function() { return dialog() !== null && dialog().title === title && dialog().opacity === 1 },
                  10000, "\"" + title + "\" shows")
        return dialog()
    }

    function verifyNoDialog() {
        compare(dialog(), null, dialog() ? "unexpected \"" + dialog().title + "\"" : "")
    }

    function answer(name) {
        var d = dialog()
        verify(d !== null, "a message to answer with " + name)
        var button = findChild(d, name + "Button")
        verify(button !== null, "button " + name)
        mouseClick(button)
        tryVerify(function() { return dialog() === null || dialog() !== d }, 5000, "the message closes")
    }

    function openRecent(path) {
        ws.menu.openRecentFile(harness.fileUrl(path).toString())
    }

    // A user change: the "Opacity" slider of the bottom panel moves.
    function changeSomething(value) {
        findChild(ws, "opacitySlider").updateValue(value)
        tryVerify(function() { return ws.forExitingApp }, 5000, "the image counts as changed")
        waitIdle()
    }

    function waitForImage(name) {
        tryVerify(function() { return ws.imageOpen && effect.input.name === name }, 30000, name + " is open")
        waitIdle()
    }

    // An action ignores trigger() while it is disabled, as it is while the
    // workspace is busy (a preset thumbnail, a preview): wait until it can be used.
    function triggerWhenEnabled(action) {
        tryVerify(function() { return action.enabled }, 30000, "\"" + action.text + "\" can be used")
        action.trigger()
    }

    function activate() {
        win.requestActivate()
        tryVerify(function() { return win.active }, 10000, "the main window becomes active")
        ws.loseFocus()
        tryVerify(function() { return ws.activeFocus }, 5000, "the workspace has the keyboard focus")
    }

    // What each action of the workspace offers in the current state.
    function enabledStates() {
        var a = ws.actions
        return {
            "Apply": a.actionApply.enabled, "Cancel": a.actionCancel.enabled, "Open": a.actionOpen.enabled,
            "Save": a.actionSave.enabled, "Save As": a.actionSaveAs.enabled, "Exit": a.actionExit.enabled,
            "Close Image": a.actionCloseImage.enabled, "Add preset": a.actionAddPreset.enabled,
            "Add collection": a.actionAddCollection.enabled, "Delete preset": a.actionDeletePreset.enabled
        }
    }

    // Walks this mode's rows of the enabled-state table for the current image state.
    function checkEnabledTable() {
        var rows = Table.rowsFor(harness.editorMode, ws.imageOpen)
        verify(rows.length > 0, "rows for this state")
        var wasChanged = ws.forExitingApp
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i]
            effect.setParamsDirty({ "forExitingApp": r[3] })
            ws.waitTimer.stop()
            if (r[2] === "idle") {
                ws.blocking(100, "")
            } else {
                ws.blocking(0, "Processing")
                if (r[2] === "waiting")
                    ws.waitTimer.restart()
            }
            compare(ws.busyWindowRunning, r[2] === "busy", "busy window in row " + i)
            var states = enabledStates()
            for (var c = 0; c < Table.columns.length; ++c) {
                var name = Table.columns[c]
                compare(states[name], r[4][c] === 1,
                        name + " (mode " + r[0] + ", image " + r[1] + ", " + r[2] + ", changed " + r[3] + ")")
            }
        }
        ws.waitTimer.stop()
        ws.blocking(100, "")
        effect.setParamsDirty({ "forExitingApp": wasChanged })
    }
}
