import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A number box: it shows value and reports what the user types or steps to
// with updateValue; text it cannot accept is replaced by value again. Keys it
// does not use go on to the workspace's key handlers.
TextField {
    id: field
    property real minimumValue: 0
    property real maximumValue: 1
    property string value: "0.0"
    property real stepSize: 0.01

    signal updateValue(real value)

    text: value
    horizontalAlignment: TextInput.AlignRight
    font.bold: true
    font.family: TFonts.fontProximaNovaRegularLoader.name
    font.pointSize: fontSizeStd
    validator: DoubleValidator {
        bottom: field.minimumValue
        top: field.maximumValue
        notation: DoubleValidator.StandardNotation
        decimals: field.stepSize === Math.round(field.stepSize) ? 0 : 2
    }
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
        text = Qt.binding(function() { return field.value })
    }

    // Reports the text when the validator accepts it, else shows value again.
    function commitText() {
        if (acceptableInput)
            updateValue(Number(text))
        else
            restoreText()
    }

    function step(up, large) {
        var amount = large ? stepSize * 10 : stepSize
        if (!acceptableInput) {
            restoreText()
        } else {
            var next = Number(text) + (up ? amount : -amount)
            if (next > maximumValue)
                next = maximumValue
            else if (next < minimumValue)
                next = minimumValue
            updateValue(next)
        }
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
