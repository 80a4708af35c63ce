import QtQuick 2.12
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The start area of the workspace: files dropped on it are handed on as URLs
// (the owner checks their type and how to open them); while no image is open
// it invites the user to open one and a click anywhere asks for the open dialog.
DropArea {
    id: root
    objectName: "TOpenImageDropArea"

    property bool isImageOpen: false

    signal openImage()
    signal openImagesFromUrls(var urls)

    onDropped: {
        if (drop.hasUrls && drop.urls.length > 0) {
            drop.accept(Qt.CopyAction)
            root.openImagesFromUrls(drop.urls)
        }
    }

    MouseArea {
        objectName: "openArea"
        anchors.fill: parent
        enabled: !root.isImageOpen
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.openImage()
    }

    Rectangle {
        objectName: "openPanel"
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 160)
        height: Math.max(0, parent.height - 160)
        visible: !root.isImageOpen
        color: TC.colorPanelTop
        radius: 3
        border.width: 1
        border.color: TC.colorDivider

        Text {
            objectName: "openHeading"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -40
            text: "Open an image"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 2.25
            font.bold: true
        }
        Text {
            id: hint
            anchors.centerIn: parent
            text: "Drag and drop here to start"
            color: TC.colorSubText
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.25
        }
        TToolButton {
            objectName: "openButton"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: hint.bottom
            anchors.topMargin: 20
            text: "Open"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            iconSource: "qrc:/Olvetta/icons/open.png"
            iconWidth: 16
            iconHeight: 16
            onClicked: root.openImage()
        }
    }
}
