import QtQuick 2.12
import QtQuick.Controls 1.4
import TBase 1.0

// The workspace's commands as the menu, the toolbar and the panels offer them:
// each knows when it can run and what it asks the workspace to do.
QtObject {
    id: actions
    objectName: "workspaceActions"

    // The workspace the commands act on, and where their usage events go.
    property Item workspace: null
    property QtObject usage: null

    property Action actionApply: Action {
        text: "Apply"
        tooltip: "Apply changes, return back to the host application"
        enabled: workspace.pluginMode || (workspace.imageOpen && workspace.forExitingApp)
        onTriggered: {
            usage.send("saveAs", { "engineSettings": "{}" })
            workspace.teffect.procOutput("-:APPLY:-")
        }
    }
    property Action actionCancel: Action {
        text: "Cancel"
        tooltip: "Cancel changes, and return back to the host application"
        onTriggered: {
            usage.send("cancelReturnToHost", {})
            workspace.exitProcedure(false)
        }
    }
    property Action actionOpen: Action {
        text: "Open Image..."
        tooltip: "Open a new image"
        shortcut: "Ctrl+O"
        enabled: !workspace.busyWindowRunning
        onTriggered: {
            if (workspace.imageOpen) {
                workspace.teffect.clearTSMatCache()
                workspace.presetPanel.unselectCollections()
            }
            if (workspace.imageOpen && workspace.forExitingApp && workspace.standaloneMode) {
                workspace.openNewFileAnyways = true
                workspace.showSaveQuestion()
            } else {
                workspace.openFromFileDialog()
            }
        }
    }
    property Action actionUndo: Action {
        text: "Undo"
        tooltip: "Undo last action"
        shortcut: StandardKey.Undo
        enabled: !workspace.busyWindowRunning && workspace.teffect.canUndo
        onTriggered: {
            workspace.teffect.undo()
            workspace.teffect.procPreview()
            usage.send("undo", {})
        }
    }
    property Action actionRedo: Action {
        text: "Redo"
        tooltip: "Redo last action"
        shortcut: StandardKey.Redo
        enabled: !workspace.busyWindowRunning && workspace.teffect.canRedo
        onTriggered: {
            workspace.teffect.redo()
            workspace.teffect.procPreview()
            usage.send("redo", {})
        }
    }
    property Action actionSave: Action {
        text: "Save" + " " + TUtils.shownName(vmMain.fileName)
        tooltip: "Save over the current image"
        shortcut: "Ctrl+S"
        enabled: !workspace.pluginMode && workspace.imageOpen && !workspace.appBusy && workspace.forExitingApp
        onTriggered: workspace.save()
    }
    property Action actionSaveAs: Action {
        text: "Save As..."
        tooltip: "Save a copy of the current image"
        shortcut: "Ctrl+Shift+S"
        enabled: workspace.imageOpen && !workspace.appBusy
        onTriggered: workspace.showSaveAsDialog()
    }
    property Action actionExit: Action {
        text: "Exit"
        shortcut: StandardKey.Quit
        enabled: workspace.standaloneMode
        onTriggered: workspace.exitProcedure(false)
    }
    property Action actionCloseImage: Action {
        text: "Close Image"
        tooltip: "Cancel changes, and close this image"
        enabled: workspace.imageOpen && !workspace.appBusy
        onTriggered: workspace.closeImage()
    }
    property Action actionAddPreset: Action {
        text: "Add"
        tooltip: "Save current settings as a preset"
        enabled: workspace.imageOpen && !workspace.appBusy
        onTriggered: {
            var d = workspace.showDialogFile("SavePresetDialog.qml", { "presetExplorer": workspace.presetExplorer,
                                                 "selections": workspace.presetExplorer.getCollections() })
            if (!d)
                return
            d.save.connect(function() {
                var meta = { "guid": TUtils.jsonGuid(), "presetAuthor": "", "presetDesc": d.presetDescription,
                             "presetVers": tAppDelegate.getAppVersion() }
                var name = d.presetName
                var saved = workspace.presetExplorer.savePreset(name, d.targetCollection,
                                                                TUtils.presetToString(workspace.teffect.getPreset()), JSON.stringify(meta))
                workspace.closeDialog()
                // A preset that did not reach the disk is never lost in silence.
                if (!saved)
                    workspace.showMessage("Error", "error", "The preset \"" + name + "\" could not be saved.", ["ok"], {})
            })
            d.cancel.connect(workspace.closeDialog)
        }
    }
    property Action actionAddCollection: Action {
        text: "Add Collection"
        tooltip: "Create a new collection"
        enabled: workspace.imageOpen && !workspace.appBusy
        onTriggered: {
            var d = workspace.showDialogFile("AddCollectionDialog.qml", { "presetExplorer": workspace.presetExplorer })
            if (!d)
                return
            d.save.connect(function() {
                workspace.presetExplorer.addCollection(d.collectionName)
                workspace.closeDialog()
            })
            d.cancel.connect(workspace.closeDialog)
        }
    }
    property Action actionDeletePreset: Action {
        tooltip: "Delete this preset"
        enabled: workspace.imageOpen && !workspace.appBusy
        onTriggered: {
            workspace.showMessage("Delete Preset", "warning", "Are you sure you want to delete this preset? This cannot be undone.",
                                  ["yes", "no"], { "yes": function() { workspace.presetExplorer.deletePreset(workspace.presetPanel.nextPresetToDelete) } })
        }
    }
}
