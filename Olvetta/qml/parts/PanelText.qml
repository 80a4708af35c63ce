import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// Ordinary panel text.
Text {
    color: TC.colorSubText
    font.family: TFonts.fontProximaNovaRegularLoader.name
    font.pointSize: fontSizeStd
    elide: Text.ElideRight
}
