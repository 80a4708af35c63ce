import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A File and Help menu bar for a window; each entry reports its request.
MenuBar {
    id: root
    property bool imageOpen: false
    signal openRequested()
    signal saveRequested()
    signal saveAsRequested()
    signal exitRequested()
    signal aboutRequested()
    signal graphicsInfoRequested()

    style: MenuBarStyle {
        background: Rectangle { color: TC.toolBarBGColor }
        itemDelegate: Rectangle {
            implicitWidth: label.implicitWidth + 20
            implicitHeight: label.implicitHeight + 10
            color: styleData.open ? TC.colorPanelTop : "transparent"
            Text {
                id: label
                anchors.centerIn: parent
                text: styleData.text.replace(/&/g, "")
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
        }
        menuStyle: TMenuStyle {}
    }

    Menu {
        title: "&File"
        MenuItem { text: "&Open..."; shortcut: StandardKey.Open; onTriggered: root.openRequested() }
        MenuItem { text: "&Save"; enabled: root.imageOpen; onTriggered: root.saveRequested() }
        MenuItem { text: "Save &As..."; enabled: root.imageOpen; onTriggered: root.saveAsRequested() }
        MenuSeparator {}
        MenuItem { text: "E&xit"; onTriggered: root.exitRequested() }
    }
    Menu {
        title: "&Help"
        MenuItem { text: "&About"; onTriggered: root.aboutRequested() }
        MenuItem { text: "&Graphics Information"; onTriggered: root.graphicsInfoRequested() }
    }
}
