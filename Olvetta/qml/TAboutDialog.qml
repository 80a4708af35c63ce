import QtQuick 2.12
import QtQuick.Window 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Links.js" as Links

// The older About box, as a window of its own.
Window {
    id: root
    property string appName: ""
    property string line1: ""
    property string line2: ""
    property string imageSource: ""
    title: "About"
    width: 420
    height: 220
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: TC.colorPanelTop

    Row {
        x: 20
        y: 20
        spacing: 20
        Image {
            width: 60
            height: 60
            visible: root.imageSource !== ""
            source: root.imageSource
            fillMode: Image.PreserveAspectFit
        }
        Column {
            spacing: 6
            SectionTitle {
                text: root.appName + " Version "
                      + (typeof tAppDelegate !== "undefined" && tAppDelegate ? tAppDelegate.getAppVersion() : "")
            }
            PanelText { text: root.line1; visible: text !== "" }
            PanelText { text: root.line2; visible: text !== "" }
            PanelText {
                text: "Velmora Labs"
                color: TC.velmoraBlue
                font.underline: true
                MouseArea { anchors.fill: parent; onClicked: Links.open(Links.makerSite) }
            }
        }
    }
    TToolButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        text: "Close"
        onClicked: root.close()
    }
}
