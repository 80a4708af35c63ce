import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0
import Olvetta 1.0

// The busy spinner with its text and percentage.
Item {
    id: stage
    width: 600
    height: 400

TestCase {
    id: testCase
    name: "TLoadingWindow"
    when: windowShown

    Component {
        id: loadingComponent
        TLoadingWindow {}
    }

    function test_percentage_data() {
        return [
            { tag: "running at 0", running: true, busy: false, progress: 0, shown: false },
            { tag: "running at 1", running: true, busy: false, progress: 1, shown: false },
            { tag: "running just above 0", running: true, busy: false, progress: 0.004, shown: true, text: "0%" },
            { tag: "running half way", running: true, busy: false, progress: 0.5, shown: true, text: "50%" },
            { tag: "running just below 1", running: true, busy: false, progress: 0.996, shown: true, text: "100%" },
            { tag: "busy, not running", running: false, busy: true, progress: 0.25, shown: true, text: "25%" },
            { tag: "idle", running: false, busy: false, progress: 0.25, shown: false }
        ]
    }

    function test_percentage(data) {
        var w = createTemporaryObject(loadingComponent, stage,
                                      { running: data.running, showBusy: data.busy, progress: data.progress, loadingText: "Processing" })
        var percent = findChild(w, "percentText")
        compare(percent.visible, data.shown)
        if (data.shown)
            compare(percent.text, data.text)
    }

    function test_spinnerAndTextWhileRunning() {
        var w = createTemporaryObject(loadingComponent, stage, { running: false, loadingText: "Opening Image" })
        var spinner = findChild(w, "spinner")
        var text = findChild(w, "loadingText")
        compare(spinner.visible, false)
        compare(text.visible, false)
        w.running = true
        compare(spinner.visible, true)
        compare(text.visible, true)
        compare(text.text, "Opening Image")
        compare(text.font.bold, true)
        tryCompare(spinner, "status", Image.Ready)
        // The spinner sits 20 pixels above the centre and turns.
        fuzzyCompare(spinner.y + spinner.height / 2, w.height / 2 - 20, 1)
        var before = spinner.rotation
        tryVerify(function() { return spinner.rotation !== before }, 2000)
        w.progress = 0.42
        testFrames.waitForFrame(w, 300)
        grabImage(w).save(testShell.artifactPath("Olvetta_TLoadingWindow"))
        w.running = false
        compare(spinner.visible, false)
    }
}
}
