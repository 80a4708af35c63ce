import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts/NumberText.js" as NumberText

// A labelled slider with a value box. It never writes the value it is bound
// to: moves of a step or more emit updateValue, a finished drag emits one
// undoPoint 200 ms after release, and a double-click or a click on the label
// asks for the default value and closes with an undoPoint of its own. The
// first click of a double-click leaves no step: its jump to the pointer is
// part of the reset's one step. With the keyboard focus the arrows step it
// (ten steps with Shift); each press, or one key held down, is one undo step.
Item {
    id: root
    property bool isEnabled: true
    property real defaultValue: 0
    property alias value: slider.value
    property alias minimumValue: slider.minimumValue
    property alias maximumValue: slider.maximumValue
    property alias stepSize: slider.stepSize
    property int textFieldWidth: 40
    property string backgroundImage: ""
    property string text: ""
    property bool showValueBox: true
    property bool enableValueBox: true
    property var gradient: null
    property real textFontSize: fontSizeStd
    property string sliderAccentColor: TC.velmoraBlue

    signal updateValue(real value)
    signal undoPoint()
    signal sliderPressedChanged(bool pressed)

    // The value last reported and whether a report awaits its undo point.
    property real lastReported: defaultValue
    property bool valueJustChanged: false
    // The value after the last press (the slider has jumped to the pointer by
    // then), and whether the last release ended a click rather than a drag.
    property real pressValue: 0
    property bool releasedClick: false
    // True while an arrow key moves the handle.
    property bool keyStepping: false
    readonly property bool wholeSteps: stepSize === Math.round(stepSize)
    readonly property string shownValue: wholeSteps ? value.toFixed(0) : value.toFixed(2)

    width: parent ? parent.width - 44 : 200
    height: 36
    Layout.preferredHeight: 36
    state: isEnabled ? "enabled" : "disabled"

    states: [
        State {
            name: "enabled"
            PropertyChanges { target: root; opacity: root.enabled ? 1 : 0.2; visible: true; height: 36; Layout.preferredHeight: 36 }
        },
        State {
            name: "disabled"
            PropertyChanges { target: root; opacity: 0; height: 0; visible: false; clip: true; Layout.preferredHeight: 0 }
        }
    ]
    transitions: [
        Transition {
            to: "disabled"
            SequentialAnimation {
                ParallelAnimation {
                    NumberAnimation { properties: "opacity,height,Layout.preferredHeight"; duration: 120 }
                }
                PropertyAction { property: "visible" }
            }
        },
        Transition {
            to: "enabled"
            PropertyAction { property: "visible" }
            NumberAnimation { properties: "opacity,height,Layout.preferredHeight"; duration: 120 }
        }
    ]

    // Closes the step under way, if a report awaits its undo point.
    function closeStep() {
        if (valueJustChanged) {
            valueJustChanged = false
            undoPoint()
        }
    }

    // A click on the label: the reset is a gesture of its own, so Undo returns
    // to the value before it and Redo brings it back.
    function resetToDefault() {
        if (value !== defaultValue) {
            updateValue(defaultValue)
            undoPoint()
        }
    }

    // The second release of a double-click. A drag before it stays a step of
    // its own; a click before it only moved the handle to the pointer, a value
    // the user never chose, so the reset's step starts where that click did.
    function doubleClickReset() {
        if (!releasedClick)
            closeStep()
        if (value !== defaultValue) {
            updateValue(defaultValue)
            valueJustChanged = true
        }
        releaseTimer.stop()
    }

    // An arrow key's move: the slider's own steps, so that the value it is
    // bound to keeps its binding. Only the last step counts as the user's
    // move; those before it only carry the reference point along, so one
    // report gives where the steps end.
    function keyStep(up, large) {
        for (var i = 0; i < (large ? 10 : 1); ++i) {
            keyStepping = i === (large ? 9 : 0)
            if (up)
                slider.accessibleIncreaseAction()
            else
                slider.accessibleDecreaseAction()
        }
        keyStepping = false
    }

    // Whether the handle moved less between press and release than a drag
    // needs to start.
    function pressEndedAsClick() {
        var range = maximumValue - minimumValue
        var pixels = range > 0 ? Math.abs(value - pressValue) / range * slider.width : 0
        return pixels < Qt.styleHints.startDragDistance
    }

    // Releases 200 ms apart or closer are a double-click; the timer's end (by
    // expiry or double-click) closes the gesture with its undo point.
    Timer {
        id: releaseTimer
        objectName: "releaseTimer"
        interval: 200
        onRunningChanged: {
            if (!running)
                root.closeStep()
        }
    }

    Text {
            id: label
            objectName: "label"
            text: root.text
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: root.textFontSize * 1.1
            anchors.left: parent.left
            anchors.top: parent.top
            width: Math.min(implicitWidth, root.width)
            elide: Text.ElideRight
            visible: text !== ""
            MouseArea {
                anchors.fill: parent
                onClicked: root.resetToDefault()
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.PointingHandCursor
            }
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: TC.pmSliderHeight
        spacing: 8

        Slider {
            id: slider
            objectName: "slider"
            Layout.fillWidth: true
            Layout.fillHeight: true
            minimumValue: -1
            maximumValue: 1
            stepSize: 0.01
            updateValueWhileDragging: true
            wheelEnabled: false
            style: PmSliderStyle {
                defaultValue: root.defaultValue
                backgroundImage: root.backgroundImage
                gradient: root.gradient
                sliderAccentColor: root.sliderAccentColor
                valueText: root.shownValue
            }

            // Moves are the user's while the handle is held or an arrow key
            // steps it; other changes are the owner writing its value back
            // (an undo, a reset), which only moves the reference point.
            onValueChanged: {
                if (!pressed && !root.keyStepping) {
                    root.lastReported = value
                    return
                }
                if (Math.abs(value - root.lastReported) >= stepSize - 1e-9) {
                    root.lastReported = value
                    root.valueJustChanged = true
                    root.updateValue(value)
                }
            }
            onPressedChanged: {
                root.sliderPressedChanged(pressed)
                if (root.showValueBox && root.enableValueBox) {
                    valueBox.forceActiveFocus()
                    valueBox.selectAll()
                }
                if (pressed) {
                    root.pressValue = value
                    return
                }
                if (releaseTimer.running) {
                    root.doubleClickReset()
                } else {
                    root.releasedClick = root.pressEndedAsClick()
                    releaseTimer.start()
                }
            }

            // The arrows reach keySteps before the slider's own handlers.
            Keys.forwardTo: [keySteps]
            Item {
                id: keySteps
                Keys.onPressed: {
                    var arrow = event.key === Qt.Key_Right || event.key === Qt.Key_Left
                    if (arrow)
                        root.keyStep(event.key === Qt.Key_Right, (event.modifiers & Qt.ShiftModifier) !== 0)
                    event.accepted = arrow
                }
                // The step ends with the key: each press, or one held down,
                // is one undo step.
                Keys.onReleased: {
                    var arrow = event.key === Qt.Key_Right || event.key === Qt.Key_Left
                    if (arrow && !event.isAutoRepeat)
                        root.closeStep()
                    event.accepted = arrow
                }
            }

            // The wheel belongs to the panel underneath (it keeps scrolling).
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                onWheel: wheel.accepted = false
            }
        }

        PmTextField {
            id: valueBox
            objectName: "valueBox"
            visible: root.showValueBox && root.enableValueBox
            Layout.preferredWidth: root.textFieldWidth
            minimumValue: root.minimumValue
            maximumValue: root.maximumValue
            stepSize: root.stepSize
            value: root.shownValue
            onUpdateValue: {
                if (value != root.shownValue) {
                    root.updateValue(value)
                    root.undoPoint()
                }
            }
        }

        Text {
            objectName: "valueText"
            visible: root.showValueBox && !root.enableValueBox
            Layout.preferredWidth: root.textFieldWidth
            horizontalAlignment: Text.AlignRight
            text: NumberText.shown(root.shownValue)
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
            font.bold: true
        }
    }
}
