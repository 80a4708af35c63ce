import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// The brush overlays preview the stroke with TMaskDraw: shown at half opacity
// while the button is down, drawn at most 1000 pixels on its longer side and
// scaled back over the whole view, hidden on release; the stroke goes to the
// owner in image-unit coordinates.
Item {
    id: stage
    width: 1200
    height: 640

    Item {
        id: wideView
        width: 1500
        height: 600
    }
    Item {
        id: smallView
        width: 400
        height: 300
    }

    TestCase {
        id: testCase
        name: "BrushOverlays"
        when: windowShown

        SignalSpy { id: startSpy; signalName: "strokeStarted" }
        SignalSpy { id: finishSpy; signalName: "strokeFinished" }
        SignalSpy { id: undoSpy; signalName: "undoPoint" }
        SignalSpy { id: healSpy; signalName: "healCommand" }

        function attach(o) {
            for (var spy of [startSpy, finishSpy, undoSpy]) {
                spy.clear()
                spy.target = o
            }
        }

        function test_previewFollowsTheStroke_data() {
            return [
                { tag: "mask brush, wide view", type: "TOverlayBrush", view: wideView, w: 1000, h: 400, scale: 1.5 },
                { tag: "heal brush, small view", type: "TOverlayHealBrush", view: smallView, w: 400, h: 300, scale: 1 },
            ]
        }

        function test_previewFollowsTheStroke(data) {
            var overlay = createTemporaryQmlObject("import Marnix 1.0; " + data.type + " { radius: 0.05; softness: 0 }", data.view)
            attach(overlay)
            var preview = findChild(overlay, "maskDraw")
            compare(preview.width, data.w)
            compare(preview.height, data.h)
            fuzzyCompare(preview.scale, data.scale, 1e-9)
            compare(preview.opacity, 0.5)
            verify(!preview.visible)

            mousePress(overlay, 100, 100)
            verify(preview.visible)
            compare(startSpy.count, 1)
            for (var i = 1; i <= 10; ++i)
                mouseMove(overlay, 100 + i * 20, 100)
            testFrames.waitForFrame(overlay)
            // The stroke shows red (half transparent) under its path, nothing beside it.
            var shot = grabImage(stage)
            verify(shot.red(200, 100) > shot.green(200, 100) + 40)
            compare(shot.red(200, 250), shot.green(200, 250))
            mouseRelease(overlay, 300, 100)
            verify(!preview.visible)
            compare(finishSpy.count, 1)
            var points = finishSpy.signalArguments[0][0]
            compare(points.length, 11)
            fuzzyCompare(points[0].x, 100 / data.view.width, 1e-9)
            fuzzyCompare(points[10].x, 300 / data.view.width, 1e-9)
            fuzzyCompare(points[10].y, 100 / data.view.height, 1e-9)
            compare(undoSpy.count, 1)
        }

        function test_healCommand() {
            var overlay = createTemporaryQmlObject("import Marnix 1.0; TOverlayHealBrush { radius: 0.02; uid: \"heal-1\" }", smallView)
            healSpy.clear()
            healSpy.target = overlay
            mousePress(overlay, 40, 30)
            mouseMove(overlay, 80, 30)
            mouseRelease(overlay, 80, 30)
            compare(healSpy.count, 1)
            var command = healSpy.signalArguments[0][0]
            compare(command.type, "heal")
            compare(command.uid, "heal-1")
            compare(command.patchRadius, 4)
            fuzzyCompare(command.maskRadius, 0.02, 1e-6)
            compare(command.stroke.length, 2)
            fuzzyCompare(command.stroke[1].x, 0.2, 1e-9)
            fuzzyCompare(command.stroke[1].y, 0.1, 1e-9)
        }
    }
}
