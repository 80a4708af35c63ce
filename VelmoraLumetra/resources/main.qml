import QtQuick 2.5
import QtQuick.Controls 1.4
import QtQuick.Window 2.2
import QtQuick.Dialogs 1.2
import Qt.labs.settings 1.0
import TBase 1.0
import Olvetta 1.0
import VmAppDelegate 1.0
import TFileLogger 1.0
import Brevio 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The main window: the splash while the processing server starts, then the
// AI adjustment workspace. It owns the "appMain" settings that the whole
// interface reads and writes, and the function that posts usage events.
ApplicationWindow {
    id: vmMain

    title: fileName === "" ? tAppDelegate.getAppName() : tAppDelegate.getAppName() + " - " + TUtils.shownName(fileName)
    width: Math.min(1350, 0.75 * desktopWidth)
    height: Math.min(750, 0.75 * desktopHeight)
    contentItem.minimumWidth: TUtils.isMacOS() ? Math.min(1185, 0.75 * desktopWidth)
                                               : Math.min(1245, 0.75 * desktopWidth)
    contentItem.minimumHeight: Math.min(650, 0.75 * desktopHeight)
    color: TC.colorWorkspaceBG
    visible: true

    readonly property real desktopWidth: TUtils.isMacOS() ? tAppDelegate.getCurrentScreenSize().width
                                                          : Screen.desktopAvailableWidth
    readonly property real desktopHeight: TUtils.isMacOS() ? tAppDelegate.getCurrentScreenSize().height
                                                           : Screen.desktopAvailableHeight

    property int fontSizeStd: Math.round(11 * fontScale)
    property string fileName: ""
    property var tNodeProcServer: null
    property bool procServerReady: false
    property string sessionID: ""
    // Why the processing server could not start; shown instead of the splash.
    readonly property string procServerError: tNodeProcServer ? tNodeProcServer.startError : ""

    // Posts one usage record. Nothing is posted without an endpoint or when
    // the user declined anonymous usage data; an answer is never read.
    function sendUsageData(usageData) {
        if (!EVENTLOGURL || !mainSettings.enableAnonDataCollection)
            return
        var request = new XMLHttpRequest()
        request.open("POST", EVENTLOGURL)
        request.setRequestHeader("Content-Type", "application/json")
        request.setRequestHeader("x-api-key", EVENTLOGKEY)
        request.setRequestHeader("Accept", "application/json")
        request.send(JSON.stringify(usageData))
    }

    function usageEvent(name, data) {
        return { "events": [ { "sessionId": sessionID, "eventName": name, "timestamp": new Date(),
                               "eventData": JSON.stringify(data), "machineId": mainSettings.machineID } ] }
    }

    // The state stored for the next start: one that shows the window.
    onVisibilityChanged: {
        if (visibility === Window.Windowed || visibility === Window.Maximized || visibility === Window.FullScreen)
            mainSettings.vmMain_visibility = visibility
    }

    // The stored size may come from a larger screen (or a damaged settings
    // file): the window is kept within this screen's free area.
    function fitToScreen() {
        width = Math.max(contentItem.minimumWidth, Math.min(width, desktopWidth))
        height = Math.max(contentItem.minimumHeight, Math.min(height, desktopHeight))
    }

    function loadModule() {
        splashLoader.sourceComponent = undefined
        sendUsageData(usageEvent("startApp", {
            "name": tAppDelegate.getAppName(),
            "version": tAppDelegate.getAppVersion(),
            "appMode": tAppDelegate.editorMode === VmAppDelegate.PhotoshopPlugin ? "Plugin" : "Standalone"
        }))
        effectListLoader.active = true
        moduleLoader.setSource("qrc:/Brevio/TModuleEntry.qml", { "teffectList": effectListLoader.item })
    }

    Loader {
        id: serverLoader
        active: false
        sourceComponent: Component { TImpServer { width: 1; height: 1; z: -1 } }
        onLoaded: vmMain.tNodeProcServer = item
    }

    Connections {
        target: vmMain.tNodeProcServer
        onStartErrorChanged: console.warn("processing server cannot start: " + vmMain.tNodeProcServer.startError)
        onIsReadyChanged: {
            if (vmMain.tNodeProcServer.isReady && !vmMain.procServerReady) {
                vmMain.tNodeProcServer.setThreadPriority(0)
                vmMain.procServerReady = true
                console.log("processing server ready")
            }
        }
    }

    Loader {
        id: effectListLoader
        active: false
        sourceComponent: Component { TEffectList { } }
    }

    Loader {
        id: moduleLoader
        anchors.fill: parent
        onLoaded: {
            if (tAppDelegate.editorMode === VmAppDelegate.PhotoshopPlugin) {
                console.log("attempting load PS Image")
                vmMain.fileName = "Photoshop-image"
                if (!tPSImageData.loadPSImage())
                    console.log("Error: failed to load PS image data!")
            }
        }
    }

    Loader {
        id: splashLoader
        objectName: "splashLoader"
        anchors.centerIn: parent
        sourceComponent: Component {
            Item {
                objectName: "splash"
                implicitWidth: vmMain.procServerError === "" ? splashImage.implicitWidth : errorText.implicitWidth
                implicitHeight: vmMain.procServerError === "" ? splashImage.implicitHeight : errorText.implicitHeight

                Image {
                    id: splashImage
                    objectName: "splashImage"
                    anchors.centerIn: parent
                    source: "qrc:/Icons/splash.jpg"
                    visible: vmMain.procServerError === ""
                }
                Text {
                    id: errorText
                    objectName: "startErrorText"
                    anchors.centerIn: parent
                    visible: vmMain.procServerError !== ""
                    width: Math.min(implicitWidth, vmMain.width * 0.8)
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: TC.colorButtonContentRGBA
                    font.pixelSize: 16
                    text: qsTr("The photo engine could not start:") + "\n" + vmMain.procServerError
                }
                // Waits for the processing server; the workspace loads at the
                // first tick after the server is ready.
                Timer {
                    id: guardTimer
                    objectName: "guardTimer"
                    interval: 500
                    repeat: false
                    running: true
                    onTriggered: {
                        if (!vmMain.procServerReady)
                            guardTimer.restart()
                        else
                            vmMain.loadModule()
                    }
                }
            }
        }
    }

    TFileLogger {
        id: fileLogger
    }

    Settings {
        id: mainSettings
        objectName: "mainSettings"
        category: "appMain"
        property alias vmMain_width: vmMain.width
        property alias vmMain_height: vmMain.height
        // Stored, not bound: the window's own visibility follows the window
        // system a moment later, so a stored state is checked as stored.
        property int vmMain_visibility: Window.Windowed
        property string machineID: ""
        property string openPath: tAppDelegate.getUserPictureDirUrl()
        property string openDirPath: TUtils.urlToLocalFilePath(tAppDelegate.getUserPictureDirUrl())
        property url savePath: tAppDelegate.getUserPictureDirUrl()
        property string saveDirPath: TUtils.urlToLocalFilePath(tAppDelegate.getUserPictureDirUrl())
        property string recentFilesList: "[]"
        property string tgrcFolderLocation: tAppDelegate.tgrcFolder
        property double zoomSetting: 4.0
        property bool fileLoggingEnabled: false
        property bool autoUpdatePreview: true
        property bool showPresetPanel: true
        property bool showCollectionsSection: true
        property bool showPresetsSection: true
        property bool showBasicAdjustmentsSection: true
        property bool showAdaptiveExposureSection: true
        property bool showColorAdjustmentsSection: true
        property bool showClaritySection: true
        property bool showPrecisionDetailSection: true
        property bool showGrainSection: true
        property bool showSplitToneSection: true
        property bool showProductTourOnStartup: true
        property bool enableAnonDataCollection: true
        property string saveSuffix: "-lumetra"
        property bool useCPU: false
        property int procBlockSize: 1
        property string lastFileType: "JPG"
        property int lastJPGQuality: 10
        property int lastTIFCompression: 1
        property int lastTIFBitDepth: 16
        property int lastPNGCompression: 1
        property int lastColorSpace: 0
        property string dpiText: "300"
        property string dpiOtherText: ""
        property string defaultRawFileFormat: "jpg"
        property bool showImportPSDDialog: true
        property bool preserveSaveDialogSettings: false
        property int pngCompression: 1
        property int jpegQuality: 100
        property string fileFormat: "JPG"
        property int tiffCompression: 1
        property int bitDepth: 1
        property bool useLastSavedPath: false
    }

    Component.onCompleted: {
        sessionID = TUtils.jsonGuid()
        if (mainSettings.machineID === "")
            mainSettings.machineID = TUtils.jsonGuid()
        // Only a state that shows the window is restored: a minimised, hidden
        // or unknown one opens it as a window.
        var stored = mainSettings.vmMain_visibility
        vmMain.visibility = stored === Window.Maximized || stored === Window.FullScreen ? stored : Window.Windowed
        fitToScreen()
        TUtils.processEvents()
        serverLoader.active = true
    }
}
