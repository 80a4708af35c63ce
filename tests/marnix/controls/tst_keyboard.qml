import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import QtTest 1.2
import Marnix 1.0

// The controls from the keyboard: Tab reaches each one that acts and its focus
// shows, Space presses a focused button or switch although the window has a
// Space shortcut (as the program's menu has), the arrows choose a switch's
// position or step a slider with one undo step a press, and Tab passes by the
// controls of a collapsed section.
Item {
    id: stage
    width: 500
    height: 400

    property int shortcutHits: 0
    Action {
        shortcut: "Space"
        onTriggered: stage.shortcutHits++
    }

    // Where Tab starts from: the first stop of the window's focus chain.
    Item {
        id: start
        width: 1
        height: 1
        activeFocusOnTab: true
    }
    Item {
        id: holder
        x: 40
        y: 60
        width: 420
        height: 320
    }

    ListModel {
        id: files
        ListElement { name: "harbour.jpg" }
        ListElement { name: "forest.tif" }
    }

TestCase {
    id: testCase
    name: "Keyboard"
    when: windowShown

    Component {
        id: toolButton
        TToolButton { text: "Reset" }
    }
    Component {
        id: iconButton
        TToolButtonIcon { iconSource: "qrc:/TStyle/icons/controls.png" }
    }
    Component {
        id: slider
        PmSlider { width: 300; text: "Exposure" }
    }
    Component {
        id: twoPosition
        PmToggleButtonStd { leftText: "Yes"; rightText: "No"; sliderWidth: 85; sliderHeight: 22 }
    }
    Component {
        id: threePosition
        PmTriToggleButtonStd { labelText: "Auto"; leftText: "Off"; middleText: "Standard"; rightText: "HDR Style" }
    }
    Component {
        id: group
        PmCollapsibleGroup {
            width: 300
            groupName: "BRIGHTNESS"
            TToolButton { objectName: "inside"; text: "Inside" }
        }
    }
    Component {
        id: combo
        PmCombobox {
            width: 200
            height: 28
            model: files
            getFileNameRef: function(index) { return files.get(index).name }
        }
    }
    Component {
        id: after
        TToolButton { objectName: "after"; y: 200; text: "After" }
    }

    SignalSpy { id: updateSpy; signalName: "updateValue" }
    SignalSpy { id: undoSpy; signalName: "undoPoint" }
    SignalSpy { id: eventSpy }

    function make(component, properties) {
        var c = createTemporaryObject(component, holder, properties || {})
        verify(c !== null)
        testFrames.waitForFrame(c)
        stage.shortcutHits = 0
        return c
    }

    function holds(item, inner) {
        for (var p = inner; p; p = p.parent) {
            if (p === item)
                return true
        }
        return false
    }

    function focused() {
        return stage.Window.activeFocusItem
    }

    // Tab from the start: the control's own first stop has the focus.
    function tabTo(c) {
        start.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(holds(c, focused()), "Tab reaches the control")
    }

    function shot(name) {
        testFrames.waitForFrame(stage)
        var path = testShell.artifactPath(name)
        grabImage(stage).save(path)
        return path
    }

    function test_tabReachesItAndItsFocusShows_data() {
        return [
            { tag: "TToolButton", component: toolButton },
            { tag: "TToolButtonIcon", component: iconButton },
            { tag: "PmSlider", component: slider },
            { tag: "PmToggleButtonStd", component: twoPosition },
            { tag: "PmTriToggleButtonStd", component: threePosition },
            { tag: "PmCollapsibleGroup", component: group },
            { tag: "PmCombobox", component: combo }
        ]
    }

    function test_tabReachesItAndItsFocusShows(data) {
        var c = make(data.component)
        start.forceActiveFocus()
        var before = shot("Marnix_focus_" + data.tag + "_before.png")
        tabTo(c)
        var focusedShot = shot("Marnix_focus_" + data.tag + ".png")
        // The control and a few pixels around it, where a ring is drawn.
        var p = c.mapToItem(stage, 0, 0)
        var region = Qt.rect(p.x - 6, p.y - 6, c.width + 12, c.height + 12)
        verify(testPictures.differingShare(before, focusedShot, region) > 0,
               "the focused control looks other than the unfocused one")
    }

    // Space presses what has the focus; the window's Space shortcut waits.
    function test_spacePressesTheFocusedControl_data() {
        return [
            { tag: "TToolButton", component: toolButton, signal: "clicked" },
            { tag: "TToolButtonIcon", component: iconButton, signal: "clicked" },
            { tag: "PmToggleButtonStd", component: twoPosition, signal: "updateValue" },
            { tag: "PmCollapsibleGroup", component: group, signal: "headerClicked" },
            { tag: "PmCombobox", component: combo, popup: true }
        ]
    }

    function test_spacePressesTheFocusedControl(data) {
        var c = make(data.component)
        tabTo(c)
        if (data.signal) {
            eventSpy.target = null
            eventSpy.signalName = data.signal
            eventSpy.target = c
            eventSpy.clear()
        }
        keyClick(Qt.Key_Space)
        if (data.popup) {
            tryCompare(c, "popupOpen", true, 1000)
            keyClick(Qt.Key_Escape)
            tryCompare(c, "popupOpen", false, 1000)
        } else {
            compare(eventSpy.count, 1)
        }
        compare(stage.shortcutHits, 0, "the window's shortcut did not take Space")
    }

    // Each press that moves the switch asks for the value and one undo point;
    // a press against the end asks for nothing.
    function test_arrowsChooseASwitchPosition_data() {
        return [
            { tag: "three, Right from Off", component: threePosition, value: 0, key: Qt.Key_Right, expected: [1] },
            { tag: "three, Left from Standard", component: threePosition, value: 1, key: Qt.Key_Left, expected: [0] },
            { tag: "three, Right at HDR Style", component: threePosition, value: 2, key: Qt.Key_Right, expected: [] },
            { tag: "three, Left at Off", component: threePosition, value: 0, key: Qt.Key_Left, expected: [] },
            { tag: "two, Right from Yes", component: twoPosition, value: 0, key: Qt.Key_Right, expected: [1] },
            { tag: "two, Right at No", component: twoPosition, value: 1, key: Qt.Key_Right, expected: [] },
            { tag: "two, Left from No", component: twoPosition, value: 1, key: Qt.Key_Left, expected: [0] },
            { tag: "two, Space at No", component: twoPosition, value: 1, key: Qt.Key_Space, expected: [0] }
        ]
    }

    function test_arrowsChooseASwitchPosition(data) {
        var c = make(data.component, { value: data.value })
        tabTo(c)
        updateSpy.clear()
        undoSpy.clear()
        updateSpy.target = c
        undoSpy.target = c
        keyClick(data.key)
        var values = []
        for (var i = 0; i < updateSpy.count; ++i)
            values.push(updateSpy.signalArguments[i][0])
        compare(values, data.expected)
        compare(undoSpy.count, data.expected.length)
    }

    function test_aDisabledSwitchIsPassedBy() {
        var c = make(twoPosition, { disabled: true })
        var b = make(after)
        start.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(holds(b, focused()), "Tab goes on to the next control")
        verify(!c.activeFocus)
    }

    // The arrows step a focused slider by its step (ten with Shift); each
    // press is one undo step, closed when the key is released.
    function test_arrowsStepASlider() {
        var s = make(slider, { value: 0 })
        tabTo(s)
        updateSpy.clear()
        undoSpy.clear()
        updateSpy.target = s
        undoSpy.target = s
        keyPress(Qt.Key_Right)
        compare(updateSpy.count, 1)
        compare(updateSpy.signalArguments[0][0], 0.01)
        compare(undoSpy.count, 0, "the step closes with the key")
        keyRelease(Qt.Key_Right)
        compare(undoSpy.count, 1)
        keyClick(Qt.Key_Right, Qt.ShiftModifier)
        compare(updateSpy.count, 2)
        fuzzyCompare(updateSpy.signalArguments[1][0], 0.11, 1e-9)
        compare(undoSpy.count, 2)
        keyClick(Qt.Key_Left)
        fuzzyCompare(updateSpy.signalArguments[2][0], 0.10, 1e-9)
        compare(undoSpy.count, 3)
    }

    // The owner writing its value back (an undo, a reset) while the slider
    // has the focus is no move of the user's: nothing is reported.
    function test_anOwnerWriteWhileFocusedReportsNothing() {
        var s = make(slider, { value: 0.3 })
        tabTo(s)
        updateSpy.clear()
        undoSpy.clear()
        updateSpy.target = s
        undoSpy.target = s
        s.value = 0
        compare(s.value, 0)
        compare(updateSpy.count, 0)
        keyClick(Qt.Key_Right)
        compare(updateSpy.count, 1)
        compare(updateSpy.signalArguments[0][0], 0.01)
    }

    // Tab passes by what a collapsed section holds; the header itself opens
    // and closes it with Space, Return or Enter.
    function test_aCollapsedSectionIsPassedBy() {
        var g = make(group, { groupExpanded: false })
        var b = make(after)
        tryCompare(g, "height", findChild(g, "header").height, 1000)
        tabTo(g)
        verify(holds(findChild(g, "header"), focused()))
        keyClick(Qt.Key_Tab)
        verify(holds(b, focused()), "Tab goes from the header to the next control, not into the section")

        g.groupExpanded = true
        tabTo(g)
        keyClick(Qt.Key_Tab)
        verify(holds(findChild(g, "inside"), focused()), "an open section's controls are reached")

        eventSpy.target = null
        eventSpy.signalName = "headerClicked"
        eventSpy.target = g
        eventSpy.clear()
        tabTo(g)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        compare(eventSpy.count, 2)
        compare(eventSpy.signalArguments[0][0], false)
    }
}
}
