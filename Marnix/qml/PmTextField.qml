import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts/NumberText.js" as NumberText

// A number box: it shows value in the user's locale and reports what the user
// types (either decimal separator) or steps to with updateValue; once a typed
// number is taken, or text it cannot accept is left, the box shows value
// again, so it always shows the value in use. Keys it does not use go on to
// the workspace's key handlers.
TextField {
    id: field
    property real minimumValue: 0
    property real maximumValue: 1
    // As the program writes numbers (a point), e.g. toFixed's text.
    property string value: "0.0"
    property real stepSize: 0.01
    // Typed decimals beyond these are not taken.
    readonly property int decimals: stepSize === Math.round(stepSize) ? 0 : 2

    signal updateValue(real value)

    text: NumberText.shown(value)
    horizontalAlignment: TextInput.AlignRight
    font.bold: true
    font.family: TFonts.fontProximaNovaRegularLoader.name
    font.pointSize: fontSizeStd
    validator: RegExpValidator { regExp: NumberText.typing }
    style: TextFieldStyle {
        textColor: TC.colorButtonContentRGBA
        selectionColor: TC.velmoraBlue
        selectedTextColor: "white"
        background: Rectangle {
            radius: 2
            color: TC.ddlbBGColor
            border.width: control.activeFocus ? 1 : 0
            border.color: TC.velmoraBlue
        }
    }

    function restoreText() {
        text = Qt.binding(function() { return NumberText.shown(field.value) })
    }

    // The typed number when the box can take it, else NaN.
    function typedValue() {
        var n = NumberText.parse(text)
        var plain = NumberText.plain(text)
        var point = plain.indexOf(".")
        if (point >= 0 && plain.length - point - 1 > decimals)
            return NaN
        return n >= minimumValue && n <= maximumValue ? n : NaN
    }

    // Reports the typed number when the box can take it; the box then shows
    // value, which follows the report.
    function commitText() {
        var n = typedValue()
        if (!isNaN(n))
            updateValue(n)
        restoreText()
    }

    // From the number shown (typed or not), by one step or ten.
    function step(up, large) {
        var amount = large ? stepSize * 10 : stepSize
        var n = typedValue()
        if (!isNaN(n)) {
            var next = n + (up ? amount : -amount)
            if (next > maximumValue)
                next = maximumValue
            else if (next < minimumValue)
                next = minimumValue
            updateValue(next)
        }
        restoreText()
        selectAll()
    }

    onActiveFocusChanged: {
        if (activeFocus)
            selectAll()
        else
            commitText()
    }

    Keys.priority: Keys.BeforeItem
    Keys.onPressed: {
        var shift = (event.modifiers & Qt.ShiftModifier) !== 0
        switch (event.key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
            commitText()
            selectAll()
            event.accepted = true
            return
        case Qt.Key_Up:
            step(true, shift)
            event.accepted = true
            return
        case Qt.Key_Down:
            step(false, shift)
            event.accepted = true
            return
        case Qt.Key_BracketRight:
            step(true, true)
            event.accepted = true
            return
        case Qt.Key_BracketLeft:
            step(false, true)
            event.accepted = true
            return
        }
        handleKeyPressedEvent(event)
    }
    Keys.onReleased: handleKeyReleasedEvent(event)
}
