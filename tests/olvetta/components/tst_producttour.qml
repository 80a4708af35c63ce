import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import Marnix 1.0
import Olvetta 1.0

// The product tour: slides and navigation, the start-up setting, the first
// configuration's progress bar and closing, with the mouse and the keys.
Item {
    id: stage
    width: 1000
    height: 760

    // A control under the tour, as the workspace is, that takes the focus.
    Item {
        id: behind
        width: 20
        height: 20
        activeFocusOnTab: true
    }

    // Seven small numbered JPEG slides, drawn here and written beside the
    // screenshots.
    Rectangle {
        id: slideArt
        width: 145
        height: 100
        property int number: 1
        color: Qt.hsla(number / 8, 0.6, 0.5, 1)
        Text {
            anchors.centerIn: parent
            text: slideArt.number
            font.pixelSize: 48
            color: "white"
        }
    }

TestCase {
    id: testCase
    name: "TEProductTour"
    when: windowShown

    property string slidePath: ""

    Component {
        id: tourComponent
        TEProductTour {}
    }

    SignalSpy { id: spy }

    function initTestCase() {
        var base = testShell.artifactPath("Olvetta_tour_slide").replace(/\.png$/, " ")
        for (var n = 1; n <= 7; ++n) {
            slideArt.number = n
            testFrames.waitForFrame(slideArt, 200)
            var saved = false
            slideArt.grabToImage(function(result) { saved = result.saveToFile(base + n + ".jpg") })
            tryVerify(function() { return saved }, 3000)
        }
        slideArt.visible = false
        slidePath = "file://" + base
    }

    function openTour(props) {
        if (props.slidePath === undefined)
            props.slidePath = slidePath
        var tour = createTemporaryObject(tourComponent, stage, props)
        verify(tour !== null)
        tryCompare(tour, "opacity", 1, 2000)
        return tour
    }

    function test_oneSlideHasNoNavigation() {
        var tour = openTour({ numberOfSlides: 1 })
        compare(findChild(tour, "navigation").visible, false)
        var slide = findChild(tour, "slideImage")
        tryCompare(slide, "status", Image.Ready)
        compare(String(slide.source), slidePath + "1.jpg")
    }

    function test_navigationThroughFourSlides() {
        var tour = openTour({ numberOfSlides: 4, slideHeight: 650, slideRatio: 1.231 })
        var previous = findChild(tour, "previousButton")
        var next = findChild(tour, "nextButton")
        var counter = findChild(tour, "slideCounter")
        var slide = findChild(tour, "slideImage")
        compare(findChild(tour, "navigation").visible, true)
        compare(counter.text, "1 of 4")
        compare(previous.enabled, false)
        compare(next.enabled, true)
        // 650 is more than three quarters of the window's 760.
        compare(slide.height, Math.floor(0.75 * 760))
        compare(slide.width, Math.floor(Math.floor(0.75 * 760) * 1.231))
        for (var n = 2; n <= 4; ++n) {
            mouseClick(next)
            compare(counter.text, n + " of 4")
            compare(String(slide.source), slidePath + n + ".jpg")
            tryCompare(slide, "status", Image.Ready)
        }
        compare(next.enabled, false)
        compare(previous.enabled, true)
        mouseClick(next)
        compare(counter.text, "4 of 4")
        mouseClick(previous)
        compare(counter.text, "3 of 4")
        testFrames.waitForFrame(tour, 300)
        grabImage(tour).save(testShell.artifactPath("Olvetta_TEProductTour"))
    }

    function test_switchWritesTheStartupSetting() {
        mainSettings.showProductTourOnStartup = true
        var tour = openTour({ numberOfSlides: 2 })
        var toggle = findChild(tour, "startupSwitch")
        compare(findChild(tour, "startupText").text, "Show on startup")
        compare(toggle.value, 0)
        compare(toggle.leftText, "Yes")
        compare(toggle.rightText, "No")
        compare(toggle.sliderHeight, 18)
        mouseClick(toggle, toggle.width / 2, toggle.height - toggle.sliderHeight / 2)
        compare(mainSettings.showProductTourOnStartup, false)
        compare(toggle.value, 1)
        tryVerify(function() { return String(testShell.setting("appMain/showProductTourOnStartup")) === "false" }, 3000)
        mouseClick(toggle, toggle.width / 2, toggle.height - toggle.sliderHeight / 2)
        compare(mainSettings.showProductTourOnStartup, true)
        compare(toggle.value, 0)
        tryVerify(function() { return String(testShell.setting("appMain/showProductTourOnStartup")) === "true" }, 3000)
    }

    function test_syncingShowsProgressInsteadOfSwitchAndClose() {
        var tour = openTour({ numberOfSlides: 3, dbSyncing: true, dbSyncProgress: 35 })
        compare(findChild(tour, "startupSwitch").visible, false)
        compare(findChild(tour, "startupText").visible, false)
        compare(findChild(tour, "closeButton").visible, false)
        var bar = findChild(tour, "syncProgressBar")
        compare(bar.visible, true)
        compare(bar.width, 480)
        compare(bar.value, 35)
        compare(bar.maximumValue, 100)
        compare(findChild(tour, "navigation").visible, true)
        // Nothing closes the tour while the data is prepared.
        spy.clear()
        spy.target = tour
        spy.signalName = "close"
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Escape)
        verify(!tour.closing, "nothing closes the tour")
        compare(spy.count, 0)
        testFrames.waitForFrame(tour, 300)
        grabImage(tour).save(testShell.artifactPath("Olvetta_TEProductTour_syncing"))
        tour.dbSyncing = false
        compare(findChild(tour, "closeButton").visible, true)
        compare(bar.visible, false)
    }

    function test_seventhSlideRegionsOpenNothingByDefault() {
        testShell.reset()
        var tour = openTour({ numberOfSlides: 7, slideHeight: 500 })
        var regions = findChild(tour, "linkRegions")
        compare(regions.visible, false)
        var next = findChild(tour, "nextButton")
        for (var n = 2; n <= 7; ++n)
            mouseClick(next)
        compare(regions.visible, true)
        for (var i = 0; i < 6; ++i)
            mouseClick(findChild(tour, "linkRegion" + i))
        compare(testShell.openedUrls.length, 0)
        compare(tour.opacity, 1)
    }

    function test_closeEmitsAfterTheFade_data() {
        return [ { tag: "button", key: 0 }, { tag: "Return", key: Qt.Key_Return }, { tag: "Escape", key: Qt.Key_Escape } ]
    }

    // The arrows turn the slides, within the first and the last.
    function test_arrowsTurnTheSlides_data() {
        return [
            { tag: "Right", keys: [Qt.Key_Right], shown: 2 },
            { tag: "Right Right Left", keys: [Qt.Key_Right, Qt.Key_Right, Qt.Key_Left], shown: 2 },
            { tag: "Left at the first", keys: [Qt.Key_Left], shown: 1 },
            { tag: "Right past the last", keys: [Qt.Key_Right, Qt.Key_Right, Qt.Key_Right, Qt.Key_Right, Qt.Key_Right], shown: 4 }
        ]
    }

    function test_arrowsTurnTheSlides(data) {
        var tour = openTour({ numberOfSlides: 4 })
        for (var i = 0; i < data.keys.length; ++i)
            keyClick(data.keys[i])
        compare(findChild(tour, "slideCounter").text, data.shown + " of 4")
        compare(String(findChild(tour, "slideImage").source), slidePath + data.shown + ".jpg")
        verify(!tour.closing)
    }

    // Tab goes round the tour's controls and never to the workspace behind
    // it; when the workspace takes the focus (as it does while the program
    // starts), the tour takes it back and still answers Escape.
    function test_theKeyboardStaysInTheTour() {
        var tour = openTour({ numberOfSlides: 4 })
        var close = findChild(tour, "closeButton")
        verify(close.activeFocus, "Close has the focus")
        var seen = []
        for (var i = 0; i < 8; ++i) {
            keyClick(Qt.Key_Tab)
            var f = stage.Window.activeFocusItem
            verify(f !== behind && tour.holds(f), "Tab " + (i + 1) + " stays in the tour")
            if (seen.indexOf(f) < 0)
                seen.push(f)
        }
        // The start-up switch, the next button (the previous one is
        // disabled on the first slide) and Close.
        compare(seen.length, 3)

        behind.forceActiveFocus()
        tryVerify(function() { return tour.holds(stage.Window.activeFocusItem) }, 2000, "the tour takes the focus back")
        spy.clear()
        spy.target = tour
        spy.signalName = "close"
        keyClick(Qt.Key_Escape)
        spy.wait(2000)
    }

    function test_closeEmitsAfterTheFade(data) {
        var tour = openTour({ numberOfSlides: 2 })
        var close = findChild(tour, "closeButton")
        compare(close.width, 90)
        spy.clear()
        spy.target = tour
        spy.signalName = "close"
        if (data.key)
            keyClick(data.key)
        else
            mouseClick(close)
        compare(spy.count, 0)
        spy.wait(2000)
        compare(spy.count, 1)
        compare(tour.opacity, 0)
    }
}
}
