import QtQuick 2.12
import QtQuick.Controls 1.4
import QtTest 1.2
import TBase 1.0
import Brevio 1.0
import "../common"

// The stand-alone program started with one photograph. The functions run in
// the order of their names; each leaves the workspace with an image open and
// nothing pending, the last one ends the program.
WorkspaceCase {
    name: "StandaloneWorkspace"

    function initTestCase() {
        waitForWorkspace()
    }

    function cleanup() {
        resetWorkspace()
    }

    function test_01_theFileListOpensAtStart() {
        waitForImage("motorcycle_left.png")
        compare(effect.input.size.width, 741)
        compare(effect.input.size.height, 500)
        compare(win.fileName, "motorcycle_left.png")
        compare(win.title, "Velmora Lumetra - motorcycle_left.png")
        verify(!ws.forExitingApp, "a fresh image has no changes")
        compare(win.menuBar, ws.menu)
        compare(findChild(ws, "leftButton").text, "Open")
        compare(findChild(ws, "rightButton").text, "Save As")
        compare(ws.actions.actionSave.text, "Save motorcycle_left.png")
        verifyNoDialog()
    }

    function test_02_enabledStatesWithAnImage() {
        waitIdle()
        checkEnabledTable()
    }

    function test_03_spaceShowsTheOriginalWhileHeld() {
        activate()
        verify(ws.imageView.showAfter)
        keyPress(Qt.Key_Space)
        tryVerify(function() { return !ws.imageView.showAfter }, 2000, "the original shows")
        keyRelease(Qt.Key_Space)
        tryVerify(function() { return ws.imageView.showAfter }, 2000, "the result shows again")
    }

    function test_04_escapeDoesNothing() {
        changeSomething(0.8)
        activate()
        keyClick(Qt.Key_Escape)
        waitIdle()
        verifyNoDialog()
        compare(harness.quitRequests, 0)
        verify(ws.imageOpen)
        verify(ws.forExitingApp, "the change stays")
    }

    function test_05_tooSmallKeepsThePreviousImage() {
        effect.setParamsDirty({ "forExitingApp": false })
        var path = harness.makeImage(255, 4000, "narrow.png")
        activate()
        openRecent(path)
        var d = waitDialog("Image Too Small")
        compare(findChild(d, "messageText").text,
                "Your image must have a resolution of at least 256 x 256. This image is 255 x 4000.\n" + path)
        // Return answers the box's only button.
        keyClick(Qt.Key_Return)
        tryVerify(function() { return dialog() === null }, 5000, "Return closes the box")
        waitIdle()
        compare(effect.input.name, "motorcycle_left.png")
        compare(win.fileName, "motorcycle_left.png")
        verifyNoDialog()
    }

    // Reset is one step of the history: Undo brings back every value it
    // cleared at once and Redo clears them again; a Reset that changes
    // nothing adds no step.
    function test_05a_resetIsOneUndoStep() {
        mainSettingsShowControls()
        tryCompare(ws.rightPanel, "x", 0, 3000, "the adjustment panel slides in")
        var exposure = findChild(ws.rightPanel, "brightness")
        var opacity = findChild(ws, "opacitySlider")
        var reset = findChild(ws.rightPanel, "resetButton")
        // From the default values, whatever the tests before left.
        mouseClick(reset)
        compare([effect.brightness, effect.opacity], [0, 1])
        waitIdle()
        exposure.updateValue(0.54)
        exposure.undoPoint()
        opacity.updateValue(0.34)
        opacity.undoPoint()
        waitIdle()
        mouseClick(reset)
        compare([effect.brightness, effect.opacity], [0, 1], "Reset clears both")
        waitIdle()
        var steps = [
            // action, Exposure and Opacity after it
            [ws.actions.actionUndo, 0.54, 0.34],
            [ws.actions.actionUndo, 0.54, 1],
            [ws.actions.actionRedo, 0.54, 0.34],
            [ws.actions.actionRedo, 0, 1]
        ]
        for (var i = 0; i < steps.length; ++i) {
            triggerWhenEnabled(steps[i][0])
            compare([effect.brightness, effect.opacity], [steps[i][1], steps[i][2]], steps[i][0].text + " " + i)
            compare([exposure.value, opacity.value], [steps[i][1], steps[i][2]], "the sliders after step " + i)
            waitIdle()
        }
        verify(!effect.canRedo)
        mouseClick(reset)
        verify(!effect.canRedo, "a Reset that changes nothing adds no step")
        triggerWhenEnabled(ws.actions.actionUndo)
        compare([effect.brightness, effect.opacity], [0.54, 0.34], "Undo goes back to before the Reset")
        waitIdle()
        triggerWhenEnabled(ws.actions.actionRedo)
        waitIdle()
    }

    function test_06_aDamagedFileShowsTheReadersMessage() {
        effect.setParamsDirty({ "forExitingApp": false })
        openRecent(harness.copyPhoto("truncated.jpg"))
        var d = waitDialog("Error")
        verify(findChild(d, "messageText").text.indexOf("could not be read") >= 0, findChild(d, "messageText").text)
        // The reader's own message stays; no second message covers it (one
        // would come with the end of the reading).
        tryVerify(function() { return !ws.imageImport.isBusy }, 30000, "the reading ends")
        compare(dialog(), d)
        answer("ok")
        waitIdle()
        compare(effect.input.name, "motorcycle_left.png")
        verify(!ws.showBusy)
    }

    function test_07_drops() {
        effect.setParamsDirty({ "forExitingApp": false })
        var dropArea = findChild(ws, "dropArea")
        harness.dropFiles(dropArea, [harness.makeImage(300, 300, "notes.txt")])
        waitDialog("File Type Not Supported")
        answer("ok")
        compare(effect.input.name, "motorcycle_left.png")

        // With changes the drop asks first; No opens the dropped file.
        changeSomething(0.7)
        harness.dropFiles(dropArea, [harness.copyPhoto("chelsea.png")])
        var d = waitDialog("Image Not Saved")
        compare(findChild(d, "messageText").text, "motorcycle_left.png has been changed. Do you want to save the change?")
        answer("no")
        waitForImage("chelsea.png")
        verify(!ws.forExitingApp)
        compare(JSON.parse(findChild(win, "mainSettings").recentFilesList)[0].name, "chelsea.png")
    }

    function test_08_quitWithChangesAsksAndCancelThenSaveStays() {
        var path = harness.copyPhoto("coffee.png")
        openRecent(path)
        waitForImage("coffee.png")
        changeSomething(0.6)
        var before = harness.digest(path)

        triggerWhenEnabled(ws.actions.actionExit)
        var d = waitDialog("Image Not Saved")
        compare(findChild(d, "messageText").text, "coffee.png has been changed. Do you want to save the change?")
        answer("cancel")
        verify(!ws.quitAppAfterSave)

        // The overwrite question was answered before with "do not ask again".
        ws.askBeforeOverwriting = false
        triggerWhenEnabled(ws.actions.actionSave)
        tryVerify(function() { return !ws.forExitingApp }, 30000, "the save ends")
        waitIdle()
        compare(harness.quitRequests, 0, "saving after a cancelled quit does not quit")
        verify(harness.digest(path) !== before, "the file was written")
        compare(harness.imageSizeOf(path), effect.input.size.width + "x" + effect.input.size.height)
        verifyNoDialog()
    }

    function test_09_aSecondStartsFileAsksFirst() {
        changeSomething(0.5)
        var first = harness.copyPhoto("astronaut.png")
        harness.secondInstance(first)
        waitDialog("Image Not Saved")
        answer("cancel")
        // Cancel drops the open for good: a later save opens nothing.
        verify(!ws.openFileFromRecent)
        compare(effect.input.name, "coffee.png")
        ws.askBeforeOverwriting = false
        triggerWhenEnabled(ws.actions.actionSave)
        tryVerify(function() { return !ws.forExitingApp }, 30000, "the save ends")
        waitIdle()
        compare(effect.input.name, "coffee.png")

        changeSomething(0.4)
        var second = harness.copyPhoto("retina.jpg")
        harness.secondInstance(second)
        waitDialog("Image Not Saved")
        answer("no")
        waitForImage("retina.jpg")
    }

    // Later starts hand photos over while a question shows: the handed-over
    // photo waits for the answer. No to quitting opens it instead of
    // quitting; Cancel to closing keeps the photo and its changes and then
    // asks about the handed-over photo by name. A photo handed over before,
    // opened or closed since, opens again.
    function test_09a_aHandOverDuringAQuestionOpensAfterTheAnswer() {
        waitForImage("retina.jpg")
        var first = harness.copyPhoto("astronaut.png")
        var second = harness.copyPhoto("coffee.png")

        changeSomething(0.45)
        triggerWhenEnabled(ws.actions.actionExit)
        var d = waitDialog("Image Not Saved")
        harness.secondInstance(first)
        wait(100)
        compare(dialog(), d, "the question stays as it was")
        compare(effect.input.name, "retina.jpg")
        answer("no")
        waitForImage("astronaut.png")
        compare(harness.quitRequests, 0, "the quit gave way to the photo handed over")
        verify(!ws.forExitingApp)

        changeSomething(0.35)
        triggerWhenEnabled(ws.actions.actionCloseImage)
        waitDialog("Image Not Saved")
        harness.secondInstance(second)
        answer("cancel")
        d = waitDialog("Image Not Saved")
        compare(findChild(d, "messageText").text,
                "astronaut.png has been changed. Do you want to save the change before coffee.png opens?")
        verify(ws.imageOpen && ws.forExitingApp, "Cancel kept the photo and its changes")
        compare(effect.input.name, "astronaut.png")
        answer("no")
        waitForImage("coffee.png")

        // A, B and A again; then A once more after it was closed.
        harness.secondInstance(first)
        waitForImage("astronaut.png")
        triggerWhenEnabled(ws.actions.actionCloseImage)
        tryVerify(function() { return !ws.imageOpen }, 5000, "the image closes")
        waitIdle()
        harness.secondInstance(first)
        waitForImage("astronaut.png")
        verifyNoDialog()
    }

    function test_10_quickSlidersShowNoBusyWindowAModelSwitchDoes() {
        openRecent(harness.copyPhoto("chelsea.png"))
        waitForImage("chelsea.png")
        var shown = 0
        var lastMove = 0
        var early = []
        var watch = function() {
            if (!ws.busyWindow.running)
                return
            ++shown
            // The window may come on a slow machine, never within the wait after a move.
            if (Date.now() - lastMove < ws.waitTimer.interval - 50)
                early.push(Date.now() - lastMove)
        }
        ws.busyWindow.runningChanged.connect(watch)

        lastMove = Date.now()
        findChild(ws, "opacitySlider").updateValue(0.9)
        lastMove = Date.now()
        findChild(ws, "opacitySlider").updateValue(0.85)
        tryVerify(function() { return effect.progress > 0 || ws.waitTimer.running }, 2000)
        waitIdle()
        compare(early, [], "quick moves show no busy window (milliseconds after the move)")

        mainSettingsShowControls()
        tryCompare(ws.rightPanel, "x", 0, 10000, "the adjustment panel slides in")
        var off = harness.grab("model-off")
        var pictures = harness.picturesTakenBy("afterView")
        verify(pictures >= 0, "the workspace has an after view")
        var modelSwitch = findChild(ws.rightPanel, "modelSwitch")
        // The quick moves' wait may still run on a fast machine; the switch
        // comes after it, as a user's click would.
        tryVerify(function() { return !ws.waitTimer.running }, 5000)
        modelSwitch.choose(1)
        tryVerify(function() { return shown > 0 }, 20000, "the busy window shows while the network runs")
        waitIdle(60000)
        tryVerify(function() { return harness.picturesTakenBy("afterView") > pictures }, 10000,
                  "the after view takes the new preview")
        verify(!ws.busyWindow.running)
        ws.busyWindow.runningChanged.disconnect(watch)
        compare(effect.modelType, 1)
        // The grab renders the scene as it stands, with the picture the view took.
        var standard = harness.grab("model-standard")
        var change = harness.meanDifference(off, standard)
        verify(change > 0.5, "\"Standard\" visibly changes the result (mean difference " + change + ")")
    }

    // A model archive missing from the model folder: the user is told in
    // words, once, and the switch shows "Off", which is what the picture is.
    function test_10b_aMissingModelIsToldAndTheChoiceGoesBackToOff() {
        var modelSwitch = findChild(ws.rightPanel, "modelSwitch")
        modelSwitch.choose(0)
        waitIdle(60000)
        var archive = harness.delegate.tgrcFolder + "/Lumetra_HDR.tz"
        verify(harness.removePath(archive))
        modelSwitch.choose(2)
        var d = waitDialog("Auto Lumetra")
        var text = findChild(d, "messageText").text
        verify(text.indexOf("The HDR Style model could not be loaded: ") === 0, text)
        verify(text.indexOf("Lumetra_HDR.tz") > 0, text)
        verify(text.indexOf("Auto Lumetra is set back to Off.") > 0, text)
        compare(effect.modelType, 0)
        compare(modelSwitch.value, 0)
        answer("ok")
        waitIdle(60000)
        verifyNoDialog()

        // Chosen again once the archive is back, it works without a message.
        verify(harness.installModels())
        modelSwitch.choose(2)
        waitIdle(60000)
        verifyNoDialog()
        compare(effect.modelType, 2)
        compare(modelSwitch.value, 2)
        modelSwitch.choose(0)
        waitIdle(60000)
    }

    function mainSettingsShowControls() {
        findChild(win, "mainSettings").showPresetPanel = false
    }

    // A picture of the window whose image view shows the photograph, and
    // differs from the picture before when one is given (the view has drawn
    // its new layout: the split's line and its half of the original are a
    // small change with a photograph the adjustments barely change); its path.
    function grabViewChange(name, before) {
        var rect = testPictures.itemRect(ws.imageView)
        var path = harness.grab(name)
        var drawn = testPictures.drawnShare(path, rect)
        verify(drawn > 0.1, name + " shows the photograph (drawn share " + drawn + ")")
        if (before !== "") {
            var change = testPictures.differingShare(before, path, rect)
            verify(change > 0.005, name + " differs from the layout before (" + change + ")")
        }
        return path
    }

    // Pictures of the window with a photograph, for a person to look at: each
    // view layout shows the photograph, and each differs from the one before.
    function test_11_screenshots() {
        var view = ws.imageView
        var actions = view.previewActions
        actions.actionFit.trigger()
        waitIdle()
        var single = grabViewChange("single", "")
        actions.actionSplit.trigger()
        waitIdle()
        var split = grabViewChange("split", single)
        actions.actionSideBySide.trigger()
        waitIdle()
        grabViewChange("dual", split)
        actions.actionSideBySide.trigger()
        actions.actionZoom100.trigger()
        waitIdle()
        grabViewChange("zoom100", single)
        actions.actionFit.trigger()
        waitIdle()
    }

    function test_12_viewRegionAndPanReachTheEffect() {
        var view = ws.imageView
        waitIdle()
        view.previewActions.actionZoom100.trigger()
        tryCompare(view, "zoom", 1)
        tryVerify(function() {
            var a = effect.previewRect, b = view.previewRect
            return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height
        }, 2000, "the region reaches the effect")
        compare(effect.previewZoom, 1)

        // A pan holds the previews back until it ends, then asks for one.
        view.previewActions.actionZoom400.trigger()
        tryCompare(view, "zoom", 4)
        waitIdle()
        harness.clearLog()
        var cx = view.width / 2, cy = view.height / 2
        mousePress(view, cx, cy)
        mouseMove(view, cx - 30, cy - 20)
        mouseMove(view, cx - 60, cy - 40)
        tryVerify(function() { return ws.panInProgress }, 10000, "the pan starts")
        compare(harness.logLinesWith("setNoProcPreview"), ["setNoProcPreview true"])
        mouseRelease(view, cx - 60, cy - 40)
        tryVerify(function() { return !ws.panInProgress }, 10000, "the pan ends")
        compare(harness.logLinesWith("setNoProcPreview"), ["setNoProcPreview true", "setNoProcPreview false"])
        waitIdle()

        // The same through the navigator's rectangle.
        harness.clearLog()
        var rect = findChild(ws.rightPanel, "viewRect")
        verify(rect !== null && rect.visible, "the navigator shows the visible region")
        var offset = view.imageArea.offsetX
        mousePress(rect, rect.width / 2, rect.height / 2)
        mouseMove(rect, rect.width / 2 + 10, rect.height / 2 + 5)
        mouseMove(rect, rect.width / 2 + 20, rect.height / 2 + 10)
        tryVerify(function() { return ws.panInProgress }, 10000, "the navigator pans")
        mouseRelease(rect, rect.width / 2 + 20, rect.height / 2 + 10)
        tryVerify(function() { return !ws.panInProgress }, 10000, "the navigator's pan ends")
        verify(view.imageArea.offsetX !== offset, "the image moved")
        var lines = harness.logLinesWith("setNoProcPreview")
        compare(lines[0], "setNoProcPreview true")
        compare(lines[lines.length - 1], "setNoProcPreview false")
        waitIdle()
        view.previewActions.actionFit.trigger()
        waitIdle()
    }

    function test_13_closeImageWithChangesAsks() {
        changeSomething(0.3)
        triggerWhenEnabled(ws.actions.actionCloseImage)
        waitDialog("Image Not Saved")
        answer("no")
        tryVerify(function() { return !ws.imageOpen }, 5000, "the image closes")
        compare(win.fileName, "")
        checkEnabledTable()
        grabShowing("no-image", findChild(ws, "openHeading"))
    }

    // Without an image the bottom buttons that cannot act look it: Save As
    // is dimmed beside the Open that can, and a click on it does nothing.
    function test_14_withoutAnImageSaveAsLooksDisabled() {
        verify(!ws.imageOpen)
        var open = findChild(ws, "leftButton")
        var saveAs = findChild(ws, "rightButton")
        // Open waits while the closing's work still shows the busy window.
        tryVerify(function() { return open.enabled && !saveAs.enabled }, 10000, "Open enabled, Save As not")
        var picture = harness.grab("no-image-buttons")
        var openLevel = testPictures.lightestLevel(picture, testPictures.itemRect(open))
        var saveAsLevel = testPictures.lightestLevel(picture, testPictures.itemRect(saveAs))
        verify(saveAsLevel < openLevel * 0.75,
               "Save As (lightest level " + saveAsLevel + ") is dimmed beside Open (" + openLevel + ")")
        mouseClick(saveAs)
        wait(300)
        verifyNoDialog()
    }

    function test_15_keysUndoRedoAndZoomIn() {
        openRecent(harness.copyPhoto("astronaut.png"))
        waitForImage("astronaut.png")
        var slider = findChild(ws, "opacitySlider")
        verify(BrevioParams.contains(slider.paramKey), slider.paramKey)
        compare(slider.maximumValue, BrevioParams.maximum(slider.paramKey))
        slider.updateValue(0.5)
        slider.undoPoint()
        waitIdle()
        compare(effect.opacity, 0.5)
        activate()
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        tryCompare(effect, "opacity", 1, 2000)
        waitIdle()
        keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.ShiftModifier)
        tryCompare(effect, "opacity", 0.5, 2000)
        waitIdle()

        // The view's actions wait while a preview is computed: the key comes
        // once the 100 % preview shows.
        var pictures = harness.picturesTakenBy("afterView")
        ws.imageView.previewActions.actionZoom100.trigger()
        tryCompare(ws.imageView, "zoom", 1)
        tryVerify(function() { return harness.picturesTakenBy("afterView") > pictures }, 30000,
                  "the 100 % preview shows")
        waitIdle()
        keyClick(Qt.Key_Equal, Qt.ControlModifier)
        tryCompare(ws.imageView, "zoom", 2, 2000)
        ws.imageView.previewActions.actionFit.trigger()
        waitIdle()
    }

    function test_16_thePanelsTakeTurnsInTheRightColumn() {
        var settings = findChild(win, "mainSettings")
        settings.showPresetPanel = true
        tryCompare(ws.presetPanel, "x", 0, 2000)
        compare(ws.rightPanel.x, ws.rightPanel.width)
        mouseClick(findChild(ws.presetPanel, "controlsButton"))
        compare(settings.showPresetPanel, false)
        tryCompare(ws.rightPanel, "x", 0, 2000)
        compare(ws.presetPanel.x, -ws.presetPanel.width)
        mouseClick(findChild(ws.rightPanel, "presetsButton"))
        compare(settings.showPresetPanel, true)
        tryCompare(ws.presetPanel, "x", 0, 2000)
        settings.showPresetPanel = false
        tryCompare(ws.rightPanel, "x", 0, 2000)
    }

    function test_17_menuInformationCommandsShowTheirDialogs() {
        ws.menu.openAboutDialog()
        tryVerify(function() { return dialog() !== null && dialog().objectName === "TAboutDialogNew" }, 5000)
        compare(findChild(dialog(), "line1Text").text, "2019 Release")
        mouseClick(findChild(dialog(), "closeButton"))
        tryVerify(function() { return dialog() === null }, 5000, "the about box closes")
        ws.menu.openGraphicsInformation()
        waitDialog("Graphics Information")
        mouseClick(findChild(dialog(), "closeButton"))
        tryVerify(function() { return dialog() === null }, 5000, "the graphics information closes")
    }

    // The boxes a user meets: a question, the product tour and the dialogs
    // of the menu. Each shows through the workspace's loader.
    function showBox(name) {
        if (name === "Delete Preset")
            ws.actions.actionDeletePreset.trigger()
        else if (name === "Product Tour")
            ws.menu.showProductTour()
        else if (name === "Save As")
            ws.actions.actionSaveAs.trigger()
        else if (name === "Preferences")
            ws.menu.showPreferencesDialog()
        else if (name === "About")
            ws.menu.openAboutDialog()
        tryVerify(function() { return dialog() !== null && dialog().opacity === 1 }, 5000, name + " shows")
        return dialog()
    }

    // Every window shortcut can act: a step to undo and one to redo, unsaved
    // changes (Save, and Open and Exit ask about them instead of opening a
    // file dialog or quitting), the overwrite question before a save, a zoom
    // that every zoom key changes, and no menu open.
    function prepareShortcuts() {
        var menus = ws.menu.menus
        for (var m = 0; m < menus.length; ++m) {
            if (menus[m].__popupVisible)
                menus[m].__dismissMenu()
            tryVerify(function() { return !menus[m].__popupVisible }, 3000, menus[m].title + " closes")
        }
        if (dialog() !== null)
            ws.closeDialog()
        ws.dropFollowUps()
        var view = ws.imageView
        if (view.previewActions.actionSplit.checked)
            view.previewActions.actionSplit.trigger()
        if (view.previewActions.actionSideBySide.checked)
            view.previewActions.actionSideBySide.trigger()
        if (view.previewActions.actionOriginal.checked)
            view.previewActions.actionOriginal.trigger()
        view.setShowAfter(true)
        if (!view.sameZoom(view.zoom, 0.5)) {
            view.updatePreviewZoom(0.5)
            waitIdle()
        }
        var slider = findChild(ws, "opacitySlider")
        if (!effect.canUndo || !effect.canRedo) {
            slider.updateValue(0.45)
            slider.undoPoint()
            slider.updateValue(0.55)
            slider.undoPoint()
            waitIdle()
            triggerWhenEnabled(ws.actions.actionUndo)
        }
        ws.setForExitingApp(true)
        ws.askBeforeOverwriting = true
        waitIdle()
    }

    function shortcutRows() {
        var ctrl = Qt.ControlModifier, shift = Qt.ShiftModifier, alt = Qt.AltModifier
        return [
            { tag: "Ctrl+Z", key: Qt.Key_Z, modifiers: ctrl, action: "actionUndo" },
            { tag: "Ctrl+Shift+Z", key: Qt.Key_Z, modifiers: ctrl | shift, action: "actionRedo" },
            { tag: "Ctrl+O", key: Qt.Key_O, modifiers: ctrl, action: "actionOpen" },
            { tag: "Ctrl+S", key: Qt.Key_S, modifiers: ctrl, action: "actionSave" },
            { tag: "Ctrl+Shift+S", key: Qt.Key_S, modifiers: ctrl | shift, action: "actionSaveAs" },
            { tag: "Ctrl+Q", key: Qt.Key_Q, modifiers: ctrl, action: "actionExit" },
            { tag: "Ctrl+0", key: Qt.Key_0, modifiers: ctrl, action: "actionFit" },
            { tag: "Ctrl+1", key: Qt.Key_1, modifiers: ctrl, action: "actionZoom100" },
            { tag: "Ctrl+2", key: Qt.Key_2, modifiers: ctrl, action: "actionZoom200" },
            { tag: "Ctrl+3", key: Qt.Key_3, modifiers: ctrl, action: "actionZoom400" },
            { tag: "Ctrl++", key: Qt.Key_Plus, modifiers: ctrl, action: "actionZoomIn" },
            { tag: "Ctrl+=", key: Qt.Key_Equal, modifiers: ctrl, action: "actionZoomIn" },
            { tag: "Ctrl+-", key: Qt.Key_Minus, modifiers: ctrl, action: "actionZoomOut" },
            { tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier, action: "showOriginalItem" },
            { tag: "Alt+F", key: Qt.Key_F, modifiers: alt, menu: "fileMenu" },
            { tag: "Alt+E", key: Qt.Key_E, modifiers: alt, menu: "editMenu" },
            { tag: "Alt+V", key: Qt.Key_V, modifiers: alt, menu: "viewMenu" },
            { tag: "Alt+C", key: Qt.Key_C, modifiers: alt, menu: "communityMenu" },
            { tag: "Alt+H", key: Qt.Key_H, modifiers: alt, menu: "helpMenu" }
        ]
    }

    // What a row's key acts on: a command's action, the menu's item, or a menu.
    function named(list, name) {
        for (var i = 0; i < list.length; ++i) {
            if (list[i].objectName === name)
                return list[i]
        }
        return null
    }

    function menuNamed(name) {
        return named(ws.menu.menus, name)
    }

    function shortcutTarget(row) {
        if (row.menu)
            return menuNamed(row.menu)
        if (row.action === "showOriginalItem")
            return named(menuNamed("viewMenu").items, "showOriginalItem")
        return ws.actions[row.action] || ws.imageView.previewActions[row.action]
    }

    // Presses the row's key on the focused window; whether it acted on what
    // lies behind a box: its target, or the view's switch to the original,
    // which the workspace's own key handler makes on Space.
    function pressShortcut(row) {
        var target = shortcutTarget(row)
        verify(target, row.tag + ": what it acts on")
        var acted = false
        var count = function() { acted = true }
        if (!row.menu)
            target.triggered.connect(count)
        ws.imageView.showAfterChanged.connect(count)
        keyPress(row.key, row.modifiers)
        wait(50)
        if (row.menu)
            acted = acted || target.__popupVisible
        keyRelease(row.key, row.modifiers)
        ws.imageView.showAfterChanged.disconnect(count)
        if (!row.menu)
            target.triggered.disconnect(count)
        return acted
    }

    // A box holds the keyboard as a dialog window does: no shortcut, menu item
    // or menu mnemonic of the window acts behind it, whichever box shows. Each
    // key acts without a box, so each row can fail.
    function test_18_noShortcutActsBehindABox_data() {
        return shortcutRows()
    }

    function test_18_noShortcutActsBehindABox(row) {
        var boxes = ["Delete Preset", "Product Tour", "Save As", "Preferences", "About"]
        prepareShortcuts()
        activate()
        verify(pressShortcut(row), row.tag + " acts without a box")
        var acted = []
        for (var i = 0; i < boxes.length; ++i) {
            prepareShortcuts()
            showBox(boxes[i])
            if (pressShortcut(row))
                acted.push(boxes[i])
        }
        compare(acted.join(", "), "", row.tag + " acted behind these boxes")
    }

    // A box blocks the whole window, menu bar included: its shade dims the
    // menu bar and a click there opens no menu.
    function test_18b_aBoxBlocksTheMenuBar() {
        prepareShortcuts()
        var bar = ws.menu.__contentItem
        var rect = testPictures.itemRect(bar)
        var without = harness.grab("menubar-without-box")
        var box = showBox("Delete Preset")
        var under = harness.grab("menubar-under-box")
        var dimmed = testPictures.differingShare(without, under, rect)
        verify(dimmed > 0.01, "the shade dims the menu bar (share of changed colour values " + dimmed + ")")
        var file = menuNamed("fileMenu")
        mouseClick(bar, 20, bar.height / 2)
        wait(100)
        verify(!file.__popupVisible, "a click on \u201CFile\u201D behind the box opens no menu")
        compare(dialog(), box)
        verify(!box.closing)
    }

    // A key that closes an open menu. Its press and release go to the window
    // that has the keyboard at each moment, as a user's keys do: the menu's
    // window, which the press closes, is gone by the release.
    function closingKey(key) {
        keyPress(key)
        keyRelease(key)
    }

    // A menu opened by Alt and the letter of its title highlights its first
    // item; Down and Up move the highlight, Escape closes the menu.
    function test_19_aMenuOpenedByItsLetterHighlightsItsFirstItem_data() {
        return [
            { tag: "File", key: Qt.Key_F, menu: "fileMenu", next: "Open Recent" },
            { tag: "Edit", key: Qt.Key_E, menu: "editMenu", next: "Redo" },
            { tag: "View", key: Qt.Key_V, menu: "viewMenu", next: "Zoom Out" },
            { tag: "Community", key: Qt.Key_C, menu: "communityMenu", next: "Gallery" },
            { tag: "Help", key: Qt.Key_H, menu: "helpMenu", next: "Product Tour" }
        ]
    }

    function test_19_aMenuOpenedByItsLetterHighlightsItsFirstItem(row) {
        prepareShortcuts()
        activate()
        var menu = menuNamed(row.menu)
        keyClick(row.key, Qt.AltModifier)
        tryVerify(function() { return menu.__popupVisible }, 3000, row.tag + " opens")
        tryCompare(menu, "__currentIndex", 0, 3000, "the first item is highlighted")
        tryVerify(function() { return harness.popupHasKeyboard() }, 3000, row.tag + " has the keyboard")
        keyClick(Qt.Key_Down)
        compare(menu.__currentIndex, 1)
        var next = menu.items[1]
        compare(next.title !== undefined && next.title !== "" ? next.title : next.text, row.next)
        keyClick(Qt.Key_Up)
        compare(menu.__currentIndex, 0)
        closingKey(Qt.Key_Escape)
        tryVerify(function() { return !menu.__popupVisible }, 3000, "Escape closes " + row.tag)
    }

    // The highlight passes over an item that cannot be chosen, and Return
    // chooses the highlighted item: with nothing left to undo, Alt+E and
    // Return redo.
    function test_19b_returnChoosesTheHighlightedItem() {
        prepareShortcuts()
        while (effect.canUndo)
            triggerWhenEnabled(ws.actions.actionUndo)
        waitIdle()
        verify(effect.canRedo)
        activate()
        var menu = menuNamed("editMenu")
        keyClick(Qt.Key_E, Qt.AltModifier)
        tryVerify(function() { return menu.__popupVisible }, 3000, "Edit opens")
        tryCompare(menu, "__currentIndex", 1, 3000, "Redo is highlighted, Undo passed over")
        tryVerify(function() { return harness.popupHasKeyboard() }, 3000, "Edit has the keyboard")
        closingKey(Qt.Key_Return)
        tryVerify(function() { return !menu.__popupVisible }, 3000, "the menu closes")
        tryVerify(function() { return effect.canUndo }, 3000, "Return redid the step")
        waitIdle()
    }

    function anyMenuOpen() {
        var menus = ws.menu.menus
        for (var i = 0; i < menus.length; ++i) {
            if (menus[i].__popupVisible)
                return menus[i].title
        }
        return ""
    }

    // The keyboard is back at `control`: it has the focus with its ring, the
    // arrows open no menu, and Tab goes on from it.
    function verifyKeyboardAt(control, what) {
        tryVerify(function() { return win.active }, 5000, what + ": the window has the keyboard")
        tryVerify(function() { return win.activeFocusItem === control }, 3000,
                  what + ": the control that had the keyboard has it again, not " + win.activeFocusItem)
        verify(findChild(control, "focusRing").visible, what + ": its ring shows")
        var next = control.nextItemInFocusChain(true)
        var keys = [Qt.Key_Down, Qt.Key_Up]
        for (var k = 0; k < keys.length; ++k) {
            keyClick(keys[k])
            wait(100)
            compare(anyMenuOpen(), "", what + ": an arrow opens no menu")
        }
        compare(win.activeFocusItem, control, what + ": the arrows leave the keyboard at the control")
        keyClick(Qt.Key_Tab)
        compare(win.activeFocusItem, next, what + ": Tab goes on from the control")
    }

    // Escape out of a menu opened by its letter gives the keyboard back to
    // the control that had it; so does an item chosen with Return.
    function test_19c_closingAMenuGivesTheKeyboardBack_data() {
        return [
            { tag: "Escape out of File", key: Qt.Key_F, menu: "fileMenu", close: Qt.Key_Escape },
            { tag: "Escape out of Help", key: Qt.Key_H, menu: "helpMenu", close: Qt.Key_Escape },
            { tag: "Return in Edit", key: Qt.Key_E, menu: "editMenu", close: Qt.Key_Return }
        ]
    }

    function test_19c_closingAMenuGivesTheKeyboardBack(row) {
        prepareShortcuts()
        activate()
        var control = findChild(ws.toolbar, "fitButton")
        control.forceActiveFocus(Qt.TabFocusReason)
        var menu = menuNamed(row.menu)
        keyClick(row.key, Qt.AltModifier)
        tryVerify(function() { return menu.__popupVisible }, 3000, row.tag + ": the menu opens")
        tryVerify(function() { return harness.popupHasKeyboard() }, 3000, row.tag + ": the menu has the keyboard")
        closingKey(row.close)
        tryVerify(function() { return !menu.__popupVisible }, 3000, row.tag + ": the menu closes")
        verifyKeyboardAt(control, row.tag)
        waitIdle()
    }

    // A box that closes gives the keyboard back to the control that had it.
    function test_18c_closingABoxGivesTheKeyboardBack_data() {
        return [
            { tag: "Delete Preset" }, { tag: "About" }, { tag: "Save As" }, { tag: "Product Tour" },
            { tag: "Preferences" }
        ]
    }

    function test_18c_closingABoxGivesTheKeyboardBack(row) {
        prepareShortcuts()
        activate()
        var control = findChild(ws.toolbar, "fitButton")
        control.forceActiveFocus(Qt.TabFocusReason)
        var box = showBox(row.tag)
        verify(box.holds(win.activeFocusItem), "the box has the keyboard")
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return dialog() === null }, 5000, "Escape closes " + row.tag)
        verifyKeyboardAt(control, row.tag)
    }

    // Every box opens with its default button focused and its ring shown;
    // Return and Escape answer as before.
    function test_18d_aBoxOpensWithItsDefaultButtonShown_data() {
        return [
            { tag: "Delete Preset", focused: "yesButton" },
            { tag: "Image Not Saved", focused: "yesButton" },
            { tag: "Read-Only File", focused: "noButton" }
        ]
    }

    function test_18d_aBoxOpensWithItsDefaultButtonShown(row) {
        prepareShortcuts()
        activate()
        if (row.tag === "Delete Preset")
            ws.actions.actionDeletePreset.trigger()
        else if (row.tag === "Image Not Saved")
            ws.showSaveQuestion()
        else
            ws.showReadOnlyQuestion(harness.copyPhoto("rocket.jpg"), false)
        var box = waitDialog(row.tag)
        var button = findChild(box, row.focused)
        verify(button !== null && button.visible, row.focused)
        tryVerify(function() { return win.activeFocusItem === button }, 3000,
                  row.focused + " has the keyboard, not " + win.activeFocusItem)
        verify(findChild(button, "focusRing").visible, "its ring shows")
        grabShowing("box-default-" + row.focused + "-" + row.tag.replace(/ /g, "-"), findChild(button, "focusRing"))
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return dialog() === null }, 5000, "Escape answers " + row.tag)
        ws.dropFollowUps()
    }

    // ---- the README's keyboard table --------------------------------------

    // The rows of the README's keyboard table: key, where, what it does.
    function readmeKeyRows() {
        var text = harness.readText(harness.sourceFile("README.md"))
        var lines = text.split("\n")
        var start = -1
        for (var i = 0; i < lines.length && start < 0; ++i) {
            if (lines[i].trim() === "| Key | Where | What it does |")
                start = i + 2
        }
        verify(start > 0, "the README has the keyboard table")
        var rows = []
        for (var j = start; j < lines.length && lines[j].trim().indexOf("|") === 0; ++j) {
            var cells = lines[j].trim().split("|").slice(1, -1).map(function(c) { return c.trim() })
            verify(cells.length === 3, "three cells in " + lines[j])
            rows.push({ tag: cells[0] + " | " + cells[1], keys: cells[0], where: cells[1], what: cells[2] })
        }
        verify(rows.length > 0, "the keyboard table has rows")
        return rows
    }

    // "Ctrl+Shift+S" as a key and its modifiers.
    function keyOf(name) {
        var cut = name.lastIndexOf("+", name.length - 2)
        var token = name.substring(cut + 1)
        var modifiers = Qt.NoModifier
        var mods = cut > 0 ? name.substring(0, cut).split("+") : []
        for (var i = 0; i < mods.length; ++i) {
            var m = { "Ctrl": Qt.ControlModifier, "Shift": Qt.ShiftModifier, "Alt": Qt.AltModifier }[mods[i]]
            verify(m !== undefined, "modifier " + mods[i] + " of " + name)
            modifiers |= m
        }
        var named = { "Tab": Qt.Key_Tab, "Left": Qt.Key_Left, "Right": Qt.Key_Right, "Up": Qt.Key_Up,
                      "Down": Qt.Key_Down, "Space": Qt.Key_Space, "Return": Qt.Key_Return,
                      "Escape": Qt.Key_Escape, "+": Qt.Key_Plus, "=": Qt.Key_Equal, "-": Qt.Key_Minus }
        var key = named[token]
        if (key === undefined && /^[A-Z]$/.test(token))
            key = Qt.Key_A + token.charCodeAt(0) - 65
        if (key === undefined && /^[0-9]$/.test(token))
            key = Qt.Key_0 + token.charCodeAt(0) - 48
        verify(key !== undefined, "key " + token + " of " + name)
        return { name: name, key: key, modifiers: modifiers }
    }

    function keysOf(cell) {
        return cell.split(", ").map(keyOf)
    }

    function quoted(text) {
        var found = []
        var re = /"([^"]+)"/g
        var m
        while ((m = re.exec(text)) !== null)
            found.push(m[1])
        return found
    }

    function itemText(item) {
        var text = String(item.text !== undefined ? item.text : item.title).replace(/&/g, "")
        // "Save" carries the window's file name.
        return text === ws.actions.actionSave.text ? "Save" : text
    }

    // The item of the menu bar that a row's text names: "Menu" > "Item".
    function namedMenuItem(menuTitle, name) {
        var menus = ws.menu.menus
        for (var i = 0; i < menus.length; ++i) {
            if (itemText(menus[i]) !== menuTitle)
                continue
            for (var j = 0; j < menus[i].items.length; ++j) {
                var item = menus[i].items[j]
                if (item.type === MenuItemType.Item && itemText(item) === name)
                    return item
            }
        }
        return null
    }

    // The key acts on the menu item: its action (or the item) is triggered.
    function verifyKeyTriggers(k, item, what) {
        prepareShortcuts()
        activate()
        var target = item.action ? item.action : item
        var count = 0
        var counter = function() { ++count }
        target.triggered.connect(counter)
        var original = item.objectName === "showOriginalItem"
        var shownOriginal = false
        var watch = function() { if (!ws.imageView.showAfter) shownOriginal = true }
        ws.imageView.showAfterChanged.connect(watch)
        keyPress(k.key, k.modifiers)
        wait(50)
        keyRelease(k.key, k.modifiers)
        target.triggered.disconnect(counter)
        ws.imageView.showAfterChanged.disconnect(watch)
        if (original)
            verify(shownOriginal, k.name + ": the original shows while held (" + what + ")")
        else
            compare(count, 1, k.name + " triggers " + what)
        // What the key started (a question, a box) is not this test's.
        if (dialog() !== null)
            ws.closeDialog()
        ws.dropFollowUps()
    }

    function checkMenuRow(row) {
        var names = quoted(row.what)
        verify(names.length >= 2, row.tag + ": names a menu and an item")
        var keys = keysOf(row.keys)
        var items = names.slice(1)
        verify(items.length === 1 || items.length === keys.length, row.tag + ": one item, or one per key")
        for (var i = 0; i < keys.length; ++i) {
            var item = namedMenuItem(names[0], items.length === 1 ? items[0] : items[i])
            verify(item !== null, row.tag + ": the menu bar has " + names[0] + " > " + items[i])
            verifyKeyTriggers(keys[i], item, names[0] + " > " + (items.length === 1 ? items[0] : items[i]))
        }
    }

    // Alt and a letter opens the menu named in the row's parentheses, in order.
    function checkMenuLetters(row) {
        var titles = row.what.substring(row.what.indexOf("(") + 1, row.what.indexOf(")")).split(", ")
        var keys = keysOf(row.keys)
        compare(titles.length, keys.length, row.tag + ": a menu per key")
        for (var i = 0; i < keys.length; ++i) {
            prepareShortcuts()
            activate()
            var menu = null
            for (var m = 0; m < ws.menu.menus.length; ++m) {
                if (itemText(ws.menu.menus[m]) === titles[i])
                    menu = ws.menu.menus[m]
            }
            verify(menu !== null, titles[i])
            keyClick(keys[i].key, keys[i].modifiers)
            tryVerify(function() { return menu.__popupVisible }, 3000, keys[i].name + " opens " + titles[i])
            tryCompare(menu, "__currentIndex", 0, 3000, titles[i] + ": its first item is highlighted")
            tryVerify(function() { return harness.popupHasKeyboard() }, 3000, titles[i] + " has the keyboard")
            closingKey(Qt.Key_Escape)
            tryVerify(function() { return !menu.__popupVisible }, 3000, titles[i] + " closes")
        }
    }

    function expandedPanel() {
        var settings = findChild(win, "mainSettings")
        settings.showPresetPanel = false
        settings.showBasicAdjustmentsSection = true
        settings.showGrainSection = true
        tryCompare(ws.rightPanel, "x", 0, 5000)
    }

    // The workspace's question before a preset is deleted, about a preset
    // of its own: Yes deletes the file, No keeps it. (Functions of this
    // test's engine are not handed to the workspace's.)
    function testBox() {
        prepareShortcuts()
        var store = ws.presetExplorer
        var meta = { "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": "", "presetVers": "1.0" }
        verify(store.savePreset("Keys Delete", "6-My Collection", TUtils.presetToString(effect.getPreset()),
                                JSON.stringify(meta)))
        var file = store.rootPath + "6-My Collection/Keys Delete.tpr"
        verify(harness.exists(file))
        activate()
        var control = findChild(ws.toolbar, "fitButton")
        control.forceActiveFocus(Qt.TabFocusReason)
        ws.presetPanel.nextPresetToDelete = file
        ws.actions.actionDeletePreset.trigger()
        var box = waitDialog("Delete Preset")
        return { box: box, control: control, file: file }
    }

    function boxCloses(t, answer, what) {
        tryVerify(function() { return dialog() === null }, 5000, what + " closes the box")
        tryVerify(function() { return harness.exists(t.file) === (answer === "no") }, 5000,
                  what + " answers " + answer)
        verifyKeyboardAt(t.control, what)
        ws.presetExplorer.deletePreset(t.file)
    }

    // The preset panel's collection folders in the chooser's order. The
    // workspace runs in an engine of its own: a `var` property of its items
    // (the chooser's model, its text function) holds a value of that engine,
    // which this engine must not keep or call (both engines' collectors then
    // free and mark each other's memory, and the program crashes later). Typed
    // properties and functions of its items are safe: the list view's model,
    // as any Qt property, comes over as the object it is.
    function collectionFolders() {
        var list = findChild(findChild(ws.presetPanel, "collectionChooser"), "list")
        var folders = []
        for (var i = 0; i < list.count; ++i)
            folders.push(list.model.get(i, "fileName"))
        return folders
    }

    // Two presets of the test's own in the user's collection, shown in the
    // preset panel with the keyboard on the first one's thumbnail.
    function presetsShown() {
        prepareShortcuts()
        var store = ws.presetExplorer
        var panel = ws.presetPanel
        var names = ["Keys One", "Keys Two"]
        var files = []
        for (var i = 0; i < names.length; ++i) {
            var saved = effect.getPreset()
            effect.temperature = 0.3 + 0.1 * i
            var data = TUtils.presetToString(effect.getPreset())
            effect.setPreset(saved)
            var meta = { "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": "", "presetVers": "1.0" }
            verify(store.savePreset(names[i], panel.userCollection, data, JSON.stringify(meta)))
            files.push(store.rootPath + panel.userCollection + "/" + names[i] + ".tpr")
        }
        effect.setParamsDirty({ "forExitingApp": false })
        findChild(win, "mainSettings").showPresetPanel = true
        tryCompare(panel, "x", 0, 5000)
        // The chooser's list, not the chooser's own model: see collectionFolders().
        var folders = collectionFolders()
        panel.collectionIndex = folders.indexOf(panel.userCollection)
        compare(panel.chosenCollection, panel.userCollection)
        var entries = []
        tryVerify(function() {
            entries = names.map(function(n) { return presetEntry(n) })
            return entries.every(function(e) { return e !== null && e.hasThumbnail })
        }, 60000, "both presets show their pictures")
        var thumbs = entries.map(function(e) { return findChild(e, "thumbArea") })
        // The keys meet an idle workspace: the preview of the settings put
        // back above has been made.
        waitIdle()
        activate()
        thumbs[0].forceActiveFocus(Qt.TabFocusReason)
        return { entries: entries, thumbs: thumbs, files: files }
    }

    function presetsGone(t) {
        for (var i = 0; i < t.files.length; ++i)
            ws.presetExplorer.deletePreset(t.files[i])
        tryCompare(ws.presetPanel, "presetCount", 0, 10000, "the presets leave the list")
    }

    // The rows that are not a menu's item: each checked by what it says.
    function specialChecks() {
        return {
            "Tab, Shift+Tab | the window": function() {
                prepareShortcuts()
                activate()
                var control = findChild(ws.toolbar, "fitButton")
                control.forceActiveFocus(Qt.TabFocusReason)
                var next = control.nextItemInFocusChain(true)
                verify(next !== control)
                keyClick(Qt.Key_Tab)
                compare(win.activeFocusItem, next, "Tab moves on")
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                compare(win.activeFocusItem, control, "Shift+Tab moves back")
            },
            "Space | a button": function() {
                prepareShortcuts()
                activate()
                var split = findChild(ws.toolbar, "splitButton")
                var action = ws.imageView.previewActions.actionSplit
                verify(!action.checked)
                split.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
                tryVerify(function() { return action.checked }, 2000, "Space presses Split")
                keyClick(Qt.Key_Space)
                tryVerify(function() { return !action.checked }, 2000, "and again")
            },
            "Left, Right | a switch": function() {
                prepareShortcuts()
                expandedPanel()
                activate()
                var sw = findChild(ws.rightPanel, "grainType")
                var before = effect.filmgrain_lumOnly
                sw.forceActiveFocus(Qt.TabFocusReason)
                keyClick(before ? Qt.Key_Right : Qt.Key_Left)
                tryVerify(function() { return effect.filmgrain_lumOnly !== before }, 2000, "the arrow chooses the other side")
                waitIdle()
                triggerWhenEnabled(ws.actions.actionUndo)
                tryVerify(function() { return effect.filmgrain_lumOnly === before }, 2000, "one undo step")
                waitIdle()
            },
            "Left, Right | a slider": function() { checkSliderSteps(Qt.NoModifier, 1) },
            "Shift+Left, Shift+Right | a slider": function() { checkSliderSteps(Qt.ShiftModifier, 10) },
            "Space | a drop-down list": function() {
                prepareShortcuts()
                findChild(win, "mainSettings").showPresetPanel = true
                tryCompare(ws.presetPanel, "x", 0, 5000)
                activate()
                var chosen = ws.presetPanel.chosenCollection
                var chooser = findChild(ws.presetPanel, "collectionChooser")
                var button = findChild(chooser, "button")
                var popup = findChild(chooser, "popup")
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
                tryVerify(function() { return popup.opened }, 3000, "Space opens the list")
                keyClick(Qt.Key_Escape)
                tryVerify(function() { return !popup.visible }, 3000, "Escape closes it")
                compare(ws.presetPanel.chosenCollection, chosen, "Escape chooses nothing")
            },
            "Escape | the workspace": function() {
                prepareShortcuts()
                activate()
                keyClick(Qt.Key_Escape)
                wait(100)
                verifyNoDialog()
                compare(anyMenuOpen(), "")
                compare(harness.quitRequests, 0)
                verify(ws.imageOpen)
            },
            "Ctrl+0 | the window": function() {
                prepareShortcuts()
                activate()
                var view = ws.imageView
                verify(!view.sameZoom(view.zoom, view.fitZoom), "not fitted yet")
                keyClick(Qt.Key_0, Qt.ControlModifier)
                tryVerify(function() { return view.sameZoom(view.zoom, view.fitZoom) }, 5000, "the image fits the view")
                waitIdle()
            },
            "Up, Down | a menu": function() {
                prepareShortcuts()
                activate()
                var menu = menuNamed("fileMenu")
                keyClick(Qt.Key_F, Qt.AltModifier)
                tryCompare(menu, "__currentIndex", 0, 3000)
                tryVerify(function() { return harness.popupHasKeyboard() }, 3000)
                keyClick(Qt.Key_Down)
                compare(menu.__currentIndex, 1, "Down")
                keyClick(Qt.Key_Up)
                compare(menu.__currentIndex, 0, "Up")
                closingKey(Qt.Key_Escape)
                tryVerify(function() { return !menu.__popupVisible }, 3000)
            },
            "Return | a menu": function() {
                prepareShortcuts()
                activate()
                var control = findChild(ws.toolbar, "fitButton")
                control.forceActiveFocus(Qt.TabFocusReason)
                var menu = menuNamed("viewMenu")
                var zoomIn = ws.imageView.previewActions.actionZoomIn
                var count = 0
                var counter = function() { ++count }
                zoomIn.triggered.connect(counter)
                keyClick(Qt.Key_V, Qt.AltModifier)
                tryCompare(menu, "__currentIndex", 0, 3000)
                tryVerify(function() { return harness.popupHasKeyboard() }, 3000)
                closingKey(Qt.Key_Return)
                tryVerify(function() { return !menu.__popupVisible }, 3000)
                zoomIn.triggered.disconnect(counter)
                compare(count, 1, "Return chooses the highlighted item (Zoom In)")
                waitIdle()
                verifyKeyboardAt(control, "Return in a menu")
            },
            "Escape | a menu": function() {
                prepareShortcuts()
                activate()
                var control = findChild(ws.toolbar, "fitButton")
                control.forceActiveFocus(Qt.TabFocusReason)
                var menu = menuNamed("helpMenu")
                keyClick(Qt.Key_H, Qt.AltModifier)
                tryVerify(function() { return harness.popupHasKeyboard() }, 3000)
                closingKey(Qt.Key_Escape)
                tryVerify(function() { return !menu.__popupVisible }, 3000)
                verifyKeyboardAt(control, "Escape in a menu")
            },
            "Return | a box": function() {
                var t = testBox()
                var yes = findChild(t.box, "yesButton")
                tryVerify(function() { return win.activeFocusItem === yes }, 3000, "the default button has the focus")
                verify(findChild(yes, "focusRing").visible, "its ring shows")
                keyClick(Qt.Key_Return)
                boxCloses(t, "yes", "Return")
            },
            "Escape | a box": function() {
                var t = testBox()
                keyClick(Qt.Key_Escape)
                boxCloses(t, "no", "Escape")
            },
            "Tab, Shift+Tab | a box": function() {
                var t = testBox()
                var yes = findChild(t.box, "yesButton"), no = findChild(t.box, "noButton")
                tryVerify(function() { return win.activeFocusItem === yes }, 3000)
                keyClick(Qt.Key_Tab)
                compare(win.activeFocusItem, no, "Tab")
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                compare(win.activeFocusItem, yes, "Shift+Tab")
                for (var i = 0; i < 4; ++i) {
                    keyClick(Qt.Key_Tab)
                    verify(t.box.holds(win.activeFocusItem), "Tab " + (i + 1) + " stays in the box")
                }
                keyClick(Qt.Key_Escape)
                boxCloses(t, "no", "Escape after Tab")
            },
            "Space | a box": function() {
                var t = testBox()
                tryVerify(function() { return win.activeFocusItem === findChild(t.box, "yesButton") }, 3000)
                keyClick(Qt.Key_Tab)
                keyClick(Qt.Key_Space)
                boxCloses(t, "no", "Space on No")
            },
            "Up, Down | a value box": function() { checkBoxSteps(Qt.NoModifier, 1) },
            "Shift+Up, Shift+Down | a value box": function() { checkBoxSteps(Qt.ShiftModifier, 10) },
            "Return, Enter | a value box": function() {
                prepareShortcuts()
                expandedPanel()
                activate()
                var box = findChild(findChild(ws.rightPanel, "brightness"), "valueBox")
                var before = effect.brightness
                var typed = [[Qt.Key_Return, "0,5", 0.5], [Qt.Key_Enter, "0.25", 0.25]]
                for (var i = 0; i < typed.length; ++i) {
                    box.forceActiveFocus(Qt.TabFocusReason)
                    box.selectAll()
                    for (var c = 0; c < typed[i][1].length; ++c)
                        keyClick(typed[i][1][c])
                    keyClick(typed[i][0])
                    tryVerify(function() { return Math.abs(effect.brightness - typed[i][2]) < 1e-6 }, 3000,
                              typed[i][1] + " is taken, not " + effect.brightness)
                    waitIdle()
                }
                for (var u = 0; u < typed.length; ++u) {
                    triggerWhenEnabled(ws.actions.actionUndo)
                    waitIdle()
                }
                tryVerify(function() { return Math.abs(effect.brightness - before) < 1e-6 }, 3000)
            },
            "Up, Down, Left, Right | a preset": function() {
                var t = presetsShown()
                var steps = [[Qt.Key_Down, 1], [Qt.Key_Up, 0], [Qt.Key_Right, 1], [Qt.Key_Left, 0]]
                for (var i = 0; i < steps.length; ++i) {
                    keyClick(steps[i][0])
                    compare(win.activeFocusItem, t.thumbs[steps[i][1]], "key " + i)
                }
                presetsGone(t)
            },
            "Space, Return | a preset": function() {
                var keys = [Qt.Key_Space, Qt.Key_Return]
                for (var k = 0; k < keys.length; ++k) {
                    var t = presetsShown()
                    var first = t.entries[0]
                    keyClick(keys[k])
                    tryVerify(function() { return first.isCurrent }, 3000, "the key applies the first preset")
                    fuzzyCompare(effect.temperature, 0.3, 1e-4)
                    waitIdle()
                    keyClick(keys[k])
                    tryCompare(findChild(win, "mainSettings"), "showPresetPanel", false, 3000,
                               "again, the controls show")
                    waitIdle()
                    presetsGone(t)
                }
            },
            "Return, Escape | the product tour": function() {
                var keys = [Qt.Key_Return, Qt.Key_Escape]
                for (var i = 0; i < keys.length; ++i) {
                    prepareShortcuts()
                    activate()
                    ws.showProductTour()
                    tryVerify(function() { return dialog() !== null && dialog().objectName === "TEProductTour"
                                           && dialog().opacity === 1 }, 5000, "the tour shows")
                    keyClick(keys[i])
                    tryVerify(function() { return dialog() === null }, 5000, "the key closes the tour")
                }
            },
            "Left, Right | the product tour": function() {
                prepareShortcuts()
                activate()
                ws.showProductTour()
                tryVerify(function() { return dialog() !== null && dialog().objectName === "TEProductTour"
                                       && dialog().opacity === 1 }, 5000, "the tour shows")
                var tour = dialog()
                compare(tour.currentSlide, 1)
                keyClick(Qt.Key_Right)
                compare(tour.currentSlide, 2, "Right turns to the next slide")
                keyClick(Qt.Key_Left)
                compare(tour.currentSlide, 1, "Left turns back")
                keyClick(Qt.Key_Escape)
                tryVerify(function() { return dialog() === null }, 5000)
            }
        }
    }

    // The same steps in Exposure's value box, by Up and Down.
    function checkBoxSteps(modifiers, steps) {
        prepareShortcuts()
        expandedPanel()
        activate()
        var exposure = findChild(ws.rightPanel, "brightness")
        var step = findChild(exposure, "slider").stepSize * steps
        var box = findChild(exposure, "valueBox")
        var before = effect.brightness
        box.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Up, modifiers)
        tryVerify(function() { return Math.abs(effect.brightness - (before + step)) < 1e-6 }, 3000,
                  "Up steps Exposure by " + step + " from " + before + ", not to " + effect.brightness)
        waitIdle()
        keyClick(Qt.Key_Down, modifiers)
        tryVerify(function() { return Math.abs(effect.brightness - before) < 1e-6 }, 3000, "Down steps back")
        waitIdle()
        triggerWhenEnabled(ws.actions.actionUndo)
        tryVerify(function() { return Math.abs(effect.brightness - (before + step)) < 1e-6 }, 3000,
                  "each press is an undo step of its own")
        waitIdle()
        triggerWhenEnabled(ws.actions.actionUndo)
        tryVerify(function() { return Math.abs(effect.brightness - before) < 1e-6 }, 3000)
        waitIdle()
    }

    function checkSliderSteps(modifiers, steps) {
        prepareShortcuts()
        expandedPanel()
        activate()
        var slider = findChild(findChild(ws.rightPanel, "brightness"), "slider")
        var step = slider.stepSize * steps
        var before = effect.brightness
        var undoBefore = effect.canUndo
        slider.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Right, modifiers)
        tryVerify(function() { return Math.abs(effect.brightness - (before + step)) < 1e-6 }, 3000,
                  "Right steps Exposure by " + step + " from " + before + ", not to " + effect.brightness)
        waitIdle()
        keyClick(Qt.Key_Left, modifiers)
        tryVerify(function() { return Math.abs(effect.brightness - before) < 1e-6 }, 3000, "Left steps back")
        waitIdle()
        triggerWhenEnabled(ws.actions.actionUndo)
        tryVerify(function() { return Math.abs(effect.brightness - (before + step)) < 1e-6 }, 3000,
                  "each press is an undo step of its own")
        waitIdle()
        triggerWhenEnabled(ws.actions.actionUndo)
        tryVerify(function() { return Math.abs(effect.brightness - before) < 1e-6 }, 3000)
        waitIdle()
    }

    // Every row of the README's keyboard table is pressed and does what it says.
    function test_19d_theReadmeKeyboardTableHolds_data() {
        return readmeKeyRows()
    }

    function test_19d_theReadmeKeyboardTableHolds(row) {
        var special = specialChecks()
        if (special[row.tag] !== undefined)
            special[row.tag]()
        else if (row.keys.indexOf("Alt+") === 0)
            checkMenuLetters(row)
        else if (row.what.indexOf("\" > \"") > 0)
            checkMenuRow(row)
        else
            fail("no check for the README's row \"" + row.tag + "\"")
    }

    // The table leaves out no key of the program: every menu item with a
    // shortcut and every other key the test knows has its row.
    function test_19e_theReadmeKeyboardTableIsWhole() {
        var rows = readmeKeyRows()
        var tags = rows.map(function(r) { return r.tag })
        var missing = []
        for (var tag in specialChecks()) {
            if (tags.indexOf(tag) < 0)
                missing.push(tag)
        }
        if (!rows.some(function(r) { return r.where === "a preset" }))
            missing.push("the preset rows")
        var menus = ws.menu.menus
        for (var i = 0; i < menus.length; ++i) {
            for (var j = 0; j < menus[i].items.length; ++j) {
                var item = menus[i].items[j]
                if (item.type !== MenuItemType.Item || !item.shortcut)
                    continue
                var named = "\"" + itemText(menus[i]) + "\" > "
                var name = "\"" + itemText(item) + "\""
                var found = rows.some(function(r) { return r.what.indexOf(named) >= 0 && r.what.indexOf(name) >= 0 })
                if (!found)
                    missing.push(itemText(menus[i]) + " > " + itemText(item) + " (" + item.shortcut + ")")
            }
            var letter = "Alt+" + itemText(menus[i]).charAt(0)
            if (!rows.some(function(r) { return r.keys.split(", ").indexOf(letter) >= 0 }))
                missing.push(letter)
        }
        compare(missing.join("; "), "", "keys the README's table lacks")
    }

    function test_20_theClosedWindowAsksAndExitEnds() {
        effect.setParamsDirty({ "forExitingApp": false })
        openRecent(harness.copyPhoto("rocket.jpg"))
        waitForImage("rocket.jpg")
        changeSomething(0.2)
        win.close()
        waitDialog("Image Not Saved")
        verify(win.visible, "the window stays")
        answer("no")
        tryVerify(function() { return harness.quitRequests > 0 }, 10000, "the program ends")
    }
}
