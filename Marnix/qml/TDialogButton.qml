import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A button of the dialogs: the accent variant marks the default action.
TToolButton {
    property bool accent: false
    buttonWidth: 90
    inColor: accent ? TC.velmoraBlue : TC.stdBtnGray
    gradientLowColor: accent ? Qt.darker(TC.velmoraBlue, 1.15) : TC.stdBtnGrayGradientLow
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
