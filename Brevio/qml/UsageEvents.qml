import QtQuick 2.12
import TBase 1.0
import VmAppDelegate 1.0

// The usage events of the workspace: what every event carries (program,
// version, editor mode) and the members of each, as one JSON text. The main
// window posts it, or nothing without an endpoint or after an opt-out.
QtObject {
    id: usage

    property int editorMode: VmAppDelegate.Standalone

    function send(eventName, data) {
        var eventData = { "name": tAppDelegate.getAppName(), "version": tAppDelegate.getAppVersion(),
                          "appMode": editorMode === VmAppDelegate.PhotoshopPlugin ? "Plugin"
                                   : editorMode === VmAppDelegate.ExternalEditor ? "External Editor" : "Standalone" }
        for (var key in data)
            eventData[key] = data[key]
        vmMain.sendUsageData(vmMain.usageEvent(eventName, eventData))
    }

    // The machine as the processing server found it, and the opened file's type.
    function openImageData(url) {
        var info = vmMain.tNodeProcServer ? vmMain.tNodeProcServer.gpuInfo : ({})
        var megabytes = function(kb) { return Math.floor(Number(kb) / 1024) }
        return {
            "systemInfo": JSON.stringify({ "os": info["T_systemOS"], "graphicsHardware": info["GL_RENDERER"],
                                           "openGLDriver": info["GL_VERSION"], "cpuRAM": megabytes(info["T_CPU_RAM"]),
                                           "videoRAM": megabytes(info["T_glvramTotalKB"]),
                                           "previewLimit": info["T_glMaxTextureSize"] }),
            "imageInfo": JSON.stringify({ "imageType": TUtils.getFileExtension(TUtils.cleanFilePathString(String(url))).toUpperCase() })
        }
    }

    // The file named at start opens before the processing server has published
    // what it found; the event then waits for that.
    function sendOpenImage(url) {
        var server = vmMain.tNodeProcServer
        if (!server || Object.keys(server.gpuInfo).length > 0) {
            send("openImage", openImageData(url))
            return
        }
        var sendOnce = function() {
            server.gpuInfoChanged.disconnect(sendOnce)
            send("openImage", openImageData(url))
        }
        server.gpuInfoChanged.connect(sendOnce)
    }

    // The choices of a Save As (saveFilePath, imageQuality, compression,
    // bitDepth, colorSpace); options of other formats stay empty.
    function sendSaveAs(choices) {
        var type = TUtils.getFileExtension(TUtils.cleanFilePathString(String(choices.saveFilePath))).toUpperCase()
        var jpegOrPng = ["JPG", "JPEG", "PNG"].indexOf(type) >= 0
        var tiff = type === "TIF" || type === "TIFF"
        var profiles = ["ProPhoto RGB", "sRGB", "Adobe RGB", "Apple RGB", "Wide-gamut RGB"]
        send("saveAs", {
            "saveAsSettings": JSON.stringify({ "imageType": type,
                                               "qualityJPEGPNG": jpegOrPng ? choices.imageQuality : "",
                                               "compressionTIFF": tiff ? ["None", "LZW", "Zip"][choices.compression] : "",
                                               "bitDepthTIFF": tiff ? choices.bitDepth : "",
                                               "colorProfile": profiles[choices.colorSpace] })
        })
    }
}
