import QtQuick 2.12
import QtTest 1.2
import "../common"
import "../common/UsageRecords.js" as Usage

// The external editor reports the file it was started with as an opened image.
UsageCase {
    name: "ExternalUsage"

    function initTestCase() {
        waitForUsageWorkspace()
    }

    function test_01_theStartFileIsReportedAsOpened() {
        tryVerify(function() {
            return Usage.eventsSince(harness.usageRecords(), 0).some(function(e) { return e.name === "openImage" })
        }, 10000, "the start file's event arrives")
        var opened = Usage.eventsSince(harness.usageRecords(), 0).filter(function(e) { return e.name === "openImage" })
        checkEvent(opened[0], "openImage", { "systemInfo": opened[0].data.systemInfo, "imageInfo": "{\"imageType\":\"JPG\"}" })
        // Sent before the processing server had published its findings, the
        // event still carries them.
        var info = win.tNodeProcServer.gpuInfo
        compare(JSON.parse(opened[0].data.systemInfo),
                { "os": info["T_systemOS"], "graphicsHardware": info["GL_RENDERER"], "openGLDriver": info["GL_VERSION"],
                  "cpuRAM": Math.floor(info["T_CPU_RAM"] / 1024), "videoRAM": Math.floor(info["T_glvramTotalKB"] / 1024),
                  "previewLimit": info["T_glMaxTextureSize"] })
    }
}
