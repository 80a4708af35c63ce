import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A bold panel heading.
Text {
    color: TC.colorButtonContentRGBA
    font.family: TFonts.fontProximaNovaRegularLoader.name
    font.pointSize: fontSizeStd * 1.2
    font.bold: true
    elide: Text.ElideRight
}
