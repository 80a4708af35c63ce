import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import Marnix 1.0
import Olvetta 1.0

// The information panel: navigator and histogram of the image shown, the
// histogram switched between RGB, HSL and off by its tab buttons.
Item {
    id: stage
    width: 400
    height: 600

TestCase {
    id: testCase
    name: "TInfoPanel"
    when: windowShown

    TEffectList { id: projects }

    Component {
        id: panelComponent
        TInfoPanel {}
    }

    function test_histogramSizeBrightnessAndTabs() {
        var panel = createTemporaryObject(panelComponent, stage)
        var histogram = findChild(panel, "histogram")
        fuzzyCompare(histogram.brightness, 0.75, 1e-6)
        compare(histogram.width, 256)
        compare(histogram.height, 171)
        compare(histogram.type, THistogram.RGB)
        var table = [ ["HSL", THistogram.HSL], ["Off", THistogram.NONE], ["RGB", THistogram.RGB], ["Off", THistogram.NONE],
                      ["HSL", THistogram.HSL] ]
        for (var i = 0; i < table.length; ++i) {
            var tab = findChild(panel, "histogramTab" + table[i][0])
            mouseClick(tab)
            compare(histogram.type, table[i][1], table[i][0])
            verify(tab.checked)
        }
    }

    function test_imageReachesNavigatorAndHistogram() {
        projects.newTEffect(Qt.size(120, 80), Qt.rgba(0.8, 0.4, 0.1, 1))
        var image = projects.getTEffectPtr(projects.rowCount() - 1).ptr.input
        verify(!image.isEmpty())
        var panel = createTemporaryObject(panelComponent, stage)
        verify(findChild(panel, "histogram").tsmat.isEmpty())
        panel.image = image
        compare(findChild(panel, "histogram").tsmat.size, Qt.size(120, 80))
        compare(findChild(panel, "navigator").tsmat.size, Qt.size(120, 80))
        testFrames.waitForFrame(panel, 500)
        grabImage(panel).save(testShell.artifactPath("Olvetta_TInfoPanel"))
    }
}
}
