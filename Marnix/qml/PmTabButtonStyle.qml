import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// Tab buttons: the checked one carries an accent line under its text.
ButtonStyle {
    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 28
        color: control.checked ? TC.colorPanelTop : "transparent"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: TC.velmoraBlue
            visible: control.checked
        }
    }
    label: Text {
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font.bold: control.checked
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        color: control.checked ? TC.colorButtonContentRGBA : TC.colorSubText
        opacity: control.enabled ? 1 : 0.4
    }
}
