import QtQuick 2.5
import Qt.labs.settings 1.0
import TBase 1.0
import Brevio 1.0
import VmAppDelegate 1.0

// Stands in for the AI adjustment workspace in a Photoshop plug-in run: the
// handed-over image becomes the input of a Brevio effect; a silent run applies
// the "Standard" network and hands the result back. What an interactive
// "user" does is the setting psStandIn/interactive: "cancel" (the default),
// "emptyResult" (hands back before anything was processed), "wait" (keeps
// working until the process is ended from outside) or "applyWhenTold" (sets
// psStandIn/waiting once the image is in, then applies as soon as the file
// psStandIn/applyFile exists; a silent run waits so too).
// Every run moves each denoise value up by one, so the host can tell whether
// the block came back.
Item {
    id: standIn
    objectName: "standIn"
    property var teffectList: null
    property bool started: false

    Settings {
        id: standInSettings
        category: "psStandIn"
        property string interactive: "cancel"
        property string applyFile: ""
        property bool waiting: false
    }

    Timer {
        id: toldTimer
        interval: 20
        repeat: true
        onTriggered: {
            if (!TUtils.fileExists(standInSettings.applyFile, true))
                return
            stop()
            effect.procOutput("-:APPLY:-")
        }
    }

    Brevio {
        id: effect
        onIsReadyChanged: standIn.startWhenReady()
        onProcDone: {
            if (reqTag === "-:APPLY:-")
                tPSImageData.savePSImage(effect.output)
        }
        onReadyToQuit: Qt.quit()
    }

    function startWhenReady() {
        if (!effect.isReady || started || effect.input.isEmpty())
            return
        started = true
        if (tAppDelegate.silentMode && standInSettings.interactive !== "applyWhenTold") {
            effect.modelType = 1
            effect.procOutput("-:APPLY:-")
        } else if (standInSettings.interactive === "emptyResult") {
            tPSImageData.savePSImage(effect.output)
        } else if (standInSettings.interactive === "applyWhenTold") {
            standInSettings.waiting = true
            toldTimer.start()
        } else if (standInSettings.interactive === "cancel") {
            tAppDelegate.errorCode = VmAppDelegate.ERR_USERCANCELLED
            effect.prepareToQuit()
        }
    }

    Connections {
        target: tPSImageData
        onPsImageLoaded: {
            var p = tPSImageData.getDeNoiseParams()
            tPSImageData.saveDeNoiseParams(p.param1 + 1, p.param2 + 1, p.param3 + 1, p.param4 + 1,
                                           p.param5 + 1, p.param6 + 1, p.param7 + 1)
            effect.input = inImage
            standIn.startWhenReady()
        }
        onPsImageSaved: {
            tAppDelegate.errorCode = VmAppDelegate.ERR_NONE
            effect.prepareToQuit()
        }
    }
}
