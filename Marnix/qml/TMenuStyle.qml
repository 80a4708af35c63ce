import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The dark look of the menus.
MenuStyle {
    frame: Rectangle {
        color: TC.colorPanelTop
        border.width: 1
        border.color: TC.colorDivider
    }
    itemDelegate.background: Rectangle {
        color: styleData.selected && styleData.enabled ? TC.velmoraBlue : "transparent"
    }
    itemDelegate.label: Text {
        text: styleData.text.replace(/&/g, "")
        color: styleData.enabled ? TC.colorButtonContentRGBA : TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }
    separator: Rectangle {
        implicitHeight: 1
        color: TC.colorDivider
    }
}
