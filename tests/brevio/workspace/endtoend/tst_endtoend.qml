import QtQuick 2.12
import QtTest 1.2
import TEImageIO 1.0
import Brevio 1.0
import "../common"

// The whole program as another application's external editor, started on a
// PNG photograph: "Standard", then "Apply". The file written over the original
// must be what the AI adjustment computes without any interface: the same
// photograph read by the same reader, the effect at "Standard" and nothing
// else changed, the same writer with its defaults.
WorkspaceCase {
    id: endToEnd
    name: "ExternalEditorEndToEnd"

    readonly property string photo: "motorcycle_left.png"

    // The effect on its own, beside the program's processing server.
    Component {
        id: headlessComponent
        Item {
            property alias reader: reader
            property alias adjustment: adjustment
            property alias writer: writer
            TImageImport { id: reader }
            Brevio { id: adjustment }
            TImageExport { id: writer; input: adjustment.output }
        }
    }

    SignalSpy { id: readDone; signalName: "procDone" }
    SignalSpy { id: adjustDone; signalName: "procDone" }
    SignalSpy { id: writeDone; signalName: "procDone" }

    function initTestCase() {
        waitForWorkspace()
    }

    // What the effect gives for the photograph at model type 1, written next
    // to the copy the program works on.
    function headlessResult(source) {
        var parts = createTemporaryObject(headlessComponent, endToEnd)
        verify(parts !== null)
        tryVerify(function() { return parts.adjustment.isReady }, 30000, "the headless effect is ready")
        readDone.target = parts.reader
        adjustDone.target = parts.adjustment
        writeDone.target = parts.writer

        parts.reader.srcUrl = harness.fileUrl(source)
        parts.reader.procOutput()
        tryVerify(function() { return readDone.count === 1 }, 30000, "the photograph is read")
        verify(readDone.signalArguments[0][0], "the read succeeded")

        parts.adjustment.input = parts.reader.output
        parts.adjustment.modelType = 1
        parts.adjustment.procOutput("-:SAVE_AS:-")
        tryVerify(function() { return adjustDone.count === 1 }, 120000, "the full-size result is computed")
        compare(adjustDone.signalArguments[0][0], "-:SAVE_AS:-")
        verify(adjustDone.signalArguments[0][1], adjustDone.signalArguments[0][2])

        var target = source.substring(0, source.lastIndexOf("/")) + "/headless.png"
        parts.writer.destUrl = harness.fileUrl(target)
        parts.writer.procOutput()
        tryVerify(function() { return writeDone.count === 1 }, 30000, "the result is written")
        verify(writeDone.signalArguments[0][0], "the write succeeded")
        return target
    }

    function test_standardThenApplyWritesTheHeadlessResult() {
        var path = harness.startFile
        compare(path.substring(path.lastIndexOf("/") + 1), photo)
        waitForImage(photo)
        var original = harness.copyPhoto(photo, "original")
        var expected = headlessResult(original)
        var before = harness.digest(path)

        // The adjustment panel in front of the presets, as the process test's settings have it.
        findChild(win, "mainSettings").showPresetPanel = false
        var modelSwitch = findChild(ws, "modelSwitch")
        tryVerify(function() { return modelSwitch.visible }, 5000, "the adjustment panel shows")
        // The panel slides in on the scene's animation clock, which falls behind
        // the wall clock on a loaded machine; until it is in place, part of it
        // lies outside the clipped column and a click there reaches nothing.
        tryCompare(findChild(ws, "rightPanel"), "x", 0, 10000, "the adjustment panel slides in")
        var track = findChild(modelSwitch, "switch")
        mouseClick(track, track.width / 2, track.height / 2)
        tryCompare(effect, "modelType", 1)
        tryVerify(function() { return ws.forExitingApp }, 10000, "the image counts as changed")
        waitIdle(120000)
        harness.grab("endtoend-standard")

        var apply = findChild(ws, "rightButton")
        compare(apply.text, "Apply")
        verify(apply.enabled)
        mouseClick(apply)
        tryVerify(function() { return harness.quitRequests > 0 }, 120000, "the program ends by itself")
        verifyNoDialog()
        compare(harness.errorCode(), 0)
        verify(harness.digest(path) !== before, "the original was written over")
        compare(harness.imageSizeOf(path), "741x500")

        // The network and the writer changed the picture well beyond the tolerance ...
        var change = harness.meanDifference(path, original)
        verify(change > 3, "mean change against the original: " + change)
        // ... and the program wrote what the effect alone computes: on average
        // within one 8-bit level, no more than a thousandth of the values
        // further than two levels off (GPU rounding).
        var mean = harness.meanDifference(path, expected)
        var far = harness.shareDifferingBy(path, expected, 2)
        console.log("against the headless result: mean " + mean + ", share over 2 levels " + far)
        verify(mean >= 0 && mean < 1.0, "mean difference " + mean)
        verify(far >= 0 && far < 0.001, "share over 2 levels " + far)

        // The process test of the real program compares its file with this one.
        verify(harness.keep(path, "endtoend_applied.png") !== "")
    }
}
