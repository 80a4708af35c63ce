import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The title and explanation of one walk-through step.
Column {
    id: root
    property string title: ""
    property string text: ""
    spacing: 6
    Text {
        width: root.width
        text: root.title
        wrapMode: Text.WordWrap
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.3
        font.bold: true
    }
    Text {
        width: root.width
        text: root.text
        wrapMode: Text.WordWrap
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }
}
