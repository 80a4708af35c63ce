import QtQuick 2.12
import QtTest 1.2

// The first window on a laptop's or a projector's screen, with no stored size:
// the tool bar's zoom controls and the bottom panel lie whole in the window,
// uncovered, and every control of the adjustment panel can be scrolled into
// view whole.
TestCase {
    name: "FirstWindowOnASmallScreen"
    when: windowShown

    readonly property var win: harness.window
    property var ws: null

    function initTestCase() {
        tryVerify(function() { return harness.workspace() !== null }, 60000, "the workspace loads")
        ws = harness.workspace()
        ws.closeDialog()
        harness.find(win, "mainSettings").showPresetPanel = false
        tryCompare(ws.rightPanel, "x", 0, 10000, "the adjustment panel slides in")
    }

    function sceneRect(item) {
        var p = item.mapToItem(null, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }

    function verifyInside(item, area, what) {
        var r = sceneRect(item)
        var a = sceneRect(area)
        verify(item.visible && r.width > 0 && r.height > 0, what + " is shown")
        verify(r.x >= a.x - 0.5 && r.y >= a.y - 0.5 && r.x + r.width <= a.x + a.width + 0.5
               && r.y + r.height <= a.y + a.height + 0.5,
               what + " (" + r.x + "," + r.y + " " + r.width + "x" + r.height + ") lies whole in "
               + area.objectName + " (" + a.x + "," + a.y + " " + a.width + "x" + a.height + ")")
    }

    function test_theWindowFitsTheScreen() {
        verify(win.width <= win.screen.desktopAvailableWidth && win.height <= win.screen.desktopAvailableHeight,
               "window " + win.width + "x" + win.height)
    }

    function overlaps(a, b) {
        var r = sceneRect(a), q = sceneRect(b)
        return r.x < q.x + q.width - 0.5 && q.x < r.x + r.width - 0.5 && r.y < q.y + q.height - 0.5
               && q.y < r.y + r.height - 0.5
    }

    // The image view's tool bar keeps every control beside the image, not
    // under the adjustment panel, none over another and each drawn in the
    // window's picture; the panel's own bar ("< Presets" first) beside it.
    function test_theToolBarsControlsShow() {
        var centre = harness.find(win, "centreArea")
        var names = ["appIcon", "dualButton", "splitButton", "originalButton", "fitButton", "zoom100Button",
                     "zoomSlider", "zoomReadout"]
        var controls = names.map(function(name) { return harness.find(ws, name) })
        for (var i = 0; i < names.length; ++i)
            verifyInside(controls[i], centre, names[i])
        for (i = 0; i < names.length; ++i)
            for (var j = i + 1; j < names.length; ++j)
                verify(!overlaps(controls[i], controls[j]), names[i] + " and " + names[j] + " overlap")
        var presets = harness.find(ws, "presetsButton")
        for (i = 0; i < names.length; ++i)
            verify(!overlaps(controls[i], presets), names[i] + " runs into \"< Presets\"")
        verify(sceneRect(controls[names.length - 1]).x + controls[names.length - 1].width
               <= sceneRect(presets).x, "the zoom box lies left of \"< Presets\"")
        compare(harness.find(ws, "zoomText").text.slice(-1), "%")

        var path = harness.grab("toolbar-" + win.width + "x" + win.height)
        verify(path !== "", "a picture is taken")
        for (i = 0; i < names.length; ++i) {
            var share = testPictures.drawnShare(path, testPictures.itemRect(controls[i]))
            verify(share > 0.02, names[i] + " shows in the picture (drawn share " + share + ")")
        }
    }

    // Where room is short the zoom slider gives way first: the program's
    // name is cut only once the slider is at its smallest, and in a window of
    // 960 pixels or more (a 1280 x 720 screen) it shows whole.
    function test_theNameGivesWayOnlyAfterTheZoomSlider() {
        var name = harness.find(ws, "appName")
        var slider = harness.find(ws, "zoomSlider")
        var cut = name.truncated || name.width < name.implicitWidth
        if (cut)
            verify(slider.width <= 60.5, "the name is cut while the slider is " + slider.width + " wide")
        if (win.width >= 960)
            verify(!cut, "\"" + name.text + "\" shows whole in a " + win.width + "-pixel window")
    }

    function test_theBottomPanelShows() {
        var column = harness.find(win, "rightColumn")
        for (var name of ["opacitySlider", "leftButton", "rightButton"])
            verifyInside(harness.find(ws, name), column, name)
    }

    // Every slider row and switch of the panel, in their order.
    function panelControls(item, found) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i]
            if (c.visible && (typeof c.paramKey === "string" || c.objectName === "modelSwitch"
                              || c.objectName === "grainType"))
                found.push(c)
            panelControls(c, found)
        }
        return found
    }

    function test_everyControlOfThePanelScrollsIntoView() {
        var scroller = harness.find(ws.rightPanel, "scroller")
        var flick = scroller.flickableItem
        var controls = panelControls(flick.contentItem, [])
        // Twenty-eight rows (Strength shows with a network only) and two switches.
        compare(controls.length, 30)
        for (var c of controls) {
            var p = c.mapToItem(flick.contentItem, 0, 0)
            flick.contentY = Math.max(0, Math.min(p.y - 10, flick.contentHeight - flick.height))
            verifyInside(c, flick, c.objectName + " " + (c.text || c.labelText))
        }
        flick.contentY = 0
    }
}
