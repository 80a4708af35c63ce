import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.2
import Marnix 1.0

// The buttons, bar and styles as they show: sizes, label texts, opacities,
// and a screenshot of each.
Item {
    id: stage
    width: 500
    height: 300

TestCase {
    id: testCase
    name: "Buttons"
    when: windowShown

    function test_toolButton() {
        var b = createTemporaryQmlObject("import Marnix 1.0; TToolButton { text: \"&Save && Close\"; iconSource: \"qrc:/TStyle/icons/information.png\" }", stage)
        compare(b.width, 110)
        compare(b.height, 30)
        compare(b.plainText, "Save  Close")
        testFrames.waitForFrame(b)
        compare(findChild(b, "buttonText").text, "Save  Close")
        var clicked = 0
        b.clicked.connect(function() { ++clicked })
        mouseClick(b)
        compare(clicked, 1)
        grabImage(b).save(testShell.artifactPath("TToolButton"))
    }

    function test_toolButtonIcon() {
        var b = createTemporaryQmlObject("import Marnix 1.0; TToolButtonIcon { text: \"Compare\"; checkable: true; iconSource: \"qrc:/TStyle/icons/controls.png\" }", stage)
        compare(b.width, 44)
        compare(b.height, 44)
        compare(b.contentOpacity, 0.7)
        mouseClick(b)
        verify(b.checked)
        compare(b.contentOpacity, 1)
        b.enabled = false
        compare(b.contentOpacity, 0.2)
        b.dimWhenDisabled = false
        compare(b.contentOpacity, 1)
        b.checked = false
        compare(b.contentOpacity, 0.7)
        b.enabled = true
        b.checked = true
        testFrames.waitForFrame(b)
        compare(findChild(b, "caption").text, "Compare")
        grabImage(b).save(testShell.artifactPath("TToolButtonIcon"))
    }

    function test_toolBarAndStyles() {
        var bar = createTemporaryQmlObject("import Marnix 1.0; TToolBar {}", stage)
        compare(bar.width, stage.width)
        compare(bar.height, 44)
        compare(String(bar.color), "#232428")
        grabImage(bar).save(testShell.artifactPath("TToolBar"))

        var drop = createTemporaryQmlObject("import QtQuick.Controls 1.4; import Marnix 1.0; Button { y: 60; width: 160; height: 26; text: \"JPEG\"; style: PmComboBoxButtonStyle {} }", stage)
        testFrames.waitForFrame(drop)
        grabImage(drop).save(testShell.artifactPath("PmComboBoxButtonStyle"))

        var view = createTemporaryQmlObject("import QtQuick 2.15; import QtQuick.Controls 1.4; import Marnix 1.0; ScrollView { y: 100; width: 200; height: 150; style: TScrollViewStyle {} Rectangle { width: 180; height: 600; color: \"#333\" } }", stage)
        testFrames.waitForFrame(view)
        grabImage(view).save(testShell.artifactPath("TScrollViewStyle"))

        var handle = createTemporaryQmlObject("import Marnix 1.0; TCSliderHandle { x: 300; y: 100; valueText: \"0.50\"; pressed: true }", stage)
        compare(handle.width, 21)
        verify(findChild(handle, "valueCaption").visible)
        handle.pressed = false
        verify(!findChild(handle, "valueCaption").visible)
    }
}
}
