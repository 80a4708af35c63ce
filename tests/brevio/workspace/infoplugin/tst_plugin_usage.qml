import QtQuick 2.12
import QtTest 1.2
import "../common"

// The usage events of a run started by the Photoshop plug-in: Apply reports a
// save with empty engine settings, Cancel the return to the host.
UsageCase {
    name: "PluginUsage"

    function initTestCase() {
        waitForUsageWorkspace()
    }

    function cleanup() {
        resetWorkspace()
    }

    function test_01_applyAndCancelReportTheirEvents() {
        var rows = [
            // action, event, further members
            ["actionApply", "saveAs", { "engineSettings": "{}" }],
            ["actionCancel", "cancelReturnToHost", {}]
        ]
        for (var i = 0; i < rows.length; ++i) {
            verify(harness.psImageData.setImageFile(harness.copyPhoto("coffee.png")))
            verify(harness.psImageData.loadPSImage())
            waitForImage("Photoshop-image")
            var from = harness.usageRecordCount()
            triggerWhenEnabled(ws.actions[rows[i][0]])
            var events = waitEvents(from, 1)
            checkEvent(events[0], rows[i][1], rows[i][2])
            tryVerify(function() { return harness.quitRequests > 0 }, 60000, "the run ends")
            resetWorkspace()
        }
    }
}
