import QtQuick 2.12
import QtTest 1.2
import TBase 1.0
import "../common"

// The preset panel and its dialogs in the stand-alone program, on a preset
// tree of the test's own: the user's collection, "1-Warm" with a locked and an
// unlocked preset, and "-x". The functions run in the order of their names.
WorkspaceCase {
    name: "PresetPanel"

    property var panel: null
    property var store: null
    property var settings: null
    property string root: ""
    readonly property string userCollection: "6-My Collection"
    readonly property string emptyText: "Looks like you haven\u2019t created any presets yet. To get started, click the \u201CControls\u201D icon and adjust the settings to create your own custom look. See the product tour for more information."

    // The entries read the moment the list's model has dropped its rows (its
    // count changes before the view lays itself out again), and how many
    // entry items the list's content still held then.
    property var entriesAtDrop: null
    property int itemsAtDrop: -1
    Connections {
        id: dropWatch
        target: null
        function onCountChanged() {
            dropWatch.target = null
            entriesAtDrop = presetEntries().map(function(e) { return e.baseName })
            var items = findChild(panel, "presetList").contentItem.children
            itemsAtDrop = 0
            for (var i = 0; i < items.length; ++i) {
                if (String(items[i].objectName).indexOf("presetEntry_") === 0)
                    ++itemsAtDrop
            }
        }
    }

    // Every preset picture the effect computes.
    property var presetImages: []
    Connections {
        target: effect
        function onPresetImage(presetId, image) {
            presetImages.push(presetId)
        }
    }

    function initTestCase() {
        waitForWorkspace()
        waitForImage("motorcycle_left.png")
        panel = ws.presetPanel
        store = ws.presetExplorer
        settings = findChild(win, "mainSettings")
        settings.showPresetPanel = true
        root = store.rootPath
    }

    function cleanup() {
        resetWorkspace()
        settings.showPresetPanel = true
    }

    // A preset file as the workspace writes it, made from the effect's own
    // preset with the given parameters changed.
    function makePreset(collection, name, changes, locked) {
        var saved = effect.getPreset()
        for (var key in changes)
            effect[key] = changes[key]
        var data = TUtils.presetToString(effect.getPreset())
        effect.setPreset(saved)
        effect.setParamsDirty({ "forExitingApp": false })
        var meta = { "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": "", "presetVers": "1.0" }
        if (locked)
            meta["locked"] = "true"
        verify(store.savePreset(name, collection, data, JSON.stringify(meta)), "preset " + name + " written")
    }

    function entryNames() {
        return presetEntries().map(function(e) { return findChild(e, "presetName").text })
    }

    function waitEntries(names) {
        tryVerify(function() { return JSON.stringify(entryNames()) === JSON.stringify(names) }, 10000,
                  "the list shows " + JSON.stringify(names) + ", not " + JSON.stringify(entryNames()))
    }

    function waitThumbnails() {
        tryVerify(function() {
            var all = presetEntries()
            for (var i = 0; i < all.length; ++i) {
                if (!all[i].hasThumbnail)
                    return false
            }
            return all.length > 0
        }, 60000, "every thumbnail arrives")
    }

    // Opens the collection chooser and clicks the row of the shown name.
    function chooseCollection(title) {
        var chooser = findChild(panel, "collectionChooser")
        tryCompare(panel, "x", 0, 3000)
        tryVerify(function() { return chooser.enabled }, 10000, "the chooser can be used")
        mouseClick(findChild(chooser, "button"))
        var popup = findChild(chooser, "popup")
        tryVerify(function() { return popup.opened }, 3000, "the chooser opens")
        var list = findChild(chooser, "list")
        var rows = collectionTitles()
        var row = rows.indexOf(title)
        verify(row >= 0, title + " in " + JSON.stringify(rows))
        // The list grows to its rows once it is laid out.
        tryVerify(function() { return popup.height === rows.length * chooser.height }, 3000, "every row shows")
        mouseClick(list, list.width / 2, (row + 0.5) * chooser.height)
        tryVerify(function() { return !popup.visible }, 3000, "the chooser closes")
        compare(findChild(chooser, "label").text, title)
    }

    // The titles the chooser lists, read through its list view and the
    // panel's function: the chooser's own model and text function are `var`
    // properties, values of the workspace's engine that this engine must not
    // keep or call (the collectors of both engines then corrupt each other's
    // memory and the program crashes later).
    function collectionTitles() {
        var list = findChild(findChild(panel, "collectionChooser"), "list")
        var titles = []
        for (var i = 0; i < list.count; ++i)
            titles.push(panel.collectionTitle(list.model.get(i, "fileName")))
        return titles
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function waitDialogObject(objectName) {
        tryVerify(function() { return dialog() !== null && dialog().objectName === objectName && dialog().opacity === 1 },
                  5000, objectName + " shows")
        return dialog()
    }

    function test_01_theUserCollectionExistsAndShowsTheEmptyText() {
        verify(harness.exists(root + userCollection), "created before the panel lists collections")
        tryCompare(panel, "chosenCollection", userCollection, 5000)
        compare(findChild(findChild(panel, "collectionChooser"), "label").text, "My Collection")
        var text = findChild(panel, "emptyText")
        tryVerify(function() { return text.visible }, 5000, "the empty-state text shows")
        compare(text.text, emptyText)
        compare(presetEntries().length, 0)
        grabShowing("presets-empty", text)
    }

    function test_02_collectionNamesAndEntries() {
        store.addCollection("1-Warm")
        store.addCollection("-x")
        makePreset("1-Warm", "Amber", { "temperature": 0.35, "saturation": 0.2 }, false)
        makePreset("1-Warm", "Golden Hour", { "temperature": 0.6 }, true)
        makePreset("-x", "Cool", { "temperature": -0.4 }, false)
        tryVerify(function() { return collectionTitles().length === 3 }, 5000, "the new folders are listed")
        // A dash after the first character ends the ordering prefix; a leading dash is part of the name.
        compare(collectionTitles(), ["-x", "Warm", "My Collection"])

        chooseCollection("Warm")
        compare(panel.chosenCollection, "1-Warm")
        waitEntries(["Amber", "Golden Hour"])
        verify(!findChild(panel, "emptyText").visible)
        verify(findChild(presetEntry("Amber"), "trashButton").visible, "an unlocked preset can be deleted")
        verify(!findChild(presetEntry("Golden Hour"), "trashButton").visible, "a locked preset has no trash")
        waitThumbnails()
        grabShowing("presets-panel", presetEntry("Amber"))

        chooseCollection("-x")
        waitEntries(["Cool"])
    }

    function test_03_aClickAppliesASecondClickShowsTheControls() {
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        var amber = presetEntry("Amber")
        // A control change between two presets: the panel forgets its current one.
        mouseClick(findChild(amber, "entryArea"))
        tryVerify(function() { return amber.isCurrent }, 3000, "Amber becomes current")
        fuzzyCompare(effect.temperature, 0.35, 1e-4)
        fuzzyCompare(effect.saturation, 0.2, 1e-4)
        compare(effect.paramsDirty["preset"], false, "the applied preset is not a change of it")
        verify(ws.forExitingApp, "the image counts as changed")
        verify(findChild(amber, "currentFrame").visible)
        verify(findChild(amber, "presetName").font.bold)

        effect.contrast = 0.1
        tryVerify(function() { return !amber.isCurrent }, 3000, "a change clears the current preset")
        compare(effect.paramsDirty["preset"], true)

        var golden = presetEntry("Golden Hour")
        mouseClick(findChild(golden, "entryArea"))
        tryVerify(function() { return golden.isCurrent }, 3000)
        fuzzyCompare(effect.temperature, 0.6, 1e-4)
        verify(!amber.isCurrent)
        waitIdle()
        grabShowing("presets-current", findChild(golden, "currentFrame"))

        mouseClick(findChild(golden, "entryArea"))
        compare(settings.showPresetPanel, false, "the second click shows the controls")
        tryCompare(ws.rightPanel, "x", 0, 2000)
        fuzzyCompare(effect.temperature, 0.6, 1e-4)
        waitIdle()
    }

    function test_04_cachedThumbnailsAreReusedANewImageRecomputesAll() {
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        presetImages = []
        harness.clearLog()
        chooseCollection("-x")
        waitEntries(["Cool"])
        waitThumbnails()
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        waitIdle()
        compare(presetImages.length, 0, "no preset request for a cached thumbnail")
        compare(harness.logLinesWith("applying cache").length, 3, "Cool, Amber and Golden Hour from the cache")

        // Without an image the panel is shaded and shows no entries.
        effect.setParamsDirty({ "forExitingApp": false })
        triggerWhenEnabled(ws.actions.actionCloseImage)
        tryVerify(function() { return !ws.imageOpen }, 10000, "the image closes")
        verify(!findChild(panel, "collectionChooser").enabled)
        verify(findChild(panel, "presetShade").visible)
        compare(findChild(panel, "controlsButton").opacity, 0.2)
        verify(presetEntries().every(function(e) { return !e.visible }), "no entry shows")

        presetImages = []
        openRecent(harness.copyPhoto("chelsea.png"))
        waitForImage("chelsea.png")
        // A new image chooses the first collection and draws every thumbnail anew.
        tryCompare(panel, "chosenCollection", "-x", 5000)
        waitEntries(["Cool"])
        waitThumbnails()
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        waitIdle()
        compare(presetImages.length, 3, "one preset request per preset of the two collections")
        var guids = {}
        for (var i = 0; i < presetImages.length; ++i)
            guids[presetImages[i]] = true
        compare(Object.keys(guids).length, 3)
    }

    // The folder model may make an entry again while its thumbnail is being
    // computed: the new entry takes that answer, the effect computes it once.
    function test_04b_anEntryMadeAgainDoesNotAskTwice() {
        store.addCollection("2-Again")
        makePreset("2-Again", "Once", { "saturation": -0.5 }, false)
        tryVerify(function() { return collectionTitles().indexOf("Again") >= 0 }, 5000, "the folder is listed")
        waitIdle()
        presetImages = []
        var index = collectionTitles().indexOf("Again")
        panel.collectionIndex = index
        waitEntries(["Once"])
        panel.collectionIndex = -1
        panel.collectionIndex = index
        waitEntries(["Once"])
        waitThumbnails()
        waitIdle()
        compare(presetImages.length, 1, "one request for the preset")
        chooseCollection("Warm")
        verify(harness.removePath(root + "2-Again"))
        tryVerify(function() { return collectionTitles().indexOf("Again") < 0 }, 5000, "the folder is gone")
    }

    function test_05_savePresetNames() {
        activate()
        triggerWhenEnabled(ws.actions.actionAddPreset)
        var d = waitDialogObject("SavePresetDialog")
        compare(d.title, "Save Current Settings As")
        compare(d.targetCollection, userCollection)
        compare(d.nameField.placeholderText, "Preset Name")
        verify(d.nameField.activeFocus, "the name field takes the keys")
        grabShowing("presets-save-dialog", d.dialogBox)

        // An empty name is refused with a message.
        mouseClick(findChild(d, "saveButton"))
        verify(findChild(d, "errorText").visible)
        compare(findChild(d, "errorText").text, "Please enter a name.")
        grabShowing("presets-save-empty", findChild(d, "errorText"))
        // Characters a file name cannot hold are not taken; an edit hides the message.
        typeText(":?*")
        compare(d.nameField.text, "")
        typeText("Mine")
        compare(d.nameField.text, "Mine")
        verify(!findChild(d, "errorText").visible)
        keyClick(Qt.Key_Return)
        tryVerify(function() { return dialog() === null }, 5000, "Return saves and closes the dialog")

        var file = root + userCollection + "/Mine.tpr"
        verify(harness.exists(file))
        var lines = harness.readText(file).split("\n")
        compare(lines.length, 3, "two lines, each ended by a line feed")
        compare(lines[2], "")
        var meta = JSON.parse(lines[0])
        compare(Object.keys(meta), ["guid", "presetAuthor", "presetDesc", "presetVers"])
        verify(meta.guid.length > 0)
        compare(meta.presetDesc, "")
        compare(meta.presetVers, harness.delegate.getAppVersion())
        verify(JSON.parse(lines[1]) !== null)
        chooseCollection("My Collection")
        waitEntries(["Mine"])
        verify(!findChild(panel, "emptyText").visible)

        // An existing name asks first; No returns to the dialog with the name kept.
        triggerWhenEnabled(ws.actions.actionAddPreset)
        d = waitDialogObject("SavePresetDialog")
        typeText("Mine")
        mouseClick(findChild(d, "saveButton"))
        tryVerify(function() { return d.question !== null && d.question.opacity === 1 }, 5000, "the question shows")
        compare(d.question.title, "Overwrite File")
        compare(d.question.icon, "warning")
        compare(findChild(d.question, "messageText").text,
                "A preset with the name \"Mine\" already exists. Are you sure you want to overwrite this preset?")
        verify(!d.dialogBox.visible)
        grabShowing("presets-overwrite", findChild(d.question, "messageText"))
        mouseClick(findChild(d.question, "noButton"))
        tryVerify(function() { return d.question === null }, 5000)
        verify(d.dialogBox.visible)
        compare(d.nameField.text, "Mine")
        compare(dialog(), d)
        compare(JSON.parse(harness.readText(file).split("\n")[0]).guid, meta.guid, "nothing written")

        // Yes writes the preset anew.
        mouseClick(findChild(d, "saveButton"))
        tryVerify(function() { return d.question !== null && d.question.opacity === 1 }, 5000)
        mouseClick(findChild(d.question, "yesButton"))
        tryVerify(function() { return dialog() === null }, 5000)
        verify(JSON.parse(harness.readText(file).split("\n")[0]).guid !== meta.guid, "overwritten")

        // Cancel writes nothing.
        triggerWhenEnabled(ws.actions.actionAddPreset)
        d = waitDialogObject("SavePresetDialog")
        typeText("Other")
        mouseClick(findChild(d, "cancelButton"))
        tryVerify(function() { return dialog() === null }, 5000)
        verify(!harness.exists(root + userCollection + "/Other.tpr"))
    }

    function test_06_addCollection() {
        activate()
        triggerWhenEnabled(ws.actions.actionAddCollection)
        var d = waitDialogObject("AddCollectionDialog")
        compare(d.title, "Create a New Collection")
        compare(d.nameField.text, "New Collection")
        compare(d.descriptionField.text, "A Velmora Lumetra Collection")
        var buttons = findChild(d, "buttonRow").children
        compare(buttons[0].text, "Cancel")
        compare(buttons[1].text, "Save")
        grabShowing("presets-collection-dialog", findChild(d, "buttonRow"))

        // An existing folder's name is refused until the next edit.
        d.nameField.selectAll()
        typeText("1-Warm")
        compare(d.nameField.text, "1-Warm")
        mouseClick(findChild(d, "saveButton"))
        compare(d.errorMessage, "There is already a collection with this name. Please enter a different name.")
        grabShowing("presets-collection-exists", findChild(d, "errorText"))
        typeText(".")
        compare(d.nameField.text, "1-Warm", "a full stop is not taken")
        keyClick(Qt.Key_Backspace)
        compare(d.errorMessage, "")
        d.nameField.selectAll()
        typeText("Portraits")
        d.descriptionField.selectAll()
        d.descriptionField.forceActiveFocus()
        typeText("Faces?")
        compare(d.collectionDescription, "Faces")
        d.nameField.forceActiveFocus()
        keyClick(Qt.Key_Enter)
        tryVerify(function() { return dialog() === null }, 5000)
        verify(harness.exists(root + "Portraits"))
        tryVerify(function() { return collectionTitles().indexOf("Portraits") >= 0 }, 5000)

        // Cancel creates nothing.
        triggerWhenEnabled(ws.actions.actionAddCollection)
        d = waitDialogObject("AddCollectionDialog")
        mouseClick(findChild(d, "cancelButton"))
        tryVerify(function() { return dialog() === null }, 5000)
        verify(!harness.exists(root + "New Collection"))
    }

    function test_07_deletingAskedAndDeleteAll() {
        makePreset(userCollection, "Second", { "temperature": 0.1 }, false)
        chooseCollection("My Collection")
        waitEntries(["Mine", "Second"])
        waitThumbnails()
        var file = root + userCollection + "/Mine.tpr"

        mouseClick(findChild(presetEntry("Mine"), "trashButton"))
        var q = waitDialog("Delete Preset")
        compare(findChild(q, "messageText").text, "Are you sure you want to delete this preset? This cannot be undone.")
        compare(panel.nextPresetToDelete, file)
        answer("no")
        verify(harness.exists(file))

        // From the keyboard: Escape answers No, Return the default Yes.
        activate()
        mouseClick(findChild(presetEntry("Mine"), "trashButton"))
        q = waitDialog("Delete Preset")
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return dialog() === null }, 5000, "Escape answers the question")
        verify(harness.exists(file), "Escape is No")
        mouseClick(findChild(presetEntry("Mine"), "trashButton"))
        q = waitDialog("Delete Preset")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return dialog() === null }, 5000, "Return answers the question")
        verify(!harness.exists(file), "Return is Yes")

        mouseClick(findChild(presetEntry("Second"), "trashButton"))
        waitDialog("Delete Preset")
        answer("yes")
        verify(!harness.exists(root + userCollection + "/Second.tpr"))
        waitEntries([])
        tryVerify(function() { return findChild(panel, "emptyText").visible }, 5000, "the empty text shows again")
    }

    function test_08_aFailedSaveShowsAnError() {
        verify(harness.blockWrites(root + userCollection))
        triggerWhenEnabled(ws.actions.actionAddPreset)
        var d = waitDialogObject("SavePresetDialog")
        activate()
        d.nameField.forceActiveFocus()
        typeText("Lost")
        mouseClick(findChild(d, "saveButton"))
        var e = waitDialog("Error")
        compare(findChild(e, "messageText").text, "The preset \"Lost\" could not be saved.")
        answer("ok")
        verify(harness.removePath(root + userCollection))
    }

    function test_09_withoutTheUserCollectionTheFirstPresetIsKept() {
        verify(!harness.exists(root + userCollection))
        effect.setParamsDirty({ "forExitingApp": false })
        openRecent(harness.copyPhoto("coffee.png"))
        waitForImage("coffee.png")
        verify(harness.exists(root + userCollection), "the user's collection is made again")
        triggerWhenEnabled(ws.actions.actionAddPreset)
        var d = waitDialogObject("SavePresetDialog")
        activate()
        d.nameField.forceActiveFocus()
        typeText("First")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return dialog() === null }, 5000)
        verifyNoDialog()
        verify(harness.exists(root + userCollection + "/First.tpr"))
        chooseCollection("My Collection")
        waitEntries(["First"])
    }

    function test_10_anUnreadablePresetStaysInertAndHarmless() {
        verify(store.savePreset("Broken", "-x", "no preset here", "no metadata"))
        var before = effect.temperature
        chooseCollection("-x")
        waitEntries(["Broken", "Cool"])
        var broken = presetEntry("Broken")
        tryVerify(function() { return presetEntry("Cool").hasThumbnail }, 60000, "the readable preset still shows")
        waitIdle()
        verify(!broken.hasThumbnail, "no picture for a preset without data")
        verify(!findChild(broken, "thumbnailBusy").running, "nothing is being computed for it")
        verify(findChild(broken, "refusalText").visible)
        compare(findChild(broken, "refusalText").text, "This preset file cannot be read.")
        verify(findChild(broken, "trashButton").visible)
        mouseClick(findChild(broken, "thumbArea"))
        // Applying it would start a preview: none waits or runs.
        waitIdle()
        verify(!broken.isCurrent, "it cannot be applied")
        compare(effect.temperature, before)
    }

    // Preset files edited by hand or from elsewhere: a value outside its
    // control's range is clamped when the preset is applied; a value its
    // parameter cannot take (no number, text for a switch) refuses the preset,
    // which then says why in its entry and cannot be applied.
    function test_11_hostileValuesAreClampedOrRefusedInWords_data() {
        return [
            { tag: "huge temperature", name: "Huge", changes: { "temperature": 1e308 }, applied: { "temperature": 1 } },
            { tag: "contrast and saturation outside", name: "Outside", changes: { "contrast": -5, "hlSat": 7 },
              applied: { "contrast": -1, "hlSat": 1 } },
            { tag: "not a number", name: "Nan", changes: { "saturation": NaN }, refused: "saturation" },
            { tag: "text for a number", name: "Text", changes: { "brightness": "bright" }, refused: "brightness" },
            { tag: "text for a switch", name: "Switch", changes: { "filmgrain_lumOnly": "no" },
              refused: "filmgrain_lumOnly" },
        ]
    }
    function test_11_hostileValuesAreClampedOrRefusedInWords(row) {
        // The preset line as a file holds it (NaN has no JSON form: it becomes null).
        var values = JSON.parse(TUtils.presetToString(effect.getPreset()))
        for (var key in row.changes)
            values[key] = row.changes[key]
        var meta = { "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": "", "presetVers": "1.0" }
        verify(store.savePreset(row.name, "-x", JSON.stringify(values), JSON.stringify(meta)))
        var before = effect.getPreset()
        chooseCollection("-x")
        tryVerify(function() { return presetEntry(row.name) !== null }, 10000, row.name + " is listed")
        var hostile = presetEntry(row.name)
        var refusal = findChild(hostile, "refusalText")
        if (row.refused) {
            tryVerify(function() { return refusal.visible }, 10000, "the entry says why it cannot be used")
            verify(refusal.text.indexOf("This preset cannot be used.") === 0, refusal.text)
            verify(refusal.text.indexOf("\"" + row.refused + "\"") > 0, refusal.text)
            verify(!findChild(hostile, "thumbnailBusy").running)
            var current = panel.currentPresetIndex
            mouseClick(findChild(hostile, "thumbArea"))
            waitIdle()
            compare(panel.currentPresetIndex, current, "it cannot be applied")
            compare(JSON.stringify(effect.getPreset()), JSON.stringify(before), "nothing changed")
        } else {
            tryVerify(function() { return hostile.hasThumbnail }, 60000, "its picture arrives")
            verify(!refusal.visible)
            mouseClick(findChild(hostile, "entryArea"))
            tryVerify(function() { return hostile.isCurrent }, 3000, row.name + " is applied")
            for (var k in row.applied)
                fuzzyCompare(effect[k], row.applied[k], 1e-6, k)
            waitIdle()
        }
        var path = hostile.path
        store.deletePreset(path)
        verify(!harness.exists(path))
    }

    // The list follows its folder: when a file goes and another takes its
    // place in the same scan, the entry at that place shows the new file's
    // preset, not what it had read for the one before.
    function test_12_anEntryWhoseFileIsReplacedReadsTheNewOne() {
        function hostileLine(key, value) {
            var values = JSON.parse(TUtils.presetToString(effect.getPreset()))
            values[key] = value
            return JSON.stringify(values)
        }
        function meta() {
            return JSON.stringify({ "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": "", "presetVers": "1.0" })
        }
        verify(store.savePreset("Text", "-x", hostileLine("brightness", "bright"), meta()))
        chooseCollection("-x")
        tryVerify(function() { return presetEntry("Text") !== null }, 10000, "Text is listed")
        var first = findChild(presetEntry("Text"), "refusalText")
        tryVerify(function() { return first.text.indexOf("\"brightness\"") > 0 }, 10000, first.text)
        // Gone and replaced at once: the folder's next scan sees both.
        var path = presetEntry("Text").path
        store.deletePreset(path)
        verify(store.savePreset("Switch", "-x", hostileLine("filmgrain_lumOnly", "no"), meta()))
        tryVerify(function() { return presetEntry("Switch") !== null && presetEntry("Text") === null }, 10000, "Switch replaces Text")
        var refusal = findChild(presetEntry("Switch"), "refusalText")
        tryVerify(function() { return refusal.text.indexOf("\"filmgrain_lumOnly\"") > 0 }, 10000, refusal.text)
        store.deletePreset(presetEntry("Switch").path)
    }
    // Tab stops only in the panel that shows: never in the one slid away
    // behind the other. The preset panel's "Controls" button is a stop, and
    // Space on it brings the adjustment panel.
    function test_13_theKeyboardReachesOnlyTheShownPanel() {
        function holds(item, inner) {
            for (var p = inner; p; p = p.parent) {
                if (p === item)
                    return true
            }
            return false
        }
        activate()
        tryCompare(ws.presetPanel, "x", 0, 5000)
        var controls = findChild(ws.presetPanel, "controlsButton")
        var reached = false
        for (var i = 0; i < 60 && !reached; ++i) {
            keyClick(Qt.Key_Tab)
            verify(!holds(ws.rightPanel, win.activeFocusItem), "Tab " + (i + 1) + " stays out of the hidden adjustment panel")
            reached = win.activeFocusItem === controls
        }
        verify(reached, "Tab reaches the \u201CControls\u201D button")
        keyClick(Qt.Key_Space)
        tryCompare(settings, "showPresetPanel", false, 2000)
        tryCompare(ws.rightPanel, "x", 0, 5000)
        var stops = 0
        for (var j = 0; j < 60; ++j) {
            keyClick(Qt.Key_Tab)
            verify(!holds(ws.presetPanel, win.activeFocusItem), "Tab " + (j + 1) + " stays out of the hidden preset panel")
            if (holds(ws.rightPanel, win.activeFocusItem))
                ++stops
        }
        verify(stops > 0, "the adjustment panel's controls are reached")
    }

    function anyMenuOpen() {
        var menus = ws.menu.menus
        for (var i = 0; i < menus.length; ++i) {
            if (menus[i].__popupVisible)
                return menus[i].title
        }
        return ""
    }

    // Presets by the keyboard alone: Tab reaches a thumbnail, whose ring
    // shows; the arrows move among the thumbnails and stop at the ends;
    // Space applies the preset as a click does, and a second press (Return)
    // leads to the controls. Arrows on the trash button stay in the list,
    // also after a menu was opened by its letter and closed.
    function test_14_presetsAreChosenAndAppliedByKeyboard() {
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        var amber = presetEntry("Amber"), golden = presetEntry("Golden Hour")
        var amberThumb = findChild(amber, "thumbArea"), goldenThumb = findChild(golden, "thumbArea")
        activate()
        for (var i = 0; i < 80 && win.activeFocusItem !== amberThumb; ++i)
            keyClick(Qt.Key_Tab)
        compare(win.activeFocusItem, amberThumb, "Tab reaches Amber's thumbnail")
        verify(findChild(amber, "thumbnailFocus").visible, "its ring shows")
        grabShowing("presets-keyboard-focus", findChild(amber, "thumbnailFocus"))
        keyClick(Qt.Key_Down)
        compare(win.activeFocusItem, goldenThumb, "Down moves to Golden Hour")
        verify(findChild(golden, "thumbnailFocus").visible)
        verify(!findChild(amber, "thumbnailFocus").visible)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Right)
        compare(win.activeFocusItem, goldenThumb, "the last entry keeps the keyboard")
        keyClick(Qt.Key_Up)
        compare(win.activeFocusItem, amberThumb, "Up moves back to Amber")
        keyClick(Qt.Key_Left)
        compare(win.activeFocusItem, amberThumb, "the first entry keeps the keyboard")
        compare(anyMenuOpen(), "", "no menu opens")

        keyClick(Qt.Key_Space)
        tryVerify(function() { return amber.isCurrent }, 3000, "Space applies Amber")
        fuzzyCompare(effect.temperature, 0.35, 1e-4)
        compare(effect.paramsDirty["preset"], false)
        compare(settings.showPresetPanel, true)
        waitIdle()

        // The trash button: after Alt+F and Escape the arrows stay in the list.
        var trash = findChild(amber, "trashButton")
        keyClick(Qt.Key_F, Qt.AltModifier)
        tryVerify(function() { return anyMenuOpen() !== "" }, 3000, "Alt+F opens File")
        tryVerify(function() { return harness.popupHasKeyboard() }, 3000, "File has the keyboard")
        keyPress(Qt.Key_Escape)
        keyRelease(Qt.Key_Escape)
        tryVerify(function() { return anyMenuOpen() === "" }, 3000, "Escape closes File")
        trash.forceActiveFocus(Qt.TabFocusReason)
        var keys = [Qt.Key_Right, Qt.Key_Left, Qt.Key_Down, Qt.Key_Up]
        for (var k = 0; k < keys.length; ++k) {
            trash.forceActiveFocus(Qt.TabFocusReason)
            keyClick(keys[k])
            wait(100)
            compare(anyMenuOpen(), "", "arrow " + k + " on the trash button opens no menu")
            var focused = win.activeFocusItem
            verify(focused === trash || focused === amberThumb || focused === goldenThumb,
                   "arrow " + k + " keeps the keyboard in the list, not on " + focused)
        }
        compare(settings.showPresetPanel, true)

        amberThumb.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(settings.showPresetPanel, false, "a second press leads to the controls")
        tryCompare(ws.rightPanel, "x", 0, 2000)
        fuzzyCompare(effect.temperature, 0.35, 1e-4)
        waitIdle()
    }

    // The README's keyboard rows for the preset thumbnails (the stand-alone
    // program presses the others): each row does what it says.
    function readmePresetRows() {
        var lines = harness.readText(harness.sourceFile("README.md")).split("\n")
        var rows = []
        var inTable = false
        for (var i = 0; i < lines.length; ++i) {
            var line = lines[i].trim()
            if (line === "| Key | Where | What it does |")
                inTable = true
            else if (inTable && line.indexOf("|") !== 0)
                break
            else if (inTable) {
                var cells = line.split("|").slice(1, -1).map(function(c) { return c.trim() })
                if (cells[1] === "a preset")
                    rows.push({ tag: cells[0], keys: cells[0], what: cells[2] })
            }
        }
        return rows
    }

    function test_15_theReadmesPresetKeysHold_data() {
        var rows = readmePresetRows()
        verify(rows.length > 0, "the README's keyboard table has rows for the presets")
        return rows
    }

    function test_15_theReadmesPresetKeysHold(row) {
        settings.showPresetPanel = true
        tryCompare(panel, "x", 0, 5000)
        chooseCollection("Warm")
        waitEntries(["Amber", "Golden Hour"])
        waitThumbnails()
        var amber = presetEntry("Amber"), golden = presetEntry("Golden Hour")
        var amberThumb = findChild(amber, "thumbArea"), goldenThumb = findChild(golden, "thumbArea")
        activate()
        amberThumb.forceActiveFocus(Qt.TabFocusReason)
        if (row.keys === "Up, Down, Left, Right") {
            var steps = [[Qt.Key_Down, goldenThumb], [Qt.Key_Up, amberThumb], [Qt.Key_Right, goldenThumb],
                         [Qt.Key_Left, amberThumb]]
            for (var i = 0; i < steps.length; ++i) {
                keyClick(steps[i][0])
                compare(win.activeFocusItem, steps[i][1], row.tag + ": key " + i)
            }
        } else if (row.keys === "Space, Return") {
            var keys = [Qt.Key_Space, Qt.Key_Return]
            for (var k = 0; k < keys.length; ++k) {
                settings.showPresetPanel = true
                tryCompare(panel, "x", 0, 5000)
                effect.contrast = 0.05 * (k + 1)
                tryVerify(function() { return !amber.isCurrent }, 3000)
                waitIdle()
                amberThumb.forceActiveFocus(Qt.TabFocusReason)
                keyClick(keys[k])
                tryVerify(function() { return amber.isCurrent }, 3000, row.tag + ": the key applies Amber")
                fuzzyCompare(effect.temperature, 0.35, 1e-4)
                waitIdle()
                keyClick(keys[k])
                tryCompare(settings, "showPresetPanel", false, 3000, row.tag + ": again, the controls show")
                waitIdle()
            }
        } else {
            fail("no check for the README's preset row \"" + row.tag + "\"")
        }
    }

    // The entries a test reads are the rows the list holds (see
    // presetEntries()): a preset saved again under the name of one that went
    // is met in its new entry, where the keys apply it and then lead to the
    // controls.
    function test_16_theEntriesReadAreTheRowsTheListHolds() {
        var collection = "7-Again"
        var names = ["Again One", "Again Two"]
        var files = names.map(function(n) { return root + collection + "/" + n + ".tpr" })
        store.addCollection(collection)
        for (var i = 0; i < names.length; ++i)
            makePreset(collection, names[i], { "temperature": 0.1 * (i + 1) }, false)
        tryVerify(function() { return collectionTitles().indexOf("Again") >= 0 }, 5000, "the new folder is listed")
        chooseCollection("Again")
        waitEntries(names)
        waitThumbnails()

        dropWatch.target = findChild(panel, "presetList").model
        files.forEach(function(f) { store.deletePreset(f) })
        tryVerify(function() { return entriesAtDrop !== null }, 10000, "the list drops the rows")
        verify(itemsAtDrop > 0, "the dropped rows' items are still in the list's content")
        compare(entriesAtDrop, [], "and are not read as entries")

        for (var k = 0; k < names.length; ++k)
            makePreset(collection, names[k], { "temperature": 0.1 * (k + 1) }, false)
        waitEntries(names)
        waitThumbnails()
        var first = presetEntry(names[0])
        var thumb = findChild(first, "thumbArea")
        waitIdle()
        activate()
        thumb.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        tryVerify(function() { return first.isCurrent }, 3000, "Space applies the new first entry")
        fuzzyCompare(effect.temperature, 0.1, 1e-4)
        waitIdle()
        keyClick(Qt.Key_Return)
        tryCompare(settings, "showPresetPanel", false, 3000, "Return on it leads to the controls")
        waitIdle()
        files.forEach(function(f) { store.deletePreset(f) })
        settings.showPresetPanel = true
        waitEntries([])
    }
}
