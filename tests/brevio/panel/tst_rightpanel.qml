import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import QtTest 1.2
import TBase 1.0
import TEImageIO 1.0
import Brevio 1.0

// The adjustment panel as a user meets it: a real processing server and
// effect, the workspace's actions and wait timer stood in by small objects
// that count what the panel asks of them.
Item {
    id: stage
    width: 340
    height: 1000

    TImpServer {
        id: server
        width: 16
        height: 16
    }

    // The effect is made once the server runs, as the workspace is loaded
    // only then: its worker belongs on the processing thread.
    property var effect: null
    Component {
        id: effectComponent
        Brevio {
            // Every preview the panel or the stand-in workspace asks for is
            // counted, then sent on as a normal preview.
            property int previewCalls: 0
            // How many of them had been asked for when the last request went out.
            property int previewCallsSent: 0
            function procPreview(drawInput) {
                previewCalls++
                forceProc()
            }
            onReqProc: previewCallsSent = previewCalls
        }
    }

    // The workspace's 750 ms wait timer; only its restarts matter here.
    QtObject {
        id: waitTimer
        property int restarts: 0
        property bool running: false
        function restart() {
            restarts++
            running = true
        }
        function stop() {
            running = false
        }
    }

    // The workspace's actions that the panel's tool bar shows.
    QtObject {
        id: workspaceActions
        property int addPresetCount: 0
        property Action actionAddPreset: Action {
            text: "Add"
            tooltip: "Save current settings as a preset"
            onTriggered: workspaceActions.addPresetCount++
        }
        property Action actionUndo: Action {
            text: "Undo"
            tooltip: "Undo last action"
            enabled: effect ? effect.canUndo : false
            onTriggered: {
                effect.undo()
                effect.procPreview()
            }
        }
        property Action actionRedo: Action {
            text: "Redo"
            tooltip: "Redo last action"
            enabled: effect ? effect.canRedo : false
            onTriggered: {
                effect.redo()
                effect.procPreview()
            }
        }
    }

    TImageImport {
        id: importer
    }

    // The image view's image area as the navigator reads it: the picture's
    // size at the view's zoom, and the pan.
    Item {
        id: imageArea
        property real offsetX: 0
        property real offsetY: 0
        function computeROI() {}
    }

    Component {
        id: panelComponent
        TRightPanel {
            height: stage.height
            teffect: stage.effect
            actions: workspaceActions
            waitTimerRef: waitTimer
            imageOpen: true
        }
    }

    SignalSpy { id: requestSpy; signalName: "reqProc" }
    SignalSpy { id: presetSpy; signalName: "presetButton" }
    SignalSpy { id: resetSpy; signalName: "reset" }

    TestCase {
        id: testCase
        name: "TRightPanel"
        when: windowShown

        property var panel: null

        function initTestCase() {
            tryCompare(server, "isReady", true, 20000)
            stage.effect = effectComponent.createObject(stage)
            tryCompare(effect, "isReady", true, 20000)
            requestSpy.target = effect
        }

        function init() {
            mainSettings.showPresetPanel = false
            for (var key of ["showBasicAdjustmentsSection", "showColorAdjustmentsSection", "showClaritySection",
                             "showPrecisionDetailSection", "showSplitToneSection", "showGrainSection"])
                mainSettings[key] = true
            effect.resetParams()
            effect.clearUndoHistory()
            effect.setUndoPoint()
            panel = createTemporaryObject(panelComponent, stage)
            verify(panel !== null)
            presetSpy.target = panel
            resetSpy.target = panel
            testFrames.waitForFrame(panel)
            settle()
        }

        // Every preview asked for so far has gone out and been drawn.
        function waitPreviewsOut() {
            tryVerify(function() { return effect.previewCallsSent === effect.previewCalls && !effect.isBusy }, 20000,
                      "the previews asked for go out")
        }

        // The slider's gesture is over once its release timer has stopped: no
        // undo point can follow after that.
        function waitForGestureEnd(s) {
            tryCompare(findChild(s, "releaseTimer"), "running", false, 3000)
        }

        // Forgets what happened so far (and lets pending previews go out).
        function settle() {
            waitPreviewsOut()
            effect.previewCalls = 0
            effect.previewCallsSent = 0
            waitTimer.restarts = 0
            requestSpy.clear()
            presetSpy.clear()
            resetSpy.clear()
        }

        function previewRequests() {
            var n = 0
            for (var i = 0; i < requestSpy.count; ++i)
                if (requestSpy.signalArguments[i][0] === "-:PREVIEW:-")
                    ++n
            return n
        }

        function slider(key) {
            var s = findChild(panel, key)
            verify(s !== null, "no slider for " + key)
            return s
        }

        // Scrolls the panel so that item is in view.
        function reveal(item) {
            var flick = findChild(panel, "scroller").flickableItem
            var p = item.mapToItem(flick.contentItem, 0, 0)
            flick.contentY = Math.max(0, Math.min(p.y - 40, flick.contentHeight - flick.height))
            testFrames.waitForFrame(panel)
        }

        // Drags the slider's handle from its value to v, as a user does.
        function drag(s, v) {
            reveal(s)
            var sl = findChild(s, "slider")
            var handle = 21
            function xOf(x) {
                return handle / 2 + (x - s.minimumValue) / (s.maximumValue - s.minimumValue) * (sl.width - handle)
            }
            var y = sl.height / 2
            var x0 = xOf(s.value)
            var x1 = xOf(v)
            mousePress(sl, x0, y)
            for (var i = 1; i <= 10; ++i)
                mouseMove(sl, x0 + (x1 - x0) * i / 10, y)
            mouseRelease(sl, x1, y)
        }

        function third(control, index) {
            var track = findChild(control, "switch")
            mouseClick(track, track.width * (index + 0.5) / 3, track.height / 2)
        }

        function test_rangesAndDefaults_data() {
            return [
                { tag: "aistrength", text: "Strength", min: 0, max: 1 },
                { tag: "brightness", text: "Exposure", min: -1, max: 1, image: "Slider-black to white.png" },
                { tag: "contrast", text: "Contrast", min: -1, max: 1 },
                { tag: "highlight", text: "Highlight", min: -1, max: 1, image: "Slider-shadows.png" },
                { tag: "shadow", text: "Shadow", min: -1, max: 1 },
                { tag: "white", text: "White", min: -1, max: 1 },
                { tag: "black", text: "Black", min: -1, max: 1 },
                { tag: "temperature", text: "Temperature", min: -1, max: 1, image: "Slider-temp.png" },
                { tag: "tint", text: "Tint", min: -1, max: 1, image: "Slider-tint.png" },
                { tag: "saturation", text: "Saturation", min: -1, max: 1 },
                { tag: "contrast_micro", text: "Micro", min: -1, max: 1 },
                { tag: "contrast_low", text: "Low", min: -1, max: 1 },
                { tag: "contrast_medium", text: "Medium", min: -1, max: 1 },
                { tag: "contrast_high", text: "High", min: -1, max: 1 },
                { tag: "detailSmall", text: "Small Detail", min: -1, max: 1 },
                { tag: "dboostSmall", text: "Boost", min: -1, max: 1, indent: 35 },
                { tag: "detailMedium", text: "Medium Detail", min: -1, max: 1 },
                { tag: "dboostMedium", text: "Boost", min: -1, max: 1, indent: 35 },
                { tag: "detailLarge", text: "Large Detail", min: -1, max: 1 },
                { tag: "dboostLarge", text: "Boost", min: -1, max: 1, indent: 35 },
                { tag: "deblur", text: "Sharpen", min: 0, max: 1 },
                { tag: "denoise", text: "Reduce Artifacts", min: 0, max: 1 },
                { tag: "hlSat", text: "Highlight Saturation", min: 0, max: 1 },
                { tag: "hlHue", text: "Highlight Hue", min: 0, max: 1, image: "Slider-hue.png" },
                { tag: "sdSat", text: "Shadow Saturation", min: 0, max: 1 },
                { tag: "sdHue", text: "Shadow Hue", min: 0, max: 1, image: "Slider-hue.png" },
                { tag: "midPoint", text: "Balance", min: -1, max: 1 },
                { tag: "filmgrain_strength", text: "Strength", min: 0, max: 1 },
                { tag: "filmgrain_size", text: "Size", min: 0, max: 8 },
            ]
        }

        function test_rangesAndDefaults(data) {
            var s = slider(data.tag)
            compare(s.text, data.text)
            compare(s.minimumValue, data.min)
            compare(s.maximumValue, data.max)
            fuzzyCompare(s.stepSize, 0.01, 1e-9)
            fuzzyCompare(s.defaultValue, effect.defaultValue(data.tag), 1e-6)
            fuzzyCompare(s.value, effect[data.tag], 1e-6)
            if (data.image) {
                compare(s.backgroundImage, "qrc:/Marnix/icons/" + data.image)
                var picture = Qt.createQmlObject("import QtQuick 2.15; Image { source: \"" + s.backgroundImage + "\" }",
                                                 testCase)
                tryCompare(picture, "status", Image.Ready)
                picture.destroy()
            } else {
                compare(s.backgroundImage, "")
            }
            // The "Boost" rows sit further right, the others line up.
            compare(s.x, 22 + (data.indent || 0))
        }

        // The panel's sliders, found through its visual children.
        function paramSliders(item, found) {
            for (var i = 0; i < item.children.length; ++i) {
                var c = item.children[i]
                if (typeof c.paramKey === "string")
                    found.push(c)
                paramSliders(c, found)
            }
            return found
        }

        // Each key the panel names is a parameter of the effect's table, with
        // the table's range and default: a key spelled otherwise fails here.
        function test_everyKeyIsInTheParameterTable() {
            var sliders = paramSliders(panel, [])
            compare(sliders.length, test_rangesAndDefaults_data().length)
            for (var s of sliders) {
                var key = s.paramKey
                verify(BrevioParams.contains(key), "not a parameter: " + key)
                verify(effect[key] !== undefined, "no property: " + key)
                compare(s.minimumValue, BrevioParams.minimum(key), key)
                compare(s.maximumValue, BrevioParams.maximum(key), key)
                fuzzyCompare(s.defaultValue, BrevioParams.defaultValue(key), 1e-6)
            }
            // The two switches name theirs for their defaults.
            for (var key of ["modelType", "filmgrain_lumOnly"])
                verify(BrevioParams.contains(key), key)
            compare(BrevioParams.keys().length, 46)
            verify(!BrevioParams.contains("midpoints"))
            ignoreWarning(/BrevioParams: no parameter "midpoints"/)
            compare(BrevioParams.minimum("midpoints"), undefined)
            // A parameter without a control range has none in the table either.
            compare(BrevioParams.maximum("vibrant"), undefined)
        }

        function test_switchesStartAtTheirDefaults() {
            var sw = findChild(panel, "modelSwitch")
            compare(sw.labelText, "Auto Lumetra")
            compare([sw.leftText, sw.middleText, sw.rightText], ["Off", "Standard", "HDR Style"])
            compare(sw.defaultValue, effect.defaultValue("modelType"))
            compare(sw.value, 0)
            compare([sw.sliderWidth, sw.sliderHeight], [280, 22])
            var grain = findChild(panel, "grainType")
            compare(grain.labelText, "Grain Type")
            compare([grain.leftText, grain.rightText], ["Gray", "Color"])
            compare(effect.defaultValue("filmgrain_lumOnly"), true)
            compare(grain.defaultValue, 0)
            compare(grain.value, 0)
            compare([grain.sliderWidth, grain.sliderHeight, grain.showSideLabel], [85, 15, true])
        }

        // The control reports a value between its steps: the effect keeps three
        // decimals, one preview goes out and the wait timer starts again.
        function test_valueKeepsThreeDecimalsWithOnePreview() {
            var s = slider("brightness")
            s.updateValue(0.1234)
            fuzzyCompare(effect.brightness, 0.123, 1e-6)
            compare(effect.previewCalls, 1)
            compare(waitTimer.restarts, 1)
            tryVerify(function() { return previewRequests() === 1 })
            waitPreviewsOut()
            compare(previewRequests(), 1)
            s.updateValue(-0.98765)
            fuzzyCompare(effect.brightness, -0.988, 1e-6)
            compare(effect.previewCalls, 2)
        }

        // A drag writes each step, one undo point closes the gesture, and the
        // label brings the default back; a typed value is written the same way.
        function test_dragLabelAndTypedValue() {
            var s = slider("contrast")
            drag(s, 0.5)
            fuzzyCompare(effect.contrast, 0.5, 0.011)
            verify(effect.previewCalls >= 5)
            compare(waitTimer.restarts, effect.previewCalls)
            // One undo point, set a moment after release (a loaded machine can
            // take longer than its 200 ms): one undo returns to 0.
            tryVerify(function() { return effect.canUndo }, 3000)
            effect.undo()
            compare(effect.contrast, 0)
            effect.redo()
            fuzzyCompare(effect.contrast, 0.5, 0.011)

            settle()
            mouseClick(findChild(s, "label"))
            compare(effect.contrast, 0)
            compare(effect.previewCalls, 1)
            effect.undo()
            fuzzyCompare(effect.contrast, 0.5, 0.011)

            // Typing into the value box.
            settle()
            var box = findChild(s, "valueBox")
            mouseClick(box)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            for (var c of "-0.25")
                keyClick(c)
            keyClick(Qt.Key_Return)
            fuzzyCompare(effect.contrast, -0.25, 1e-6)
            compare(effect.previewCalls, 1)
            effect.undo()
            fuzzyCompare(effect.contrast, 0.5, 0.011)
        }

        // A double click that restores the default is a step of its own:
        // Undo gives the dragged value back, Redo the default again.
        function test_doubleClickResetIsUndoable() {
            var s = slider("brightness")
            drag(s, 0.5)
            fuzzyCompare(effect.brightness, 0.5, 0.011)
            var sl = findChild(s, "slider")
            var x = 21 / 2 + (effect.brightness - s.minimumValue) / (s.maximumValue - s.minimumValue) * (sl.width - 21)
            mousePress(sl, x, sl.height / 2)
            mouseRelease(sl, x, sl.height / 2)
            compare(effect.brightness, 0)
            waitForGestureEnd(s)
            effect.undo()
            fuzzyCompare(effect.brightness, 0.5, 0.011)
            effect.redo()
            compare(effect.brightness, 0)
            effect.undo()
            effect.undo()
            compare(effect.brightness, 0)
            compare(effect.canUndo, false)
        }

        // A double-click on the track jumps the handle to the pointer with its
        // first click; the reset is still one step: one Undo gives back the
        // value before the double-click, never the pointer's.
        function test_doubleClickOnTheTrackIsOneUndoStep() {
            var s = slider("brightness")
            effect.brightness = 0.3
            effect.setUndoPoint()
            var sl = findChild(s, "slider")
            var x = 21 / 2 + (-0.5 - s.minimumValue) / (s.maximumValue - s.minimumValue) * (sl.width - 21)
            for (var i = 0; i < 2; ++i) {
                mousePress(sl, x, sl.height / 2)
                mouseRelease(sl, x, sl.height / 2)
            }
            compare(effect.brightness, 0)
            waitForGestureEnd(s)
            mouseClick(findChild(panel, "undoButton"))
            fuzzyCompare(effect.brightness, 0.3, 1e-6)
            mouseClick(findChild(panel, "redoButton"))
            compare(effect.brightness, 0)
        }

        function test_standardRevealsStrength() {
            effect.aistrength = 0.6
            var strength = slider("aistrength")
            var sw = findChild(panel, "modelSwitch")
            compare(strength.visible, false)
            compare(strength.height, 0)

            settle()
            third(sw, 1)
            compare(effect.modelType, 1)
            compare(effect.previewCalls, 1)
            // The network's work shows the busy window: no wait timer.
            compare(waitTimer.restarts, 0)
            tryCompare(strength, "height", 36)
            compare(strength.visible, true)
            fuzzyCompare(strength.value, 0.6, 1e-6)
            verify(strength.opacity > 0.99)
            effect.undo()
            compare(effect.modelType, 0)
            effect.redo()

            // The chosen position again: nothing to do, nothing to undo.
            settle()
            third(sw, 1)
            compare(effect.previewCalls, 0)
            effect.undo()
            compare(effect.modelType, 0)
            effect.redo()

            third(sw, 2)
            compare(effect.modelType, 2)
            settle()
            mouseClick(findChild(sw, "topLabel"))
            compare(effect.modelType, 0)
            compare(effect.previewCalls, 1)
            tryCompare(strength, "visible", false)
            compare(strength.height, 0)
        }

        // Auto Lumetra from the keyboard: Tab reaches the switch, the arrows
        // choose the neighbouring mode, each an undo step with its preview.
        function test_autoLumetraFromTheKeyboard() {
            var sw = findChild(panel, "modelSwitch")
            findChild(panel, "resetButton").forceActiveFocus()
            for (var i = 0; i < 4 && !sw.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(sw.activeFocus, "Tab reaches the switch")
            settle()
            keyClick(Qt.Key_Right)
            compare(effect.modelType, 1)
            compare(effect.previewCalls, 1)
            tryCompare(slider("aistrength"), "visible", true)
            keyClick(Qt.Key_Right)
            compare(effect.modelType, 2)
            keyClick(Qt.Key_Right)
            compare(effect.modelType, 2)
            keyClick(Qt.Key_Left)
            compare(effect.modelType, 1)
            for (var expected of [2, 1, 0]) {
                effect.undo()
                compare(effect.modelType, expected)
            }
        }

        // Tab goes through the rows, passing by those of a collapsed group,
        // and the panel scrolls so that the focused control shows whole.
        function test_tabScrollsToTheFocusedControl() {
            function holds(item, inner) {
                for (var p = inner; p; p = p.parent) {
                    if (p === item)
                        return true
                }
                return false
            }
            panel.height = 600
            mainSettings.showColorAdjustmentsSection = false
            var color = findChild(panel, "groupColor")
            tryCompare(color, "height", findChild(color, "header").height, 2000)
            var scroller = findChild(panel, "scroller")
            var flick = scroller.flickableItem
            compare(flick.contentY, 0)
            findChild(panel, "modelSwitch").forceActiveFocus()
            var grainReached = false
            for (var i = 0; i < 80; ++i) {
                keyClick(Qt.Key_Tab)
                var f = stage.Window.activeFocusItem
                if (!holds(flick.contentItem, f))
                    break
                verify(!holds(findChild(color, "content"), f), "Tab passes the collapsed COLOR group by")
                var p = f.mapToItem(scroller.viewport, 0, 0)
                verify(p.y >= 0 && p.y + f.height <= scroller.viewport.height,
                       "stop " + (i + 1) + " shows whole (at " + p.y + ", " + f.height + " high, in "
                       + scroller.viewport.height + ")")
                grainReached = grainReached || holds(findChild(panel, "grainType"), f)
            }
            verify(grainReached, "Tab reaches the last row")
            verify(flick.contentY > 0, "the panel scrolled")
            shot("brevio_rightpanel_keyboard.png")
        }

        function test_grainTypeLabelReturnsToGray() {
            var grain = findChild(panel, "grainType")
            reveal(grain)
            var track = findChild(grain, "switch")
            var indicator = findChild(grain, "indicator")
            mouseClick(track, track.width * 0.75, track.height / 2)
            compare(effect.filmgrain_lumOnly, false)
            compare(grain.value, 1)
            compare(effect.previewCalls, 1)
            compare(waitTimer.restarts, 1)
            tryCompare(indicator, "x", track.width - indicator.width)

            settle()
            mouseClick(findChild(grain, "sideLabel"))
            compare(effect.filmgrain_lumOnly, true)
            compare(grain.value, 0)
            compare(effect.previewCalls, 1)
            tryCompare(indicator, "x", 0)
            effect.undo()
            compare(effect.filmgrain_lumOnly, false)

            // At "Gray" already the label has nothing to restore.
            effect.filmgrain_lumOnly = true
            settle()
            mouseClick(findChild(grain, "sideLabel"))
            compare(effect.previewCalls, 0)
        }

        // Undo through the tool bar: the split-tone rows follow the effect and
        // ask for one more preview of their own; the others leave it to the
        // workspace's one.
        function test_undoAfterMove_data() {
            return [
                { tag: "Balance", key: "midPoint", to: 0.6, previews: 2 },
                { tag: "Shadow Hue", key: "sdHue", to: 0.3, previews: 2 },
                { tag: "Exposure", key: "brightness", to: 0.6, previews: 1 },
            ]
        }

        function test_undoAfterMove(data) {
            var s = slider(data.key)
            var before = effect[data.key]
            drag(s, data.to)
            fuzzyCompare(effect[data.key], data.to, 0.011)
            waitForGestureEnd(s)
            settle()
            var undo = findChild(panel, "undoButton")
            compare(undo.enabled, true)
            compare(undo.tooltip, "Undo last action")
            mouseClick(undo)
            fuzzyCompare(effect[data.key], before, 1e-6)
            fuzzyCompare(s.value, before, 1e-6)
            compare(effect.previewCalls, data.previews)
            tryVerify(function() { return previewRequests() === 1 })

            settle()
            mouseClick(findChild(panel, "redoButton"))
            fuzzyCompare(effect[data.key], data.to, 0.011)
            compare(effect.previewCalls, data.previews)
        }

        // Reset and presets change the split-tone values behind the sliders'
        // backs; they write them again with a preview each.
        function test_resetRewritesSplitTone() {
            effect.hlSat = 0.4
            effect.sdSat = 0.2
            effect.brightness = 0.3
            settle()
            panel.resetControls()
            compare(effect.hlSat, 0)
            compare(effect.sdSat, 0)
            compare(effect.brightness, 0)
            compare(slider("brightness").value, 0)
            compare(effect.previewCalls, 2)
        }

        function test_inputSwallowed_data() {
            return [
                { tag: "preset panel shown", presets: true, open: true },
                { tag: "no image", presets: false, open: false },
            ]
        }

        function test_inputSwallowed(data) {
            mainSettings.showPresetPanel = data.presets
            panel.imageOpen = data.open
            var overlay = findChild(panel, "inputOverlay")
            testFrames.waitForFrame(panel)
            settle()

            third(findChild(panel, "modelSwitch"), 1)
            mouseClick(findChild(slider("aistrength"), "label"))
            var s = slider("brightness")
            var sl = findChild(s, "slider")
            mousePress(sl, 20, sl.height / 2)
            mouseMove(sl, sl.width - 20, sl.height / 2)
            mouseRelease(sl, sl.width - 20, sl.height / 2)
            mouseClick(findChild(s, "label"))
            var header = findChild(findChild(panel, "groupBrightness"), "header")
            mouseClick(header)
            // Nothing began: no gesture awaits its undo point, no preview its turn.
            compare(findChild(s, "releaseTimer").running, false)
            waitPreviewsOut()
            compare(effect.modelType, 0)
            compare(effect.brightness, 0)
            compare(effect.previewCalls, 0)
            compare(mainSettings.showBasicAdjustmentsSection, true)
            compare(overlay.visible, true)

            // The tool bar above the overlay still answers.
            mouseClick(findChild(panel, "presetsButton"))
            compare(presetSpy.count, 1)
            compare(presetSpy.signalArguments[0][0], true)

            // Back to work: the same click reaches the switch.
            mainSettings.showPresetPanel = false
            panel.imageOpen = true
            tryCompare(overlay, "visible", false)
            third(findChild(panel, "modelSwitch"), 1)
            compare(effect.modelType, 1)
        }

        function test_groupHeaderStoresState_data() {
            return [
                { tag: "BRIGHTNESS", group: "groupBrightness", setting: "showBasicAdjustmentsSection", key: "brightness" },
                { tag: "COLOR", group: "groupColor", setting: "showColorAdjustmentsSection", key: "tint" },
                { tag: "CLARITY", group: "groupClarity", setting: "showClaritySection", key: "contrast_high" },
                { tag: "DETAIL", group: "groupDetail", setting: "showPrecisionDetailSection", key: "denoise" },
                { tag: "SPLIT TONE", group: "groupSplitTone", setting: "showSplitToneSection", key: "midPoint" },
                { tag: "GRAIN", group: "groupGrain", setting: "showGrainSection", key: "filmgrain_size" },
            ]
        }

        function test_groupHeaderStoresState(data) {
            var group = findChild(panel, data.group)
            compare(group.groupName, data.tag)
            reveal(group)
            var header = findChild(group, "header")
            var row = slider(data.key)
            verify(group.height > header.height + row.height)
            mouseClick(header)
            compare(mainSettings[data.setting], false)
            tryCompare(group, "height", header.height)
            // Written through to the settings file.
            tryVerify(function() { return String(testShell.setting("appMain/" + data.setting)) === "false" }, 5000)
            mouseClick(header)
            compare(mainSettings[data.setting], true)
            tryVerify(function() { return group.height > header.height + row.height })
        }

        function test_toolbar() {
            var presets = findChild(panel, "presetsButton")
            compare(presets.text, "Presets")
            compare(presets.tooltip, "Return to preset panel")
            mouseClick(presets)
            compare(presetSpy.count, 1)
            compare(presetSpy.signalArguments[0][0], true)

            var reset = findChild(panel, "resetButton")
            compare(reset.text, "Reset")
            compare(reset.tooltip, "Reset all parameters")
            mouseClick(reset)
            compare(resetSpy.count, 1)

            var add = findChild(panel, "addPresetButton")
            compare(add.tooltip, "Save current settings as a preset")
            mouseClick(add)
            compare(workspaceActions.addPresetCount, 1)

            // Undo and redo follow the workspace's actions.
            compare(findChild(panel, "undoButton").enabled, false)
            compare(findChild(panel, "redoButton").enabled, false)
        }

        function photoUrl(name) {
            // The shared photographs lie beside the checkout (for a git
            // worktree, beside the main checkout).
            for (var up of ["../../../../shared/photos/", "../../../../../shared/photos/"]) {
                var url = Qt.resolvedUrl(up + name)
                if (TUtils.fileExists(url))
                    return url
            }
            fail("the shared photographs were not found beside the checkout")
        }

        function openPhoto(name) {
            var doneSpy = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: \"procDone\" }", testCase)
            doneSpy.target = importer
            importer.srcUrl = photoUrl(name)
            importer.procOutput()
            tryCompare(doneSpy, "count", 1, 20000)
            compare(doneSpy.signalArguments[0][0], true)
            doneSpy.destroy()
            effect.input = importer.output
            verify(effect.input.size.width > 0)
        }

        // A picture of the panel as it shows now, kept for a person to look at;
        // its path.
        function shot(name) {
            testFrames.waitForFrame(panel)
            var path = testShell.artifactPath(name)
            grabImage(panel).save(path)
            return path
        }

        // Where an item of the panel lies in a picture of the panel.
        function regionOf(item) {
            var p = item.mapToItem(panel, 0, 0)
            return Qt.rect(p.x, p.y, item.width, item.height)
        }

        // The item's place in the picture shows something drawn, not one colour.
        function verifyShows(path, item, what) {
            var share = testPictures.drawnShare(path, regionOf(item))
            verify(share > 0.02, what + " shows in " + path + " (drawn share " + share + ")")
        }

        // Pictures for a person to look at: the panel over a photograph at the
        // top and scrolled to the bottom, and under its overlay while the
        // preset panel shows. Each shows what it is named after.
        function test_screenshots() {
            openPhoto("chelsea.png")
            var size = effect.input.size
            var zoom = 1.0
            imageArea.width = size.width * zoom
            imageArea.height = size.height * zoom
            imageArea.offsetX = -size.width * zoom / 6
            panel.imageSize = size
            panel.viewPortSize = Qt.size(size.width * zoom / 2, size.height * zoom / 2)
            panel.fitZoom = 0.5
            panel.zoom = zoom
            panel.imageArea = imageArea
            effect.modelType = 1
            effect.aistrength = 0.75
            effect.brightness = 0.35
            effect.contrast = -0.2
            effect.temperature = 0.15
            effect.hlSat = 0.4
            effect.filmgrain_strength = 0.3
            effect.filmgrain_lumOnly = false
            effect.procPreview()
            tryVerify(function() { return previewRequests() >= 1 }, 10000)
            waitPreviewsOut()
            tryVerify(function() { return effect.previewThumb.size.width > 0 }, 20000, "the navigator has its thumbnail")
            var top = shot("brevio_rightpanel_top.png")
            // The photograph in the navigator, the switch and a slider row.
            var thumbnail = findChild(panel, "navWindow")
            verify(testPictures.drawnShare(top, regionOf(thumbnail)) > 0.3, "the navigator shows the photograph")
            verifyShows(top, findChild(panel, "modelSwitch"), "the Auto Lumetra switch")
            verifyShows(top, slider("aistrength"), "the Strength slider")

            var grain = findChild(panel, "grainType")
            reveal(grain)
            var bottom = shot("brevio_rightpanel_bottom.png")
            verifyShows(bottom, grain, "the Grain Type switch")
            var controls = regionOf(findChild(panel, "scroller"))
            var scrolled = testPictures.differingShare(top, bottom, controls)
            verify(scrolled > 0.05, "the scrolled panel shows other rows (" + scrolled + ")")

            mainSettings.showPresetPanel = true
            var overlay = findChild(panel, "inputOverlay")
            tryCompare(overlay, "visible", true)
            var dimmed = shot("brevio_rightpanel_overlay.png")
            // The overlay dims the photograph and the rows below the tool bar
            // (the rows' background is close to the shade's colour, their
            // text and grooves are not); the tool bar stays.
            var photo = testPictures.differingShare(bottom, dimmed, regionOf(thumbnail))
            verify(photo > 0.5, "the overlay dims the photograph (" + photo + ")")
            var dimming = testPictures.differingShare(bottom, dimmed, controls)
            verify(dimming > 0.05, "the overlay dims the rows (" + dimming + ")")
            compare(testPictures.differingShare(bottom, dimmed, regionOf(findChild(panel, "toolBar"))), 0,
                    "the tool bar stays as it was")
            effect.setInput()
        }

        // The workspace follows the navigator's pan through navArea and navPanned.
        function test_navigatorPanIsReported() {
            var nav = panel.navArea
            if (nav === null)
                skip("no navigator in this build")
            compare(nav.width, panel.width)
            var pans = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: \"navPanned\" }", testCase)
            pans.target = panel
            nav.panInProgress = true
            nav.panInProgress = false
            compare(pans.count, 2)
            pans.destroy()
        }

        function test_keysGoToTheWorkspace() {
            testShell.reset()
            panel.forceActiveFocus()
            keyPress(Qt.Key_Space)
            keyRelease(Qt.Key_Space)
            compare(testShell.pressedKeys, [Qt.Key_Space])
            compare(testShell.releasedKeys, [Qt.Key_Space])
        }
    }
}
