import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// Small buttons of the walk-through call-outs; the accent one is for "Next".
ButtonStyle {
    property bool accent: false
    background: Rectangle {
        implicitWidth: 70
        implicitHeight: 26
        radius: TC.globalRadius
        color: accent ? (control.pressed ? Qt.darker(TC.velmoraBlue, 1.3) : TC.velmoraBlue)
                      : (control.pressed ? TC.stdBtnGrayDownColor : TC.stdBtnGray)
    }
    label: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: TC.stdBtnLabelColor
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        font.bold: true
    }
}
