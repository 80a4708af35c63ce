import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import Brevio 1.0

// The effect as the workspace's QML meets it, with the processing server running.
TestCase {
    id: testCase
    name: "Brevio"
    width: 64
    height: 64
    when: windowShown

    TImpServer {
        id: server
        width: 16
        height: 16
    }

    SignalSpy {
        id: spy
    }

    function readyEffect() {
        tryCompare(server, "isReady", true, 20000)
        var effect = Qt.createQmlObject("import Brevio 1.0; Brevio {}", testCase)
        verify(effect !== null)
        tryCompare(effect, "isReady", true, 20000)
        return effect
    }

    function test_defaults() {
        var effect = readyEffect()
        compare(effect.className, "Brevio")
        compare(effect.version, 100)
        compare(effect.modelType, Brevio.NONE)
        compare(effect.aistrength, 1.0)
        fuzzyCompare(effect.denoise, 0.01, 1e-6)
        fuzzyCompare(effect.hlHue, 0.15, 1e-6)
        fuzzyCompare(effect.sdHue, 0.65, 1e-6)
        compare(effect.filmgrain_size, 2.0)
        compare(effect.filmgrain_lumOnly, true)
        compare(effect.opacity, 1.0)
        compare(effect.procBlockSize, 1)
        compare(effect.contrast_regions, 12)
        compare(effect.exposure_regions, 1)
        compare(effect.autoBrightenMode, 0)
        compare(effect.vignetteLocation, Qt.point(0.5, 0.5))
        fuzzyCompare(effect.defaultValue("denoise"), 0.01, 1e-6)
        compare(effect.defaultValue("contrast_regions"), 12)
        effect.destroy()
    }

    function test_writesFromQml() {
        var effect = readyEffect()
        spy.target = effect
        spy.signalName = "modelTypeChanged"
        effect.modelType = Brevio.HDR
        compare(effect.modelType, 2)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        effect.modelType = Brevio.HDR
        compare(spy.count, 1)

        spy.clear()
        spy.signalName = "brightnessChanged"
        effect.brightness = 0.0000005
        compare(spy.count, 0)
        effect.brightness = 0.25
        compare(spy.count, 1)
        compare(effect.getPreset().brightness, 0.25)

        effect.vignetteLocation = Qt.point(0.5, 0.6)
        compare(effect.vignetteLocation, Qt.point(0.5, 0.6))
        effect.color = "#102030"
        compare(effect.color, "#102030")
        effect.setmidpoint(0.2)
        compare(effect.midPoint, 0)
        effect.destroy()
    }
}
