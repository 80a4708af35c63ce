import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import TEImageIO 1.0
import Brevio 1.0

// The toolbar over the real image view with a photo through the real effect,
// wired as the workspace wires them; driven with the mouse. Screenshots of
// the single, 100 %, dual and split views go to the test artifacts.
Item {
    id: stage
    width: 1000
    height: 700

    TImpServer {
        id: server
        width: 16
        height: 16
    }

    Timer {
        id: waitTimer
        interval: 750
    }

    TMainToolbar {
        id: toolbar
        width: stage.width
        imagePreviewRef: view
        appName: "Velmora Lumetra"
        waitTimerRef: waitTimer
    }

    TImageView {
        id: view
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        waitTimerRef: waitTimer
    }

    TImageImport {
        id: importer
    }

    property var effect: null

    Connections {
        target: view
        function onRequestProcPreview(bForce) {
            if (stage.effect && view.imageOpen)
                stage.effect.procPreview(bForce)
        }
        function onPreviewRectChanged() {
            if (stage.effect) {
                stage.effect.setPreviewRect(view.previewRect)
                stage.effect.setPreviewZoom(view.previewScale)
            }
        }
        function onZoomChanged() {
            if (stage.effect)
                stage.effect.setPreviewZoom(view.zoom)
        }
    }

    SignalSpy {
        id: previews
        signalName: "procDone"
    }

    TestCase {
        id: testCase
        name: "MainToolbarWithPhoto"
        when: windowShown

        function button(name) {
            var item = findChild(toolbar, name)
            verify(item !== null, name)
            return item
        }

        function initTestCase() {
            tryCompare(server, "isReady", true, 20000)
            stage.effect = Qt.createQmlObject("import Brevio 1.0; Brevio {}", stage)
            tryCompare(stage.effect, "isReady", true, 20000)
            stage.effect.inputPreviewerUid = view.inputViewerUid
            stage.effect.previewerUid = view.outputViewerUid

            var read = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: \"procDone\" }", testCase)
            read.target = importer
            importer.srcUrl = testShell.photoUrl("hubble_deep_field.jpg")
            importer.procOutput()
            read.wait(20000)
            compare(read.signalArguments[0][0], true)
            read.destroy()

            previews.target = stage.effect
            stage.effect.brightness = -0.4
            stage.effect.input = importer.output
            view.init(importer.output.size)
            waitForPreview()
        }

        function cleanupTestCase() {
            view.clear()
            stage.effect.destroy()
            stage.effect = null
        }

        function waitForPreview() {
            previews.clear()
            stage.effect.procPreview(true)
            tryVerify(function () {
                for (var i = 0; i < previews.count; ++i) {
                    if (previews.signalArguments[i][0] === "-:PREVIEW:-")
                        return true
                }
                return false
            }, 30000)
            tryCompare(stage.effect, "isBusy", false, 30000)
            testFrames.waitForFrame(stage, 1000)
        }

        function shot(name) {
            waitForPreview()
            grabImage(stage).save(testShell.artifactPath("toolbar_photo_" + name))
        }

        function test_1_fit() {
            verify(view.zoom > 0 && view.zoom === view.fitZoom)
            compare(findChild(toolbar, "zoomText").text, Math.round(view.zoom * 100) + "%")
            verify(findChild(toolbar, "zoomSlider").enabled)
            shot("fit")
        }

        function test_2_zoom100() {
            mouseClick(button("zoom100Button"))
            compare(view.zoom, 1.0)
            compare(findChild(toolbar, "zoomText").text, "100%")
            verify(view.previewRect.width < 1 || view.previewRect.height < 1)
            shot("100")
            mouseClick(button("fitButton"))
            compare(view.zoom, view.fitZoom)
        }

        // A small slider move leaves the real view alone; a larger one zooms
        // it and recomputes the visible region.
        function test_3_slider() {
            var slider = findChild(toolbar, "zoomSlider")
            var fit = view.zoom
            waitTimer.stop()
            slider.value = fit + 0.05
            compare(view.zoom, fit)
            verify(!waitTimer.running)
            slider.value = 1.5
            compare(view.zoom, 1.5)
            verify(waitTimer.running)
            verify(view.previewRect.width < 1)
            mouseClick(button("fitButton"))
            compare(view.zoom, view.fitZoom)
        }

        function test_4_dualAndSplit() {
            mouseClick(button("dualButton"))
            verify(view.isSideBySide)
            shot("dual")
            mouseClick(button("splitButton"))
            verify(view.isSplitView)
            verify(!view.isSideBySide)
            shot("split")
            mouseClick(button("splitButton"))
            verify(!view.isSplitView)
        }
    }
}
