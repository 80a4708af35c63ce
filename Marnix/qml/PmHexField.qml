import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A colour as six hexadecimal digits; a complete entry is asked for with
// updateValue ("#rrggbb"), anything else shows the colour again.
TextField {
    id: field
    property color value: "black"
    readonly property string hexText: value.toString().substr(1, 6).toUpperCase()

    signal updateValue(string value)

    width: 80
    text: hexText
    maximumLength: 6
    font.family: TFonts.fontProximaNovaRegularLoader.name
    font.pointSize: fontSizeStd
    font.capitalization: Font.AllUppercase
    validator: RegExpValidator { regExp: /[0-9a-fA-F]{0,6}/ }
    style: TextFieldStyle {
        textColor: TC.colorButtonContentRGBA
        background: Rectangle { radius: 2; color: TC.ddlbBGColor; border.width: 1; border.color: TC.ddlbBorderColor }
    }

    function commit() {
        if (text.length === 6 && text.toUpperCase() !== hexText)
            updateValue("#" + text.toLowerCase())
        text = Qt.binding(function() { return field.hexText })
    }
    onEditingFinished: commit()
    Keys.onReleased: handleKeyReleasedEvent(event)
}
