import QtQuick 2.12
import QtTest 1.2
import "../common"
import "../common/UsageRecords.js" as Usage

// The stand-alone program's preferences, information dialogs and file-logging
// switch as the menu opens them, and the usage events that reach the
// statistics endpoint (a recorder of the run on 127.0.0.1).
UsageCase {
    name: "StandaloneInfo"

    SignalSpy {
        id: saveAsClicks
        signalName: "clicked"
    }

    // What the Save As dialog hands the workspace after its save().
    QtObject {
        id: saveChoices
        property string saveFilePath: ""
        property string openFilePath: ""
        property int imageQuality: 90
        property int compression: 0
        property int bitDepth: 16
        property int colorSpace: 0
        property bool replacesReadOnly: false
    }

    function initTestCase() {
        waitForUsageWorkspace()
        if (!ws.imageOpen)
            openRecent(harness.copyPhoto("coffee.png"))
        tryVerify(function() { return ws.imageOpen }, 30000, "an image is open")
        waitIdle()
    }

    function cleanup() {
        resetWorkspace()
        harness.setUsageEndpoint(true)
        settings.enableAnonDataCollection = true
    }

    function menuItem(name) {
        var item = harness.find(ws.menu, name)
        verify(item !== null, "menu item " + name)
        return item
    }

    // The dialog whose root has this object name, once it has faded in.
    function waitDialogNamed(objectName) {
        tryVerify(function() { return dialog() !== null && dialog().objectName === objectName && dialog().opacity === 1 },
                  10000, objectName + " shows")
        return dialog()
    }

    function waitLoaderCleared(what) {
        tryVerify(function() { return dialog() === null }, 5000, what + " leaves the loader")
        compare(ws.dialogLoader.status, Loader.Null)
    }

    function openPreferences() {
        activate()
        menuItem("preferencesItem").trigger()
        return waitDialogNamed("PreferencesDialog")
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // A change the user can undo: the opacity slider moved and let go.
    function undoableChange(value) {
        var slider = findChild(ws, "opacitySlider")
        slider.updateValue(value)
        slider.undoPoint()
        waitIdle()
        verify(ws.actions.actionUndo.enabled, "the change can be undone")
    }

    // The panel's height follows its content with an animation.
    function waitPanelFitsContent(d) {
        var box = findChild(d, "dialogBox")
        var closeButton = findChild(d, "closeButton")
        // 20 pixels of margin below the Close button, as above the title.
        tryVerify(function() { return box.height === closeButton.mapToItem(box, 0, closeButton.height).y + 20 }, 2000,
                  "the panel fits its content")
    }

    function storedSetting(key) {
        return harness.storedSetting("appMain/" + key)
    }

    function test_01_preferencesShowAndStoreTheSettings() {
        settings.saveSuffix = "-lumetra"
        var d = openPreferences()
        compare(findChild(d, "dialogTitle").text, "Preferences")
        compare(findChild(d, "subheading").text, "Application")
        compare(findChild(d, "dialogBox").width, 450)
        verify(findChild(d, "closeButton").activeFocus, "Close has the focus")
        var anon = findChild(d, "anonDataToggle")
        var tour = findChild(d, "productTourToggle")
        compare(anon.value, 0, "usage data allowed shows Yes")
        compare(tour.value, 1, "no tour at start shows No")
        compare(findChild(d, "suffixField").text, "-lumetra")
        grabShowing("preferences", d.dialogBox)

        // Each switch stores its setting where the next start reads it.
        var rows = [
            [anon, 1, "enableAnonDataCollection", false],
            [anon, 0, "enableAnonDataCollection", true],
            [tour, 0, "showProductTourOnStartup", true],
            [tour, 1, "showProductTourOnStartup", false]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var sw = findChild(rows[i][0], "switch")
            mouseClick(sw, rows[i][1] === 0 ? sw.width / 4 : sw.width * 3 / 4, sw.height / 2)
            tryCompare(rows[i][0], "value", rows[i][1], 2000, "row " + i)
            compare(settings[rows[i][2]], rows[i][3], rows[i][2])
            tryVerify(function() { return storedSetting(rows[i][2]) === rows[i][3] }, 5000, "stored " + rows[i][2])
        }

        // The "?" opens the explanation under the rows and closes it again.
        var help = findChild(d, "helpArea")
        compare(help.height, 0)
        mouseClick(findChild(d, "helpButton"))
        tryCompare(help, "height", 150, 2000)
        verify(findChild(d, "helpText").text.indexOf("Personal data such as image files or file names are never collected or sent.") > 0)
        waitPanelFitsContent(d)
        grabShowing("preferences_help", findChild(d, "helpText"))
        // From the keyboard too: Tab reaches the "?" and Space presses it,
        // although the program's menu has a Space shortcut.
        var helpButton = findChild(d, "helpButton")
        for (var t = 0; t < 10 && !helpButton.activeFocus; ++t)
            keyClick(Qt.Key_Tab)
        verify(helpButton.activeFocus, "Tab reaches the \"?\"")
        keyClick(Qt.Key_Space)
        tryCompare(help, "height", 0, 2000)
        waitPanelFitsContent(d)

        // "Presets" opens the preset folder in the file manager.
        var opened = harness.openedUrls.length
        mouseClick(findChild(d, "presetsButton"))
        compare(harness.openedUrls.length, opened + 1)
        verify(/\/Presets\/?$/.test(harness.openedUrls[opened]), harness.openedUrls[opened])

        mouseClick(findChild(d, "closeButton"))
        waitLoaderCleared("the preferences")
    }

    function test_02_theSuffixIsStoredAtEveryEdit() {
        settings.saveSuffix = "-lumetra"
        var d = openPreferences()
        var field = findChild(d, "suffixField")
        var seen = []
        var record = function() { seen.push(settings.saveSuffix) }
        settings.saveSuffixChanged.connect(record)
        mouseClick(field)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Backspace)
        typeText("-x")
        // Characters that no file name may hold are refused as typed.
        typeText(":?<>\"/\\|*")
        typeText("y")
        settings.saveSuffixChanged.disconnect(record)
        compare(seen, ["", "-", "-x", "-xy"], "each text is stored, the empty one included")
        compare(field.text, "-xy")
        tryVerify(function() { return storedSetting("saveSuffix") === "-xy" }, 5000, "stored where the next start reads it")

        // Return anywhere in the dialog closes it; an empty suffix stays empty.
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Delete)
        compare(settings.saveSuffix, "")
        keyClick(Qt.Key_Return)
        waitLoaderCleared("the preferences")
        compare(settings.saveSuffix, "")
        tryVerify(function() { return storedSetting("saveSuffix") === "" }, 5000, "the empty suffix is stored")
        settings.saveSuffix = "-lumetra"
    }

    // Every information dialog comes through the loader and leaves it empty
    // when it closes; each is photographed over the workspace.
    function test_03_informationDialogsClearTheLoader() {
        var rows = [
            // menu signal, dialog, screenshot
            ["openAboutDialog", "TAboutDialogNew", "about"],
            ["openGraphicsInformation", "TGraphicsInfoDialogNew", "graphics_information"],
            ["showProductTour", "TEProductTour", "product_tour"],
            ["showPreferencesDialog", "PreferencesDialog", "preferences_closed"]
        ]
        for (var i = 0; i < rows.length; ++i) {
            ws.menu[rows[i][0]]()
            var d = waitDialogNamed(rows[i][1])
            grabShowing(rows[i][2], d.dialogBox !== undefined ? d.dialogBox : d)
            mouseClick(findChild(d, "closeButton"))
            waitLoaderCleared(rows[i][1])
        }
        // The product tour's own inputs.
        ws.menu.showProductTour()
        var t = waitDialogNamed("TEProductTour")
        compare(t.numberOfSlides, 4)
        compare(t.slidePath, "qrc:/Icons/Product Tour - ")
        compare(t.slideHeight, 650)
        compare(t.slideRatio, 1.231)
        compare(findChild(t, "slideImage").status, Image.Ready)
        keyClick(Qt.Key_Return)
        waitLoaderCleared("the product tour")
    }

    // Asked from the menu, the check says why it cannot run: no update
    // server is set for this run. The box is a window of its own: once it
    // closes, the keyboard is the main window's again, at the control that
    // had it.
    function test_04_softwareUpdatesAskTheUpdateChecker() {
        activate()
        var control = findChild(ws.toolbar, "splitButton")
        control.forceActiveFocus(Qt.TabFocusReason)
        compare(win.activeFocusItem, control)
        harness.clearLog()
        harness.answerMessageBox()
        ws.menu.checkForSoftwareUpdates()
        tryVerify(function() { return harness.logLinesWith("VmUpdateChecker::checkForUpdate()").length > 0 }, 5000,
                  "the update checker runs")
        tryVerify(function() { return harness.messageBox().text !== undefined }, 10000, "a box says why")
        compare(harness.messageBox().text, "Updates Not Available")
        compare(harness.messageBox().informativeText, "No update server is set.")
        verifyNoDialog()
        tryVerify(function() { return win.active }, 5000, "the main window has the keyboard again")
        compare(win.activeFocusItem, control, "the control that had the keyboard has it again")
        // A key reaches it: Tab goes on from it.
        keyClick(Qt.Key_Tab)
        compare(win.activeFocusItem, control.nextItemInFocusChain(true), "Tab goes on from the control")
    }

    // Two times File Logging: the first enables logging, the second disables
    // it; Cancel changes nothing. The menu's text follows the setting.
    function test_05_fileLoggingTwiceEnablesThenDisables() {
        var item = menuItem("fileLoggingItem")
        compare(settings.fileLoggingEnabled, false)
        compare(item.text, "File Logging: Off")
        verify(!harness.fileLoggingActive())

        item.trigger()
        var d = waitDialog("File Logging")
        compare(d.icon, "information")
        verify(d.showOverlay)
        compare(findChild(d, "messageText").text,
                "Clicking OK will enable additional logging of application activity that is saved to your computer for support and development purposes. Personal information is never collected, and data will not be sent to Velmora Labs until you send it.")
        verify(findChild(d, "okButton").visible && findChild(d, "cancelButton").visible)
        grabShowing("file_logging_ask", findChild(d, "messageText"))
        answer("cancel")
        verifyNoDialog()
        compare(settings.fileLoggingEnabled, false)
        verify(!harness.fileLoggingActive())

        item.trigger()
        waitDialog("File Logging")
        answer("ok")
        d = waitDialog("File Logging: On")
        compare(findChild(d, "messageText").text, "Application activity logging has been successfully enabled.")
        verify(!findChild(d, "cancelButton").visible)
        grabShowing("file_logging_on", findChild(d, "messageText"))
        answer("ok")
        verifyNoDialog()
        verify(harness.fileLoggingActive(), "logging writes its files")
        compare(settings.fileLoggingEnabled, true)
        compare(item.text, "File Logging: On")
        tryVerify(function() { return storedSetting("fileLoggingEnabled") === true }, 5000)

        item.trigger()
        d = waitDialog("File Logging: Off")
        compare(findChild(d, "messageText").text, "Application activity logging has been successfully disabled.")
        verify(findChild(d, "okButton").visible && !findChild(d, "cancelButton").visible)
        grabShowing("file_logging_off", findChild(d, "messageText"))
        answer("ok")
        verifyNoDialog()
        verify(!harness.fileLoggingActive(), "logging stopped")
        compare(settings.fileLoggingEnabled, false)
        compare(item.text, "File Logging: Off")
    }

    // What each event of the stand-alone workspace carries.
    function test_06_usageEventsOfOpenUndoRedoAndSaveAs() {
        // A machine that reports 16 GB of memory.
        var server = win.tNodeProcServer
        var info = server.gpuInfo
        var changed = {}
        for (var k in info)
            changed[k] = info[k]
        changed["T_CPU_RAM"] = 16777216
        server.setGpuInfo(changed)

        var from = harness.usageRecordCount()
        var beach = harness.convertPhoto("chelsea.png", "beach.tif")
        verify(beach !== "")
        openRecent(beach)
        waitForImage("beach.tif")
        var events = waitEvents(from, 1)
        server.setGpuInfo(info)
        checkEvent(events[0], "openImage", { "systemInfo": events[0].data.systemInfo, "imageInfo": "{\"imageType\":\"TIF\"}" })
        var system = JSON.parse(events[0].data.systemInfo)
        compare(system, { "os": info["T_systemOS"], "graphicsHardware": info["GL_RENDERER"],
                          "openGLDriver": info["GL_VERSION"], "cpuRAM": 16384,
                          "videoRAM": Math.floor(info["T_glvramTotalKB"] / 1024),
                          "previewLimit": info["T_glMaxTextureSize"] })
        verify(String(system.os).length > 0 && String(system.graphicsHardware).length > 0)

        // Undo and redo carry nothing of their own.
        undoableChange(0.4)
        from = harness.usageRecordCount()
        triggerWhenEnabled(ws.actions.actionUndo)
        checkEvent(waitEvents(from, 1)[0], "undo", {})
        waitIdle()
        verify(ws.actions.actionRedo.enabled)
        from = harness.usageRecordCount()
        triggerWhenEnabled(ws.actions.actionRedo)
        checkEvent(waitEvents(from, 1)[0], "redo", {})
        waitIdle()

        // Save As: the options of the saved format, the others empty.
        var folder = beach.substring(0, beach.lastIndexOf("/") + 1)
        var rows = [
            // name, quality, compression, bit depth, colour space, expected saveAsSettings
            ["beach-lumetra.png", 20, 0, 16, 1,
             { "imageType": "PNG", "qualityJPEGPNG": 20, "compressionTIFF": "", "bitDepthTIFF": "", "colorProfile": "sRGB" }],
            ["beach-lumetra.tif", 90, 2, 8, 2,
             { "imageType": "TIF", "qualityJPEGPNG": "", "compressionTIFF": "Zip", "bitDepthTIFF": 8, "colorProfile": "Adobe RGB" }],
            ["beach-lumetra.jpeg", 90, 0, 16, 0,
             { "imageType": "JPEG", "qualityJPEGPNG": 90, "compressionTIFF": "", "bitDepthTIFF": "", "colorProfile": "ProPhoto RGB" }],
            ["beach-lumetra.tiff", 0, 1, 16, 4,
             { "imageType": "TIFF", "qualityJPEGPNG": "", "compressionTIFF": "LZW", "bitDepthTIFF": 16, "colorProfile": "Wide-gamut RGB" }]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i]
            from = harness.usageRecordCount()
            saveChoices.saveFilePath = folder + r[0]
            saveChoices.openFilePath = folder
            saveChoices.imageQuality = r[1]
            saveChoices.compression = r[2]
            saveChoices.bitDepth = r[3]
            saveChoices.colorSpace = r[4]
            ws.saveAs(saveChoices)
            var saved = waitEvents(from, 1)[0]
            checkEvent(saved, "saveAs", { "saveAsSettings": saved.data.saveAsSettings })
            compare(typeof saved.data.saveAsSettings, "string", "saveAsSettings is a JSON text")
            compare(JSON.parse(saved.data.saveAsSettings), r[5], r[0])
            tryVerify(function() { return harness.exists(folder + r[0]) }, 60000, r[0] + " is written")
            waitIdle()
            verifyNoDialog()
        }
    }

    // The window as the user sees it, menu bar included.
    function windowRoot() {
        var item = ws
        while (item.parent)
            item = item.parent
        return item
    }

    // An item's rectangle in window coordinates.
    function windowRect(item) {
        var p = item.mapToItem(windowRoot(), 0, 0)
        return Qt.rect(Math.round(p.x), Math.round(p.y), Math.round(item.width), Math.round(item.height))
    }

    // A grid of about 3000 points over a region; thin ones (the menu bar) are
    // sampled densely enough to meet their text.
    function samplePoints(rect) {
        var step = Math.max(2, Math.floor(Math.sqrt(rect.width * rect.height / 3000)))
        var points = []
        for (var y = rect.y + 1; y < rect.y + rect.height; y += step) {
            for (var x = rect.x + 1; x < rect.x + rect.width; x += step)
                points.push(Qt.point(x, y))
        }
        return points
    }

    // How far the points' pixels outside `hole` (the dialog's own panel) stand
    // from the shade's colour, summed.
    function distanceFromShade(shot, points, hole, shade) {
        var sum = 0
        for (var i = 0; i < points.length; ++i) {
            var p = points[i]
            if (p.x >= hole.x && p.x < hole.x + hole.width && p.y >= hole.y && p.y < hole.y + hole.height)
                continue
            var c = shot.pixel(p.x, p.y)
            sum += Math.abs(c.r - shade.r) + Math.abs(c.g - shade.g) + Math.abs(c.b - shade.b)
        }
        return sum
    }

    // Every dialog dims the whole window, menu bar, tool bar, photo, panel and
    // the Opacity/Save As block alike, and a click on what lies under the
    // shade reaches nothing.
    function test_08_everyDialogDimsAndBlocksTheWholeWindow() {
        activate()
        waitIdle()
        var root = windowRoot()
        var regions = [
            ["menu bar", ws.menu.__contentItem],
            ["tool bar", findChild(ws, "mainToolbar")],
            ["photo", findChild(ws, "imageView")],
            ["panel", findChild(ws, "rightColumn")],
            ["Opacity and Save As", findChild(ws, "bottomPanel")]
        ]
        var clear = grabImage(root)
        var rows = [
            // dialog, how it opens, the name of its panel
            ["message", function() { menuItem("fileLoggingItem").trigger() }, "dialogBox"],
            ["preferences", function() { ws.menu.showPreferencesDialog() }, "dialogBox"],
            ["about", function() { ws.menu.openAboutDialog() }, "dialogBox"],
            ["graphics information", function() { ws.menu.openGraphicsInformation() }, "dialogBox"],
            ["product tour", function() { ws.menu.showProductTour() }, "dialogBox"],
            ["save preset", function() { ws.actions.actionAddPreset.trigger() }, "dialogBox"],
            ["add collection", function() { ws.actions.actionAddCollection.trigger() }, "dialogBox"],
            ["save as", function() { ws.showSaveAsDialog() }, "saveAsPanel"],
            ["overwrite", function() { ws.showOverwriteQuestion() }, "overwritePanel"]
        ]
        var saveAsButton = findChild(ws, "rightButton")
        saveAsClicks.target = saveAsButton
        saveAsClicks.clear()
        var file = ws.menu.menus[0]
        for (var i = 0; i < rows.length; ++i) {
            var what = rows[i][0]
            rows[i][1]()
            tryVerify(function() { return dialog() !== null && dialog().opacity === 1 }, 10000, what + " shows")
            var d = dialog()
            var overlay = findChild(d, "overlay")
            verify(overlay !== null, what + " has a shade")
            var hole = windowRect(findChild(d, rows[i][2]))
            // The window grab renders the scene as it stands.
            var shot = grabImage(root)
            grabShowing("dimmed-" + what.replace(/ /g, "_"), findChild(d, rows[i][2]))
            for (var r = 0; r < regions.length; ++r) {
                var points = samplePoints(windowRect(regions[r][1]))
                var before = distanceFromShade(clear, points, hole, overlay.color)
                var after = distanceFromShade(shot, points, hole, overlay.color)
                verify(before > 0, regions[r][0] + " shows something to dim")
                // A shade of opacity a brings every pixel a of the way to its colour.
                verify(after <= before * (1 - overlay.opacity / 2),
                       what + " dims the " + regions[r][0] + ": " + Math.round(after) + " of " + Math.round(before))
            }

            mouseClick(saveAsButton)
            mouseClick(ws.menu.__contentItem, 20, ws.menu.__contentItem.height / 2)
            // No state says that a menu will not open: the wait outlasts the menu
            // bar's popup and three of the dialog's 100 ms fades.
            wait(300)
            compare(saveAsClicks.count, 0, what + ": Save As under the shade")
            verify(!file.__popupVisible, what + ": the File menu under the shade")
            verify(dialog() === d, what + " stays")
            ws.closeDialog()
            tryVerify(function() { return dialog() === null }, 5000, what + " closes")
        }
    }

    // A button's tool tip lies inside the window, also for the Reset button at
    // the window's right edge, whose tip would reach past it.
    function test_09_toolTipsStayInsideTheWindow() {
        activate()
        var showPresets = settings.showPresetPanel
        settings.showPresetPanel = false
        var panel = findChild(ws, "rightPanel")
        tryCompare(panel, "x", 0, 3000, "the adjustment panel slides in")
        var rows = [
            // button, where the pointer rests on it (share of its width)
            ["resetButton", 0.9],
            ["presetsButton", 0.5]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var button = findChild(ws, rows[i][0])
            verify(button !== null && button.tooltip !== "", rows[i][0] + " has a tool tip")
            tryVerify(function() { return button.visible && button.enabled }, 5000, rows[i][0] + " can be used")
            mouseMove(win.contentItem, 1, 1)
            tryVerify(function() { return harness.toolTipGeometry().width === 0 }, 5000, "no tip before " + rows[i][0])
            mouseMove(button, button.width * rows[i][1], button.height / 2)
            tryVerify(function() { return harness.toolTipGeometry().width > 0 }, 5000, rows[i][0] + "'s tip shows")
            var tip = harness.toolTipGeometry()
            verify(tip.x >= win.x && tip.y >= win.y && tip.x + tip.width <= win.x + win.width
                   && tip.y + tip.height <= win.y + win.height,
                   rows[i][0] + "'s tip " + JSON.stringify(tip) + " inside the window " + [win.x, win.y, win.width, win.height])
        }
        mouseMove(win.contentItem, 1, 1)
        settings.showPresetPanel = showPresets
    }

    // A click that brings the adjustment panel under the resting pointer
    // shows no tip for the control now under it (Reset, whose tip would
    // cover the Add, Undo and Redo labels): a tip waits for the pointer to move.
    function test_09b_noTipForAControlThatCameUnderTheRestingPointer() {
        activate()
        var showPresets = settings.showPresetPanel
        settings.showPresetPanel = true
        tryCompare(ws.presetPanel, "x", 0, 3000, "the preset panel slides in")
        var controls = findChild(ws.presetPanel, "controlsButton")
        var reset = findChild(ws.rightPanel, "resetButton")
        // Where Reset will lie once the adjustment panel has slid in, inside "Controls".
        var at = reset.mapToItem(ws.rightPanel, reset.width / 2, reset.height / 2)
        var inControls = controls.mapFromItem(ws.presetPanel, at.x, at.y)
        verify(controls.contains(inControls), "the pointer rests on \"Controls\" where Reset comes")
        mouseMove(ws.presetPanel, at.x, at.y)
        mouseClick(ws.presetPanel, at.x, at.y)
        tryCompare(ws.rightPanel, "x", 0, 3000, "the adjustment panel slides in")
        tryVerify(function() { return reset.hovered }, 3000, "Reset lies under the pointer")
        // A tip would come a second after the pointer came to rest on Reset.
        for (var i = 0; i < 25; ++i) {
            wait(100)
            compare(harness.toolTipGeometry().width, 0, "no tip shows before the pointer moves")
        }
        // Pointed at anew, Reset shows its tip.
        mouseMove(win.contentItem, 1, 1)
        mouseMove(reset, reset.width / 2 + 3, reset.height / 2)
        tryVerify(function() { return harness.toolTipGeometry().width > 0 }, 5000, "pointed at, Reset's tip shows")
        mouseMove(win.contentItem, 1, 1)
        settings.showPresetPanel = showPresets
    }

    // Opted out, or without an endpoint, nothing reaches the service; the
    // record after opting in again shows the endpoint was listening.
    function test_07_optedOutOrUnconfiguredPostsNothing() {
        undoableChange(0.3)
        var from = harness.usageRecordCount()

        var d = openPreferences()
        var sw = findChild(findChild(d, "anonDataToggle"), "switch")
        mouseClick(sw, sw.width * 3 / 4, sw.height / 2)
        compare(settings.enableAnonDataCollection, false)
        mouseClick(findChild(d, "closeButton"))
        waitLoaderCleared("the preferences")
        verify(ws.actions.actionUndo.enabled)
        triggerWhenEnabled(ws.actions.actionUndo)
        waitIdle()

        settings.enableAnonDataCollection = true
        harness.setUsageEndpoint(false)
        verify(ws.actions.actionRedo.enabled)
        triggerWhenEnabled(ws.actions.actionRedo)
        waitIdle()
        effect.setParamsDirty({ "forExitingApp": false })
        openRecent(harness.copyPhoto("astronaut.png"))
        waitForImage("astronaut.png")

        harness.setUsageEndpoint(true)
        undoableChange(0.6)
        triggerWhenEnabled(ws.actions.actionUndo)
        var events = waitEvents(from, 1)
        // No state says that no request is on its way to the local endpoint: a
        // second event, sent together with the first one, arrives well within this.
        wait(500)
        events = Usage.eventsSince(harness.usageRecords(), from)
        compare(events.length, 1, "only the event after opting in arrives: " + JSON.stringify(events.map(function(e) { return e.name })))
        compare(events[0].name, "undo")
    }

    // The preferences stay until Close, Return or Escape: a click on the
    // shade beside the panel leaves them open with Close focused.
    function test_10_onlyCloseReturnOrEscapeClosesThePreferences() {
        var d = openPreferences()
        mouseClick(d, 10, d.height / 2)
        verify(!d.closing, "nothing closes them")
        verify(dialog() === d, "the preferences stay")
        compare(d.opacity, 1)
        verify(findChild(d, "closeButton").activeFocus, "Close keeps the focus")
        keyClick(Qt.Key_Escape)
        waitLoaderCleared("the preferences")
    }
}
