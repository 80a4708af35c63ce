import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The dark look of the menus. The shortcut column and the submenu arrow are
// drawn in the labels' font and colours: the base style's own are dark grey
// for the light menus it was made for, unreadable on this background. The
// menu takes its width from these texts, so it holds them whole.
MenuStyle {
    id: menuStyle

    function textColor(enabled) {
        return enabled ? TC.colorButtonContentRGBA : TC.colorSubText
    }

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
        color: menuStyle.textColor(styleData.enabled)
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }
    itemDelegate.shortcut: Text {
        text: styleData.shortcut
        color: menuStyle.textColor(styleData.enabled)
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        // A little room before the menu's right edge.
        rightPadding: 6
    }
    itemDelegate.submenuIndicator: Text {
        text: "\u203A"
        color: menuStyle.textColor(styleData.enabled)
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.3
        rightPadding: 4
    }
    separator: Rectangle {
        implicitHeight: 1
        color: TC.colorDivider
    }
}
