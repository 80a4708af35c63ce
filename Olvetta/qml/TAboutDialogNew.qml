import QtQuick 2.12
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Links.js" as Links

// "About" box: picture, program name and version, two optional lines and the
// maker's link.
ModalDialog {
    id: root
    objectName: "TAboutDialogNew"

    property string appName: ""
    property string line1: ""
    property string line2: ""
    property string imageSource: ""
    // Where the maker's link leads (empty: the link opens nothing).
    property string makerSite: Links.makerSite

    signal close()

    boxWidth: 400
    overlayOpacity: 0.25
    title: "About"
    focusItem: closeBtn
    onReturnPressed: choose("close")
    onEscapePressed: choose("close")
    onChosen: root.close()

    Row {
        width: parent.width
        Item {
            width: 100
            height: 60
            Image {
                objectName: "aboutImage"
                width: 60
                height: 60
                visible: root.imageSource !== ""
                source: root.imageSource
                fillMode: Image.PreserveAspectFit
            }
        }
        Column {
            width: parent.width - 100
            spacing: 6
            Text {
                objectName: "versionText"
                width: parent.width
                wrapMode: Text.WordWrap
                text: root.appName + " " + "Version" + " "
                      + (typeof tAppDelegate !== "undefined" && tAppDelegate ? tAppDelegate.getAppVersion() : "")
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.2
                font.bold: true
            }
            Text {
                objectName: "line1Text"
                width: parent.width
                wrapMode: Text.WordWrap
                visible: text !== ""
                text: root.line1
                color: TC.colorSubText
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            Text {
                objectName: "line2Text"
                width: parent.width
                wrapMode: Text.WordWrap
                visible: text !== ""
                text: root.line2
                color: TC.colorSubText
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            Text {
                objectName: "makerLink"
                text: "Velmora Labs"
                color: TC.velmoraBlue
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
                font.underline: true
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Links.open(root.makerSite)
                }
            }
        }
    }

    buttons: TToolButton {
        id: closeBtn
        objectName: "closeButton"
        text: "Close"
        iconSource: "qrc:/Olvetta/icons/close.png"
        iconWidth: 14
        iconHeight: 14
        onClicked: root.choose("close")
    }
}
