import QtQuick 2.12
import QtTest 1.2
import "UsageRecords.js" as Usage

// A workspace test that reads the usage events the program posted to the
// run's recording endpoint.
WorkspaceCase {
    property var settings: null
    readonly property string apiKey: "0123456789abcdefghijABCDEFGHIJ0123456789"
    readonly property string appMode: ["Standalone", "Plugin", "External Editor"][harness.editorMode]

    function waitForUsageWorkspace() {
        waitForWorkspace()
        settings = findChild(win, "mainSettings")
        verify(settings !== null, "the main window's settings")
        // The start posts an event of its own; on a slow machine it may arrive
        // after the first action a test counts events from.
        tryVerify(function() {
            return Usage.eventsSince(harness.usageRecords(), 0).some(function(e) { return e.name === "startApp" })
        }, 30000, "the start's usage event arrives")
    }

    // The events that arrived after the first `from` records, once `count` have.
    function waitEvents(from, count) {
        tryVerify(function() { return Usage.eventsSince(harness.usageRecords(), from).length >= count },
                  10000, count + " usage event(s) arrive")
        return Usage.eventsSince(harness.usageRecords(), from)
    }

    // The record as the service expects it, and eventData with exactly the
    // members every event has plus `members`.
    function checkEvent(found, name, members) {
        compare(found.name, name)
        compare(Usage.envelopeFaults(found, win.sessionID, settings.machineID, apiKey), "", name + " record")
        compare(found.data.name, "Velmora Lumetra")
        compare(found.data.version, harness.delegate.getAppVersion())
        compare(found.data.appMode, appMode)
        compare(Usage.keysOf(found.data), ["appMode", "name", "version"].concat(Object.keys(members)).sort().join(","))
        for (var key in members)
            compare(found.data[key], members[key], name + " " + key)
    }
}
