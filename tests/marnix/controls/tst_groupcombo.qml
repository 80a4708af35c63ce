import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.2
import Marnix 1.0

// The collapsible section only asks to be opened or closed; the drop-down list
// shows the chosen entry's name and hands the keyboard back when it closes.
Item {
    id: stage
    width: 400
    height: 400

TestCase {
    id: testCase
    name: "GroupAndCombobox"
    when: windowShown

    Component {
        id: groupComponent
        PmCollapsibleGroup {
            width: 300
            groupName: "Basic Adjustments"
            Rectangle { width: 280; height: 60; color: "#444" }
            Rectangle { width: 280; height: 40; color: "#666" }
        }
    }

    SignalSpy { id: headerSpy; signalName: "headerClicked" }

    function test_groupOnlyAsks() {
        var g = createTemporaryObject(groupComponent, stage)
        headerSpy.clear()
        headerSpy.target = g
        var header = findChild(g, "header")
        var content = findChild(g, "content")
        compare(header.height, 34)
        tryCompare(g, "height", 34 + content.height, 1000)
        // Two rectangles, the spacing between them and above and below.
        compare(content.height, 60 + 40 + 3 * 10)
        mouseClick(header)
        compare(headerSpy.count, 1)
        compare(headerSpy.signalArguments[0][0], false)
        verify(g.groupExpanded)
        compare(findChild(g, "chevron").rotation, 0)
        // The owner collapses it: header only, the chevron turned to 270.
        g.groupExpanded = false
        tryCompare(g, "height", 34, 1000)
        tryCompare(findChild(g, "chevron"), "rotation", 270, 1000)
        mouseClick(header)
        compare(headerSpy.count, 2)
        compare(headerSpy.signalArguments[1][0], true)
        verify(!g.groupExpanded)
        g.columnSpacing = 4
        g.groupExpanded = true
        tryCompare(g, "height", 34 + 60 + 40 + 3 * 4, 1000)
        grabImage(g).save(testShell.artifactPath("PmCollapsibleGroup"))
    }

    ListModel {
        id: files
        ListElement { name: "harbour.jpg" }
        ListElement { name: "forest.tif" }
        ListElement { name: "portrait.png" }
    }

    Component {
        id: comboComponent
        PmCombobox {
            x: 20
            y: 20
            width: 200
            height: 28
            model: files
            toolTip: "Open images"
            getFileNameRef: function(index) { return files.get(index).name }
        }
    }

    function test_comboEmptyAtStartThenChosenRow() {
        testShell.reset()
        var c = createTemporaryObject(comboComponent, stage)
        var label = findChild(c, "label")
        compare(c.currentIndex, -1)
        compare(label.text, "")
        verify(!c.popupOpen)
        mouseClick(findChild(c, "button"))
        tryCompare(c, "popupOpen", true, 1000)
        var list = findChild(c, "list")
        compare(list.count, 3)
        // Rows as high as the button, right under it.
        var popup = findChild(c, "popup")
        compare(popup.y, 28)
        compare(popup.height, 3 * 28)
        grabImage(stage).save(testShell.artifactPath("PmCombobox_open"))
        mouseClick(list, 100, 28 * 1.5)
        compare(c.currentIndex, 1)
        tryCompare(c, "popupOpen", false, 1000)
        compare(label.text, "forest.tif")
        compare(testShell.loseFocusCount, 1)
        grabImage(c).save(testShell.artifactPath("PmCombobox"))
    }

    function test_comboKeysReachTheHost() {
        testShell.reset()
        var c = createTemporaryObject(comboComponent, stage)
        var button = findChild(c, "button")
        button.forceActiveFocus()
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        verify(testShell.pressedKeys.indexOf(Qt.Key_Z) >= 0)
        verify(testShell.releasedKeys.indexOf(Qt.Key_Z) >= 0)
    }
}
}
