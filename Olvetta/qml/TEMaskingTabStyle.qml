import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The tabs of the mask panel: flat, the selected one underlined in the accent.
TabViewStyle {
    frameOverlap: 0
    tab: Rectangle {
        implicitWidth: Math.max(60, tabText.implicitWidth + 16)
        implicitHeight: 28
        color: styleData.selected ? TC.icoBtnCheckedColor : TC.colorPanelTop
        Text {
            id: tabText
            anchors.centerIn: parent
            text: styleData.title
            color: styleData.selected ? TC.colorButtonContentRGBA : TC.colorSubText
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
            font.bold: styleData.selected
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            visible: styleData.selected
            color: TC.velmoraBlue
        }
    }
    frame: Rectangle { color: TC.colorPanelTop }
}
