import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// The two- and three-position switches ask their owner for a value and an
// undo point; they never set value themselves.
Item {
    id: stage
    width: 400
    height: 200

TestCase {
    id: testCase
    name: "Toggles"
    when: windowShown

    Component {
        id: twoComponent
        PmToggleButtonStd { x: 10; y: 10; labelText: "Auto"; leftText: "Off"; rightText: "On" }
    }
    Component {
        id: threeComponent
        PmTriToggleButtonStd { x: 10; y: 10; labelText: "Strength"; defaultValue: 1 }
    }

    SignalSpy { id: updateSpy; signalName: "updateValue" }
    SignalSpy { id: undoSpy; signalName: "undoPoint" }

    function make(component, properties) {
        var t = createTemporaryObject(component, stage, properties || {})
        updateSpy.clear()
        undoSpy.clear()
        updateSpy.target = t
        undoSpy.target = t
        testFrames.waitForFrame(t)
        return t
    }

    function updates() {
        var out = []
        for (var i = 0; i < updateSpy.count; ++i)
            out.push(updateSpy.signalArguments[i][0])
        return out
    }

    function dragIndicator(t, toRight) {
        var track = findChild(t, "switch")
        var y = track.height / 2
        var from = toRight ? track.width / 4 : track.width * 3 / 4
        var to = toRight ? track.width * 0.9 : track.width * 0.1
        mousePress(track, from, y)
        for (var i = 1; i <= 10; ++i)
            mouseMove(track, from + (to - from) * i / 10, y)
        mouseRelease(track, to, y)
    }

    function test_twoPosition_data() {
        return [
            { tag: "click at 0", value: 0, action: "click", expected: [1] },
            { tag: "click at 1", value: 1, action: "click", expected: [0] },
            { tag: "drag to the other side", value: 0, action: "dragRight", expected: [1] },
            { tag: "drag back to where it was", value: 1, action: "dragRightAgain", expected: [] },
            { tag: "label restores the default", value: 1, action: "label", expected: [0] },
            { tag: "side label restores the default", value: 1, action: "sideLabel", expected: [0] },
            { tag: "disabled click", value: 0, action: "click", disabled: true, expected: [] },
            { tag: "disabled drag", value: 0, action: "dragRight", disabled: true, expected: [] },
            { tag: "disabled label", value: 1, action: "label", disabled: true, expected: [] },
        ]
    }

    function test_twoPosition(data) {
        var t = make(twoComponent, { value: data.value, disabled: !!data.disabled,
                                     showSideLabel: data.action === "sideLabel" })
        var track = findChild(t, "switch")
        if (data.action === "click")
            mouseClick(track)
        else if (data.action === "dragRight")
            dragIndicator(t, true)
        else if (data.action === "dragRightAgain")
            dragIndicator(t, true)
        else if (data.action === "label")
            mouseClick(findChild(t, "topLabel"))
        else
            mouseClick(findChild(t, "sideLabel"))
        compare(updates(), data.expected)
        compare(undoSpy.count, data.expected.length)
        // The indicator comes back to rest where value puts it.
        var indicator = findChild(t, "indicator")
        tryCompare(indicator, "x", data.value === 1 ? track.width / 2 : 0, 1000)
    }

    function test_twoPositionFollowsValue() {
        var t = make(twoComponent, { value: 0 })
        var indicator = findChild(t, "indicator")
        var track = findChild(t, "switch")
        t.value = 1
        tryCompare(indicator, "x", track.width / 2, 1000)
        compare(String(indicator.color), "#2f8fe8")
        t.disabled = true
        compare(String(indicator.color), "#737373")
        compare(t.height, 24 + 36)
    }

    function test_threePosition_data() {
        return [
            { tag: "left", value: 1, third: 0, expected: 0 },
            { tag: "middle, already chosen", value: 1, third: 1, expected: 1 },
            { tag: "right", value: 0, third: 2, expected: 2 },
        ]
    }

    function test_threePosition(data) {
        var t = make(threeComponent, { value: data.value })
        var track = findChild(t, "switch")
        mouseClick(track, track.width * (data.third + 0.5) / 3, track.height / 2)
        compare(updates(), [data.expected])
        compare(undoSpy.count, 1)
    }

    function test_threePositionLabelAndIndicator() {
        var t = make(threeComponent, { value: 2 })
        mouseClick(findChild(t, "topLabel"))
        compare(updates(), [1])
        compare(undoSpy.count, 1)
        var indicator = findChild(t, "indicator")
        var track = findChild(t, "switch")
        tryCompare(indicator, "x", track.width * 2 / 3, 1000)
        t.value = 0
        tryCompare(indicator, "x", 0, 1000)
    }

    // Whether the grab of t shows the chosen colour at (x, y) of its track,
    // a few pixels below the track's top edge, away from the position's text.
    function chosenShownAt(image, t, x) {
        var track = findChild(t, "switch")
        var chosen = findChild(t, "indicator").color
        var p = track.mapToItem(t, x, 4)
        var c = image.pixel(Math.round(p.x), Math.round(p.y))
        return Math.abs(c.r - chosen.r) < 0.05 && Math.abs(c.g - chosen.g) < 0.05 && Math.abs(c.b - chosen.b) < 0.05
    }

    // The screenshots show the chosen position in the chosen colour, and only it.
    function test_screenshots() {
        var two = make(twoComponent, { value: 1 })
        var image = grabImage(two)
        image.save(testShell.artifactPath("PmToggleButtonStd"))
        var width = findChild(two, "switch").width
        verify(chosenShownAt(image, two, width * 3 / 4), "\"On\" is shown chosen")
        verify(!chosenShownAt(image, two, width / 4), "\"Off\" is not")
        two.destroy()
        var three = make(threeComponent, { value: 1 })
        testFrames.waitForFrame(three)
        image = grabImage(three)
        image.save(testShell.artifactPath("PmTriToggleButtonStd"))
        width = findChild(three, "switch").width
        for (var third = 0; third < 3; ++third)
            compare(chosenShownAt(image, three, width * (third + 0.5) / 3), third === 1, "position " + third)
    }
}
}
