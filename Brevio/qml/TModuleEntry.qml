import QtQuick 2.12
import QtQuick.Window 2.2
import TBase 1.0
import TEImageIO 1.0
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import Brevio 1.0
import TPresetExplorer 1.0
import Halvetor 1.0
import VmAppDelegate 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "WebLinks.js" as WebLinks

// The AI adjustment workspace: everything below the main window's menu bar.
// It owns the one effect, opens and saves images, and runs the three editor
// modes (stand-alone, Photoshop plug-in, external editor). The unsaved-changes
// flag is the effect's paramsDirty key "forExitingApp". Its commands are
// WorkspaceActions.qml, its usage events UsageEvents.qml.
Item {
    id: moduleEntry
    objectName: "moduleEntry"
    anchors.fill: parent
    focus: true

    // Set by the main window when it loads the workspace.
    property var teffectList: null
    // Typed, not var: a var property read from another QML engine in the
    // process (a test's) hands over this engine's own JS value, which that
    // engine then keeps and this engine's collector frees under it; an object
    // property gives each engine a wrapper of its own.
    readonly property QtObject teffect: brevio

    readonly property int editorMode: tAppDelegate.editorMode
    readonly property bool pluginMode: editorMode === VmAppDelegate.PhotoshopPlugin
    readonly property bool externalEditorMode: editorMode === VmAppDelegate.ExternalEditor
    readonly property bool standaloneMode: editorMode === VmAppDelegate.Standalone
    // The Photoshop exchange object exists only in a plug-in run.
    readonly property var psImageData: typeof tPSImageData !== "undefined" ? tPSImageData : null

    property string saveFilePath: ""
    property bool workingImageRelocated: false
    property bool quitAppAfterSave: false
    property bool openNewFileAnyways: false
    property bool closeImageAfterSave: false
    property bool openFileFromDrag: false
    property bool openFileFromRecent: false
    property string dragFileUrl: ""
    // A second start's file: opened like a recent file, without remembering its folder.
    property bool pendingFromInstance: false
    // A photo a later start handed over while a box showed or an open or a
    // save was in hand: it opens once they are over (the latest one handed
    // over). What the box asked about gives way to it: a quit, a close or
    // another open waiting for the unsaved-changes question opens it instead.
    property string handedOverUrl: ""
    readonly property bool followUpWaiting: quitAppAfterSave || openNewFileAnyways || closeImageAfterSave
                                            || openFileFromDrag || openFileFromRecent
    property bool fileDialogShown: false
    readonly property bool handOverCanOpen: handedOverUrl !== "" && !quitting && !dialogLoader.item && !showBusy
                                            && !fileDialogShown
                                            && !imageImport.isBusy && !imageExport.isBusy && !followUpWaiting
    property var supportedFileTypes: tAppDelegate.getSupportedFileTypes()
    readonly property bool imageOpen: brevio.input.size.width > 0 && brevio.input.size.height > 0
    property bool showBusy: false
    property string busyMessage: ""
    property bool askBeforeOverwriting: standaloneMode
    property string sessionSaveAsPath: ""
    readonly property bool forExitingApp: brevio.paramsDirty["forExitingApp"] === true
    readonly property bool panInProgress: imageView.panInProgress
                                          || (rightPanel.navArea ? rightPanel.navArea.panInProgress === true : false)
    readonly property bool appBusy: (brevio.progress > 0 || showBusy) && !panInProgress
    // The busy window stays away while quick adjustments restart the wait timer.
    readonly property bool busyWindowRunning: appBusy && !waitTimer.running
    // Set once the program is on its way out; the window may then close.
    property bool quitting: false
    // The reader's error for the read in flight was shown; its failure needs no second message.
    property bool readErrorShown: false
    // "No" to the unsaved-changes question set the image's changes aside for
    // an open: an open that brings no image gives them back.
    property bool changesSetAside: false
    // An external editor's file, as the program that started the run handed
    // it over (the local path of the first image the run took): the run's
    // result goes over this file only, and the run ends as applied only once
    // the file holds it. Another image opened in the run is saved as the
    // stand-alone program saves it.
    property string givenFile: ""
    property bool awaitingGivenFile: false
    readonly property bool editingGivenFile: externalEditorMode && givenFile !== "" && imageOpen
                                             && localPathOf(brevio.input) === givenFile
    // The write in flight goes over the given file.
    property bool writingGivenFile: false
    property bool writeErrorShown: false

    readonly property alias actions: workspaceActions
    readonly property alias imageView: imageView
    readonly property alias rightPanel: rightPanel
    readonly property alias presetPanel: presetPanel
    readonly property alias menu: tMenu
    readonly property alias toolbar: mainToolbar
    readonly property alias dialogLoader: dialogLoader
    readonly property alias busyWindow: loadingWindow
    readonly property alias waitTimer: waitTimer
    readonly property alias imageImport: imageImport
    readonly property alias imageExport: imageExport
    readonly property alias presetExplorer: presetExplorer

    function loseFocus() {
        keyboardHome = moduleEntry
        homeWaiting = false
        moduleEntry.forceActiveFocus()
    }

    // The control of the window that had the keyboard last, outside any box:
    // a box or a menu that closes gives the keyboard back to it (with its
    // ring), so the keys go on from where they were. A control that cannot
    // act meanwhile (the view's buttons while the program works) gets it back
    // once it can, unless the keyboard went elsewhere in between.
    property Item keyboardHome: null
    property bool homeWaiting: false
    readonly property Item windowFocusItem: Window.activeFocusItem
    onWindowFocusItemChanged: {
        var item = windowFocusItem
        if (!item || dialogLoader.item)
            return
        if (aboveWorkspace(item) || fellBackFromHome(item)) {
            Qt.callLater(takeBackLostKeyboard)
            return
        }
        if (inWorkspace(item)) {
            keyboardHome = item
            homeWaiting = false
        }
    }

    function inWorkspace(item) {
        for (var p = item; p; p = p.parent) {
            if (p === moduleEntry)
                return true
        }
        return false
    }

    function holdsItem(outer, inner) {
        for (var p = inner ? inner.parent : null; p; p = p.parent) {
            if (p === outer)
                return true
        }
        return false
    }

    // The window's own frame above the workspace (a scope the focus falls
    // back to when a window of its own, a message box, took the keyboard
    // meanwhile) holds no control: no key would do anything there.
    function aboveWorkspace(item) {
        return holdsItem(item, moduleEntry)
    }

    // The focus fell back from the control to a scope that holds it, as it
    // does when the control is disabled or hidden.
    function fellBackFromHome(item) {
        var home = keyboardHome
        return home !== null && home !== item && (!home.enabled || !home.visible || homeWaiting)
                && holdsItem(item, home)
    }

    function homeCanAct() {
        var home = keyboardHome
        return home !== null && home.visible && home.enabled && inWorkspace(home)
    }

    function giveKeyboardBack() {
        if (homeCanAct()) {
            keyboardHome.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        homeWaiting = keyboardHome !== null && keyboardHome !== moduleEntry && inWorkspace(keyboardHome)
        moduleEntry.forceActiveFocus()
    }

    function takeBackLostKeyboard() {
        var focused = moduleEntry.Window.activeFocusItem
        if (!focused || dialogLoader.item || !(aboveWorkspace(focused) || fellBackFromHome(focused)))
            return
        if (homeCanAct() || focused !== moduleEntry)
            giveKeyboardBack()
        else
            homeWaiting = keyboardHome !== moduleEntry && inWorkspace(keyboardHome)
    }

    readonly property bool homeShown: keyboardHome !== null && keyboardHome.enabled && keyboardHome.visible
    onHomeShownChanged: {
        if (homeWaiting && homeShown)
            Qt.callLater(takeBackLostKeyboard)
    }

    function localPathOf(image) {
        return TUtils.urlToLocalFilePath(String(image.property("fullPath") || ""))
    }

    function setForExitingApp(value) {
        brevio.setParamsDirty({ "forExitingApp": value })
    }

    function blocking(percent, message) {
        if (percent >= 100) {
            showBusy = false
            busyMessage = ""
        } else {
            busyMessage = message
            showBusy = true
        }
    }

    // Every follow-up that waits for the unsaved-changes question or a save.
    function dropFollowUps() {
        quitAppAfterSave = false
        openNewFileAnyways = false
        closeImageAfterSave = false
        openFileFromDrag = false
        openFileFromRecent = false
        pendingFromInstance = false
        dragFileUrl = ""
        tMenu.tempFileName = ""
    }

    // ---- dialogs -----------------------------------------------------------

    function closeDialog() {
        dialogLoader.source = ""
        dialogLoader.sourceComponent = undefined
        giveKeyboardBack()
    }

    // A silent plug-in run has nobody to click a box: what the box would say
    // ends the run as failed, and the host reads it in the record. Whatever
    // the run was still doing no longer hands anything back.
    function failSilentRun(message) {
        if (quitting)
            return
        tAppDelegate.errorMessage = message
        tAppDelegate.errorCode = VmAppDelegate.ERR_UNKNOWN
        prepareToQuit()
    }

    // One message box in the dialog loader. handlers: button name -> function;
    // every button closes the box first. In a silent plug-in run no box is
    // shown: the run ends as failed with the message (null is returned).
    function showMessage(title, icon, message, buttons, handlers, extra) {
        if (pluginMode && tAppDelegate.silentMode) {
            failSilentRun(message)
            return null
        }
        closeDialog()
        dialogLoader.sourceComponent = messageComponent
        var d = dialogLoader.item
        d.title = title
        d.icon = icon
        // A file name in the message shows its bytes that are not UTF-8 escaped.
        d.message = TUtils.shownName(message)
        d.showOverlay = true
        var names = ["ok", "yes", "no", "cancel", "custom"]
        for (var i = 0; i < names.length; ++i)
            d[names[i] + "Button"] = buttons.indexOf(names[i]) >= 0
        if (extra) {
            for (var key in extra)
                d[key] = extra[key]
        }
        var bind = function(name) {
            d[name + "ButtonClicked"].connect(function() {
                closeDialog()
                if (handlers && handlers[name])
                    handlers[name]()
            })
        }
        for (var j = 0; j < names.length; ++j)
            bind(names[j])
        return d
    }

    // The next issue's dialogs come by file name from this module.
    function showDialogFile(fileName, properties) {
        closeDialog()
        dialogLoader.setSource(fileName, properties || {})
        return dialogLoader.item
    }

    // A box that refuses the image. An external editor whose file could not
    // be opened has failed from this moment, however the run ends (the box's
    // OK, the window closed over it, Quit): the program that started it must
    // not take the untouched file for an edited one.
    function showRefusal(title, message, onOk) {
        if (externalEditorMode && !imageOpen)
            tAppDelegate.errorCode = VmAppDelegate.ERR_UNKNOWN
        openBroughtNothing()
        showMessage(title, "error", message, ["ok"], { "ok": onOk || refusedImageSeen })
    }

    // An open that brought no image (refused, or its file dialog cancelled)
    // leaves the image on screen as it was: its values, picture and undo
    // steps were never touched, and changes set aside for the open are
    // unsaved again.
    function openBroughtNothing() {
        if (changesSetAside && imageOpen)
            setForExitingApp(true)
        changesSetAside = false
    }

    // The OK of a box that refused the image: an external editor whose file
    // could not be opened ends the run rather than leave an empty workspace
    // behind.
    function refusedImageSeen() {
        if (externalEditorMode && !imageOpen)
            exitProcedure(false)
    }

    // The box says how large the image is, and names its file when it has one.
    function showImageTooSmall(image) {
        var path = localPathOf(image)
        var message = "Your image must have a resolution of at least 256 x 256. This image is "
                + image.size.width + " x " + image.size.height + "."
        showRefusal("Image Too Small", path !== "" ? message + "\n" + path : message, function() {
            if (pluginMode)
                workspaceActions.actionCancel.trigger()
            else
                refusedImageSeen()
        })
    }

    // opening: the name of a handed-over photo the answer opens, named in
    // the question so that its Cancel is known to drop it.
    function showSaveQuestion(opening) {
        // The window's file name: after a Save As it names the file the
        // changes would now be saved to.
        var message = (imageOpen ? vmMain.fileName : "This file") + " has been changed. Do you want to save the change"
                + (opening ? " before " + opening + " opens?" : "?")
        showMessage("Image Not Saved", "warning", message, ["yes", "no", "cancel"], {
                        "yes": function() {
                            if (externalEditorMode)
                                workspaceActions.actionSave.trigger()
                            else
                                workspaceActions.actionSaveAs.trigger()
                        },
                        "no": function() {
                            changesSetAside = true
                            setForExitingApp(false)
                            continueStep()
                        },
                        // Cancel leaves everything as it was: nothing waits for a later save.
                        "cancel": function() { dropFollowUps() }
                    }, { "buttonToFocus": "yes" })
    }

    function showSaveAsDialog() {
        var d = showDialogFile("SaveAsDialog.qml", { "sessionSaveAsPath": sessionSaveAsPath })
        if (!d)
            return
        d.save.connect(function() { saveAs(d) })
        // A cancelled Save As saves nothing, so nothing waits for it: a quit or
        // an open asked for before it must not run after some later save.
        d.cancel.connect(function() {
            closeDialog()
            dropFollowUps()
        })
    }

    function showOverwriteQuestion() {
        var d = showDialogFile("SaveOverwriteDialog.qml", { "filePath": saveFilePath })
        if (!d)
            return
        d.yesButtonClicked.connect(function(askAgain) {
            closeDialog()
            askBeforeOverwriting = askAgain
            writeImage(saveFilePath, !workingImageRelocated)
        })
        d.noButtonClicked.connect(closeDialog)
        d.saveAsButtonClicked.connect(function() {
            closeDialog()
            showSaveAsDialog()
        })
    }

    // ---- opening -----------------------------------------------------------

    // Reads the image; what belongs to the image on screen (its values, undo
    // steps, save target, the recent files' first place) changes only when
    // the new one arrives (takeImage), so that a refused image leaves the
    // workspace as it was.
    function openImage(url, rememberFolder) {
        readErrorShown = false
        imageImport.srcUrl = url
        imageImport.procOutput()
        if (rememberFolder) {
            var folder = TUtils.urlToLocalFilePath(TUtils.filePathUrlToFolderUrl(String(url)).toString())
            mainSettings.openDirPath = folder
            mainSettings.saveDirPath = folder
        }
        blocking(0, "Opening File")
        usageEvents.sendOpenImage(url)
    }

    function openFromFileDialog() {
        var filter = "Images (*." + supportedFileTypes.join(" *.") + ");;"
        // The dialog runs an event loop of its own, in which a hand-over may come.
        fileDialogShown = true
        var path = TUtils.getOpenFileName(mainSettings.openDirPath, filter)
        fileDialogShown = false
        if (path === "") {
            openBroughtNothing()
            return
        }
        openImage(TUtils.localFilePathToUrl(path), true)
    }

    // An opened image that the workspace takes: it starts from the default
    // values with a history of its own, and goes first in the recent files.
    function takeImage(image) {
        sessionSaveAsPath = ""
        workingImageRelocated = false
        changesSetAside = false
        rightPanel.resetControls()
        if (standaloneMode)
            askBeforeOverwriting = true
        brevio.clearTSMatCache()
        presetPanel.unselectCollections()
        tMenu.pushRecentFile(String(image.property("fullPath")))
        if (awaitingGivenFile) {
            givenFile = localPathOf(image)
            awaitingGivenFile = false
        }
        // The given file is written back without a question, any other
        // image only after one.
        if (externalEditorMode)
            askBeforeOverwriting = givenFile !== localPathOf(image)
        brevio.input = image
        setForExitingApp(false)
        brevio.setPreviewZoom(imageView.zoom)
        brevio.clearUndoHistory()
        brevio.procPreview()
        brevio.setUndoPoint()
        vmMain.fileName = brevio.input.name
        imageView.init(brevio.input.size)
    }

    function needsSaveQuestion() {
        return imageOpen && forExitingApp && standaloneMode
    }

    function openRecent(url) {
        if (needsSaveQuestion()) {
            openFileFromRecent = true
            tMenu.tempFileName = String(url)
            showSaveQuestion()
        } else {
            openImage(url, true)
        }
    }

    function openFromInstance(url) {
        if (needsSaveQuestion()) {
            openFileFromRecent = true
            pendingFromInstance = true
            tMenu.tempFileName = String(url)
            showSaveQuestion(TUtils.urlToFileName(String(url)))
        } else {
            openImage(url, false)
        }
    }

    // A later start's photo: opened now when nothing is in hand, else kept
    // until it is (handOverCanOpen).
    function takeHandOver(url) {
        if (pluginMode || quitting) {
            console.warn("A photo handed over was not opened: the program " + (pluginMode
                         ? "edits a Photoshop document" : "is closing") + ": " + url)
            return
        }
        handedOverUrl = String(url)
        openHandOver()
    }

    function openHandOver() {
        if (!handOverCanOpen)
            return
        var url = handedOverUrl
        handedOverUrl = ""
        openFromInstance(url)
    }

    function openDropped(urls) {
        if (!standaloneMode || urls.length === 0)
            return
        var url = String(urls[0])
        var ext = TUtils.getFileExtension(TUtils.cleanFilePathString(url)).toLowerCase()
        var known = false
        for (var i = 0; i < supportedFileTypes.length; ++i)
            known = known || String(supportedFileTypes[i]).toLowerCase() === ext
        if (!known) {
            showMessage("File Type Not Supported", "warning",
                        "Please use a supported image file type. Common image file types such as JPEG, PNG, TIFF, etc. are supported. Many RAW image file types are supported as well.\n"
                        + TUtils.cleanFilePathString(url), ["ok"], {})
            return
        }
        if (needsSaveQuestion()) {
            openFileFromDrag = true
            dragFileUrl = url
            showSaveQuestion()
        } else {
            openImage(url, true)
        }
    }

    // ---- saving ------------------------------------------------------------

    // The formats a save writes back over the opened file; others go to Save As.
    function writableFormat(path) {
        return ["jpg", "jpeg", "tif", "tiff", "png"].indexOf(TUtils.getFileExtension(path).toLowerCase()) >= 0
    }

    // Saving works on local paths; the writer gets them as file URLs, so that a
    // name holding "#" or "%" names the file it says and no folder is resolved
    // against the interface's own resources.
    function save() {
        if (workingImageRelocated) {
            writeImage(saveFilePath, false)
            return
        }
        var target = localPathOf(brevio.input)
        if (!writableFormat(target)) {
            showSaveAsDialog()
            return
        }
        saveFilePath = target
        // A read-only file has a question of its own, which asks this one too.
        if (askBeforeOverwriting && !TUtils.isReadOnlyFile(target))
            showOverwriteQuestion()
        else
            writeImage(target, true)
    }

    // "Apply" of an external editor: the result goes back over the file the
    // run was handed, also after a Save As made a copy elsewhere, and the run
    // ends. Another image open, or a file the program cannot write back,
    // takes the way a Save takes.
    function applyToGivenFile() {
        if (editingGivenFile && writableFormat(givenFile))
            writeImage(givenFile, true)
        else
            save()
    }

    // overOpened: the file is the opened image's own, written in its own
    // profile and depth; a Save As file keeps the choices that made it.
    // readOnlyAgreed: the user has answered Yes to replacing a read-only file;
    // changedAgreed: to replacing the opened image's file that another
    // program replaced or changed after it was opened.
    function writeImage(path, overOpened, readOnlyAgreed, changedAgreed) {
        if (pluginMode)
            return
        saveFilePath = path
        if (overOpened && changedAgreed !== true && TUtils.changedSinceOpened(brevio.input, path)) {
            showChangedQuestion(path, readOnlyAgreed)
            return
        }
        if (readOnlyAgreed !== true && TUtils.isReadOnlyFile(path)) {
            showReadOnlyQuestion(path, overOpened, changedAgreed)
            return
        }
        imageExport.replaceReadOnly = readOnlyAgreed === true
        imageExport.replaceChanged = changedAgreed === true
        imageExport.destUrl = TUtils.localFilePathToUrl(path)
        imageExport.saveAs = !overOpened
        // Only the given file's write ends an external editor's run.
        writingGivenFile = externalEditorMode && path === givenFile
        if (writingGivenFile)
            quitAppAfterSave = true
        writeErrorShown = false
        brevio.procOutput("-:SAVE_AS:-")
        blocking(0, "Processing")
    }

    // A save over a read-only file waits for the user's word; No saves nothing
    // and drops what waited for the save.
    function showReadOnlyQuestion(path, overOpened, changedAgreed) {
        showMessage("Read-Only File", "warning",
                    "\"" + TUtils.urlToFileName(path) + "\" is read-only. Saving will replace it with the edited image, and it stays read-only. Do you want to save over it?",
                    ["yes", "no"], {
                        "yes": function() { writeImage(path, overOpened, true, changedAgreed) },
                        "no": function() { dropFollowUps() }
                    }, { "buttonToFocus": "no" })
    }

    // A save over the opened image whose file another program has replaced
    // or changed since it was opened waits for the user's word: Yes writes
    // over that file, Save As offers another, Cancel saves nothing and drops
    // what waited for the save.
    function showChangedQuestion(path, readOnlyAgreed) {
        showMessage("File Changed", "warning",
                    "\"" + TUtils.urlToFileName(path) + "\" was replaced or changed by another program after it was opened. Saving will replace that file with the edited image. Do you want to save over it?",
                    ["yes", "cancel", "custom"], {
                        "yes": function() { writeImage(path, true, readOnlyAgreed, true) },
                        "custom": function() { showSaveAsDialog() },
                        "cancel": function() { dropFollowUps() }
                    }, { "buttonToFocus": "cancel", "customButtonLabel": "Save As...", "customButtonWidth": 110 })
    }

    function saveAs(dialog) {
        var path = dialog.saveFilePath
        var settings = { "saveFilePath": path, "imageType": TUtils.getFileExtension(path).toUpperCase(),
                         "imageQuality": dialog.imageQuality, "compression": dialog.compression,
                         "bitDepth": dialog.bitDepth, "colorSpace": dialog.colorSpace }
        imageExport.destUrl = TUtils.localFilePathToUrl(path)
        imageExport.saveToLR = false
        imageExport.optJpegCompressionQuality = dialog.imageQuality
        imageExport.optTiffCompression = dialog.compression
        imageExport.optBitsPerSample = dialog.bitDepth
        imageExport.optColorSpace = dialog.colorSpace
        imageExport.saveAs = true
        imageExport.replaceReadOnly = dialog.replacesReadOnly === true
        imageExport.replaceChanged = false
        sessionSaveAsPath = dialog.openFilePath
        writingGivenFile = false
        closeDialog()
        vmMain.fileName = TUtils.urlToFileName(path)
        writeErrorShown = false
        brevio.procOutput("-:SAVE_AS:-")
        blocking(0, "Saving")
        saveFilePath = path
        askBeforeOverwriting = false
        workingImageRelocated = true
        usageEvents.sendSaveAs(settings)
    }

    // A save that did not reach the disk: the image keeps its changes and
    // nothing that was waiting for the save happens.
    function saveFailed(reason) {
        blocking(100, "")
        dropFollowUps()
        if (!writeErrorShown) {
            writeErrorShown = true
            showMessage("Error", "error", reason !== "" ? reason : "The image could not be saved.", ["ok"], {})
        }
    }

    function continueStep() {
        // An external editor's write over its file ends the run whatever
        // came meanwhile: the program that started it waits for that end.
        if (handedOverUrl !== "" && followUpWaiting && !writingGivenFile) {
            var handed = handedOverUrl
            handedOverUrl = ""
            dropFollowUps()
            openImage(handed, false)
            return
        }
        if (quitAppAfterSave) {
            exitProcedure(false)
        } else if (openNewFileAnyways) {
            openNewFileAnyways = false
            openFromFileDialog()
        } else if (closeImageAfterSave) {
            closeImage()
        } else if (openFileFromDrag) {
            var dropped = dragFileUrl
            dragFileUrl = ""
            openFileFromDrag = false
            openImage(dropped, true)
        } else if (openFileFromRecent) {
            var recent = tMenu.tempFileName
            var remember = !pendingFromInstance
            openFileFromRecent = false
            pendingFromInstance = false
            tMenu.tempFileName = ""
            openImage(recent, remember)
        }
    }

    // Reset is one step of the history, as every other change is: Undo
    // brings back all the values it cleared at once. A reset that changes
    // nothing adds no step.
    function resetAll() {
        var before = JSON.stringify(brevio.params())
        brevio.resetParams()
        if (JSON.stringify(brevio.params()) !== before)
            brevio.setUndoPoint()
        brevio.procPreview()
    }

    function closeImage() {
        if (forExitingApp) {
            closeImageAfterSave = true
            showSaveQuestion()
            return
        }
        closeImageAfterSave = false
        changesSetAside = false
        brevio.setInput()
        brevio.clearUndoHistory()
        imageView.clear()
        brevio.procPreview()
        brevio.clearTSMatCache()
        rightPanel.resetControls()
    }

    function exitProcedure(applied) {
        if (applied) {
            if (psImageData && !quitting)
                psImageData.savePSImage(brevio.output)
            return
        }
        if (imageOpen && forExitingApp && !pluginMode) {
            quitAppAfterSave = true
            showSaveQuestion()
            return
        }
        quitAppAfterSave = false
        if (pluginMode)
            tAppDelegate.errorCode = VmAppDelegate.ERR_USERCANCELLED
        prepareToQuit()
    }

    function prepareToQuit() {
        quitting = true
        tAppDelegate.refuseHandOvers("it is closing")
        brevio.prepareToQuit()
    }

    // ---- keys --------------------------------------------------------------

    // Escape neither cancels nor closes the workspace: it is taken here, after
    // whatever has the focus (a box, a menu, a drop-down) has had its say, as
    // a shortcut would take it before them.
    function handleKeyPressedEvent(event) {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
        } else if (event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat && imageOpen)
                imageView.setShowAfter(false)
            event.accepted = true
        } else if ((event.modifiers & Qt.ControlModifier) && (event.key === Qt.Key_Equal || event.key === Qt.Key_Plus)) {
            var zoomIn = imageView.previewActions.actionZoomIn
            if (zoomIn.enabled)
                zoomIn.trigger()
            event.accepted = true
        } else if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Z) {
            var action = (event.modifiers & Qt.ShiftModifier) ? workspaceActions.actionRedo : workspaceActions.actionUndo
            if (action.enabled)
                action.trigger()
            event.accepted = true
        }
    }

    function handleKeyReleasedEvent(event) {
        if (event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat && imageOpen)
                imageView.setShowAfter(true)
            event.accepted = true
        }
    }

    Keys.onPressed: handleKeyPressedEvent(event)
    Keys.onReleased: handleKeyReleasedEvent(event)

    // ---- the items the workspace owns ---------------------------------------

    Brevio {
        id: brevio
        inputPreviewerUid: imageView.inputViewerUid
        previewerUid: imageView.outputViewerUid

        onIsReadyChanged: {
            if (!isReady)
                return
            if (maxTextureSize <= 256) {
                showMessage("Available Graphics Memory", "warning",
                            "Your system's available graphics memory is low. Application may become unstable.",
                            ["ok"], { "ok": function() { if (pluginMode) workspaceActions.actionCancel.trigger() } },
                            { "hyperlink": WebLinks.learnMoreUrl, "hyperlinkLabel": "Learn More" })
            }
            procPreview()
        }

        onInputChanged: {
            // The image-open binding may not have seen the new input yet.
            if (input.size.width > 0 && input.size.height > 0) {
                clearProcQueue()
                imageView.clear()
                imageView.init(input.size)
                if (pluginMode)
                    startPluginRun()
                vmMain.fileName = input.name
                procPreview(true)
            } else {
                imageView.clear()
                vmMain.fileName = ""
            }
        }

        onProcDone: {
            if (reqTag === "-:SAVE_AS:-") {
                if (!isSuccess) {
                    saveFailed(msg)
                    return
                }
                blocking(100, "")
                imageExport.procOutput()
            } else if (reqTag === "-:APPLY:-") {
                if (isSuccess)
                    exitProcedure(true)
                else
                    saveFailed(msg)
            } else if (reqTag === "-:PREVIEW:-") {
                if (!imageView.showAfter)
                    imageView.setShowAfter(true)
            } else if (reqTag === "-:PLUGIN_INPUT:-") {
                blocking(100, "")
            }
        }

        // The worker reports each failure once and keeps the detail in the log.
        // A network that could not be applied reports its model type: when it
        // is the chosen one the picture has no AI step, so the choice goes back
        // to "Off", which is what it shows (a preset's thumbnail may fail with
        // another model than the chosen one).
        onError: {
            if (errType === Brevio.HR || errType === Brevio.HDR) {
                var text = errMessage
                if (modelType === errType) {
                    modelType = Brevio.NONE
                    procPreview()
                    text += " Auto Lumetra is set back to Off."
                }
                showMessage("Auto Lumetra", "error", text, ["ok"], {})
            } else {
                showMessage("Error", "error", errMessage, ["ok"], {})
            }
        }

        onReadyToQuit: Qt.quit()
    }

    function startPluginRun() {
        if (tAppDelegate.silentMode) {
            brevio.procOutput("-:APPLY:-")
            return
        }
        setForExitingApp(true)
        brevio.setUndoPoint()
        brevio.procPreview()
        imageView.init(brevio.input.size)
    }

    TImageImport {
        id: imageImport
        rawAutoBrightness: 0.26

        onOutputChanged: {
            if (output.size.width >= 256 && output.size.height >= 256)
                takeImage(output)
            else
                showImageTooSmall(output)
            blocking(100, "")
        }
        onProcDone: {
            if (isSuccess)
                return
            blocking(100, "")
            if (!readErrorShown)
                showRefusal("Failed To Open Image",
                            "The provided image is damaged or corrupt and could not be opened. Please try a different image.")
        }
        onError: {
            readErrorShown = true
            var lines = errMessage.split("\n")
            showRefusal("Error", lines[0] + " " + lines.slice(1).join("\n"))
        }
    }

    TImageExport {
        id: imageExport
        input: brevio.output
        imageDpi: mainSettings.dpiText === "Other" ? mainSettings.dpiOtherText : mainSettings.dpiText

        onError: {
            saveFailed(errMessage)
        }
        onProcDone: {
            if (!isSuccess) {
                saveFailed("")
                return
            }
            setForExitingApp(false)
            if (writingGivenFile)
                tAppDelegate.errorCode = VmAppDelegate.ERR_NONE
            continueStep()
        }
    }

    TPresetExplorer {
        id: presetExplorer
    }

    Halvetor {
        id: filterHost
    }

    Timer {
        id: waitTimer
        objectName: "waitTimer"
        interval: 750
        repeat: false
    }

    Connections {
        target: tAppDelegate
        onFileListChanged: {
            var list = tAppDelegate.fileList
            if (list.length > 0)
                takeHandOver(TUtils.localFilePathToUrl(list[list.length - 1]))
        }
        onDeviceProfileUpdated: brevio.procPreview(true)
    }

    Connections {
        target: pluginMode ? psImageData : null
        ignoreUnknownSignals: true
        onPsImageLoaded: {
            if (inImage.size.width < 256 || inImage.size.height < 256) {
                showImageTooSmall(inImage)
                return
            }
            brevio.input = inImage
        }
        onPsImageSaved: {
            if (quitting)
                return
            tAppDelegate.errorCode = bSaved ? VmAppDelegate.ERR_NONE : VmAppDelegate.ERR_UNKNOWN
            prepareToQuit()
        }
    }

    // Closing the window is a request to leave: unsaved work is asked about first.
    Connections {
        target: vmMain
        onClosing: {
            if (moduleEntry.quitting)
                return
            close.accepted = false
            exitProcedure(false)
        }
    }

    WorkspaceActions {
        id: workspaceActions
        workspace: moduleEntry
        usage: usageEvents
    }

    UsageEvents {
        id: usageEvents
        editorMode: moduleEntry.editorMode
    }

    Component {
        id: messageComponent
        TMessageDialog { }
    }

    // ---- layout ------------------------------------------------------------

    TMenu {
        id: tMenu
        moduleActions: workspaceActions
        viewActions: imageView.previewActions
        isImageOpen: moduleEntry.imageOpen
        appBusy: moduleEntry.appBusy
        pluginMode: moduleEntry.pluginMode

        onOpenRecentFile: openRecent(path)
        onMenusClosed: {
            if (!dialogLoader.item)
                giveKeyboardBack()
        }
        onShowPreferencesDialog: {
            var d = showDialogFile("PreferencesDialog.qml", { "teffectRef": brevio, "presetExplorerRef": presetExplorer })
            if (d)
                d.close.connect(closeDialog)
        }
        onToggleFileLogging: showFileLoggingDialog()
        // The menu has a signal of the same name: the workspace's function is meant.
        onShowProductTour: moduleEntry.showProductTour()
        onOpenGraphicsInformation: {
            closeDialog()
            dialogLoader.sourceComponent = graphicsInfoComponent
        }
        onOpenAboutDialog: {
            closeDialog()
            dialogLoader.sourceComponent = aboutComponent
        }
        onCheckForSoftwareUpdates: tAppDelegate.checkForUpdates()
    }

    // File logging is switched by OK only; the setting (and with it the
    // menu's text) follows what the logger was told.
    function showFileLoggingDialog() {
        if (mainSettings.fileLoggingEnabled) {
            showMessage("File Logging: Off", "information", "Application activity logging has been successfully disabled.",
                        ["ok"], { "ok": function() {
                            fileLogger.disableLogging()
                            mainSettings.fileLoggingEnabled = false
                        } }, { "buttonToFocus": "ok" })
            return
        }
        showMessage("File Logging", "information",
                    "Clicking OK will enable additional logging of application activity that is saved to your computer for support and development purposes. Personal information is never collected, and data will not be sent to Velmora Labs until you send it.",
                    ["ok", "cancel"], { "ok": function() {
                        fileLogger.enableLogging()
                        showMessage("File Logging: On", "information", "Application activity logging has been successfully enabled.",
                                    ["ok"], {}, { "buttonToFocus": "ok" })
                        mainSettings.fileLoggingEnabled = true
                    } }, { "buttonToFocus": "ok" })
    }

    function showProductTour() {
        closeDialog()
        dialogLoader.sourceComponent = productTourComponent
    }

    Component {
        id: aboutComponent
        TAboutDialogNew {
            appName: tAppDelegate.getAppName()
            line1: "2019 Release"
            line2: "AI photo enhancement"
            imageSource: "qrc:/Icons/lumetra.png"
            onClose: closeDialog()
        }
    }
    Component {
        id: graphicsInfoComponent
        TGraphicsInfoDialogNew {
            impServer: vmMain.tNodeProcServer
            appName: tAppDelegate.getAppName()
            onClose: closeDialog()
        }
    }
    Component {
        id: productTourComponent
        TEProductTour {
            numberOfSlides: 4
            slidePath: "qrc:/Icons/Product Tour - "
            slideHeight: 650
            slideRatio: 1.231
            onClose: closeDialog()
        }
    }

    Rectangle {
        id: centreArea
        objectName: "centreArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: rightColumn.left
        color: TC.colorWorkspaceBG

        TMainToolbar {
            id: mainToolbar
            objectName: "mainToolbar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: TC.toolBarHeight
            imagePreviewRef: imageView
            actions: workspaceActions
            appName: tAppDelegate.getAppName()
            waitTimerRef: waitTimer
        }

        TImageView {
            id: imageView
            objectName: "imageView"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: mainToolbar.bottom
            anchors.bottom: parent.bottom
            appBusy: moduleEntry.appBusy
            waitTimerRef: waitTimer

            onRequestProcPreview: {
                if (moduleEntry.imageOpen)
                    brevio.procPreview(bForce)
            }
            onPreviewRectChanged: {
                brevio.setPreviewRect(previewRect)
                brevio.setPreviewZoom(previewScale)
            }
            onZoomChanged: brevio.setPreviewZoom(zoom)
        }

        TOpenImageDropArea {
            id: dropArea
            objectName: "dropArea"
            anchors.fill: imageView
            isImageOpen: moduleEntry.imageOpen
            onOpenImagesFromUrls: openDropped(urls)
            onOpenImage: {
                if (standaloneMode)
                    workspaceActions.actionOpen.trigger()
            }
        }

        TLoadingWindow {
            id: loadingWindow
            objectName: "busyWindow"
            anchors.fill: imageView
            running: moduleEntry.busyWindowRunning
            showBusy: moduleEntry.showBusy
            progress: brevio.progress
            loadingText: brevio.progress > 0 ? "Processing" : "Opening Image"
        }
    }

    // A pan holds the previews back and releases them at its end.
    onPanInProgressChanged: {
        brevio.setNoProcPreview(panInProgress)
        brevio.procPreview()
    }

    Item {
        id: rightColumn
        objectName: "rightColumn"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: TC.widthRightPan
        clip: true

        readonly property bool showPresets: mainSettings.showPresetPanel

        Item {
            id: panelArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: bottomPanel.top

            TRightPanel {
                id: rightPanel
                objectName: "rightPanel"
                width: panelArea.width
                height: panelArea.height
                x: rightColumn.showPresets ? panelArea.width : 0
                Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                // Shown or sliding: Tab passes the panel that has slid away by.
                visible: x < panelArea.width
                teffect: brevio
                viewPortSize: imageView.viewPortSize
                imageSize: imageView.imageSize
                zoom: imageView.zoom
                fitZoom: imageView.fitZoom
                procView: null
                imageArea: imageView.imageArea
                actions: workspaceActions
                editorMode: moduleEntry.editorMode
                imageOpen: moduleEntry.imageOpen
                previewUpdateAvailable: false
                waitTimerRef: waitTimer
                secondarySliderIndent: 35

                onPresetButton: mainSettings.showPresetPanel = btnChecked
                onReset: resetAll()
            }

            TPresetPanel {
                id: presetPanel
                width: panelArea.width
                height: panelArea.height
                x: rightColumn.showPresets ? 0 : -panelArea.width
                Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                visible: x > -panelArea.width
                teffect: brevio
                presetExplorer: presetExplorer
                imageArea: imageView.imageArea
                actions: workspaceActions
                editorMode: moduleEntry.editorMode
                imageOpen: moduleEntry.imageOpen
                onPresetButton: mainSettings.showPresetPanel = btnChecked
            }
        }

        // The opacity of the whole result and the two buttons that leave or keep it.
        Rectangle {
            id: bottomPanel
            objectName: "bottomPanel"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 100
            color: TC.colorPanelTop

            TParamSlider {
                id: opacitySlider
                objectName: "opacitySlider"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                text: "Opacity"
                paramKey: "opacity"
                minimumValue: BrevioParams.minimum(paramKey)
                maximumValue: BrevioParams.maximum(paramKey)
                teffect: brevio
                waitTimerRef: waitTimer
                enabled: moduleEntry.imageOpen
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                spacing: 16

                TToolButton {
                    id: leftButton
                    objectName: "leftButton"
                    buttonWidth: 130
                    dimWhenDisabled: true
                    text: standaloneMode ? "Open" : "Cancel"
                    iconSource: standaloneMode ? "qrc:/Olvetta/icons/open.png" : "qrc:/Olvetta/icons/close.png"
                    enabled: standaloneMode ? workspaceActions.actionOpen.enabled : workspaceActions.actionCancel.enabled
                    onClicked: {
                        if (standaloneMode)
                            workspaceActions.actionOpen.trigger()
                        else
                            workspaceActions.actionCancel.trigger()
                    }
                }
                TToolButton {
                    id: rightButton
                    objectName: "rightButton"
                    buttonWidth: 130
                    // A button that cannot act looks it: without the dimming a
                    // disabled blue button shows the plain grey of an enabled one.
                    dimWhenDisabled: true
                    text: standaloneMode ? "Save As" : "Apply"
                    inColor: TC.velmoraBlue
                    gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                    iconSource: standaloneMode ? "qrc:/Olvetta/icons/save.png" : "qrc:/Olvetta/icons/apply.png"
                    readonly property var target: pluginMode ? workspaceActions.actionApply
                                                  : externalEditorMode ? workspaceActions.actionSave
                                                  : workspaceActions.actionSaveAs
                    enabled: target.enabled
                    onClicked: {
                        if (externalEditorMode && target.enabled)
                            applyToGivenFile()
                        else
                            target.trigger()
                    }
                }
            }
        }
    }

    // The dialogs sit over the whole window, the menu bar included: their
    // shade must dim and block everything a click could reach, and the
    // workspace ends below the menu bar.
    Loader {
        id: dialogLoader
        objectName: "dialogLoader"
        parent: moduleEntry.Window.contentItem ? moduleEntry.Window.contentItem : moduleEntry
        anchors.fill: parent
        z: 100
    }

    // A second start that makes the program an external editor hands over
    // the file to edit.
    onHandOverCanOpenChanged: {
        // After the handler that closed a box or ended a read has run.
        if (handOverCanOpen)
            Qt.callLater(openHandOver)
    }

    onEditorModeChanged: {
        if (externalEditorMode && givenFile === "")
            awaitingGivenFile = true
    }

    Component.onCompleted: {
        vmMain.menuBar = tMenu
        if (externalEditorMode)
            awaitingGivenFile = true
        if (tAppDelegate.fileList.length > 0)
            openImage(TUtils.localFilePathToUrl(tAppDelegate.fileList[0]), true)
        moduleEntry.forceActiveFocus()
        if (mainSettings.showProductTourOnStartup)
            showProductTour()
    }
}
