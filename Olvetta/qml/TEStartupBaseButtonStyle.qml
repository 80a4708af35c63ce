import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The large buttons of the welcome screen: accent fill, lighter while hovered.
ButtonStyle {
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 44
        radius: TC.globalRadius
        color: control.pressed ? Qt.darker(TC.velmoraBlue, 1.3)
                               : (control.hovered ? Qt.lighter(TC.velmoraBlue, 1.15) : TC.velmoraBlue)
    }
    label: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: TC.stdBtnLabelColor
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.3
        font.bold: true
    }
}
