import QtQuick 2.12
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The welcome screen: drop a photograph on it or browse for one, or take the
// product tour.
Rectangle {
    id: root
    color: TC.colorWorkspaceBG

    property string appName: ""

    signal browse()
    signal openUrls(var urls)
    signal takeTour()

    TOpenImageDropArea {
        anchors.fill: parent
        isImageOpen: true
        onOpenImagesFromUrls: root.openUrls(urls)
    }
    Column {
        anchors.centerIn: parent
        spacing: 20
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.appName !== "" ? "Welcome to " + root.appName : "Welcome"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 2.5
            font.bold: true
        }
        PanelText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Drop a photo here or browse for one to begin."
            font.pointSize: fontSizeStd * 1.25
        }
        Button {
            objectName: "browseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Browse..."
            style: TEStartupBaseButtonStyle {}
            onClicked: root.browse()
        }
        Button {
            objectName: "tourButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Take the Tour"
            style: TEStartupBaseButtonStyle {}
            onClicked: root.takeTour()
        }
    }
}
