import QtQuick 2.12
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The framed panel of the save questions: a title with an optional icon at its
// right, a divider, the content and a row of buttons at the bottom right. It
// fades in and out in 100 ms as `shown` changes and takes no input while hidden.
Rectangle {
    id: panel
    property string title: ""
    property string icon: ""
    property bool shown: true
    default property alias content: contentArea.data
    property alias buttons: buttonRow.data

    anchors.centerIn: parent
    color: TC.colorPanelTop
    border.width: 1
    border.color: TC.colorDivider
    radius: TC.globalRadius
    opacity: shown ? 1 : 0
    visible: opacity > 0
    enabled: shown

    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.Linear } }

    Text {
        id: titleText
        objectName: "panelTitle"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 20
        text: panel.title
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.75
        font.bold: true
    }

    Image {
        id: iconImage
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: titleText.verticalCenter
        width: 30
        height: 30
        visible: panel.icon !== ""
        source: panel.icon !== "" ? "qrc:/TStyle/icons/" + panel.icon + ".png" : ""
        sourceSize: Qt.size(30, 30)
        layer.enabled: visible
        layer.effect: ColorOverlay { color: TC.colorButtonContentRGBA }
    }

    Rectangle {
        id: divider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleText.bottom
        anchors.margins: 20
        anchors.topMargin: 12
        height: 1
        color: TC.colorDivider
    }

    Item {
        id: contentArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: divider.bottom
        anchors.bottom: buttonRow.top
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 14
        anchors.bottomMargin: 14
    }

    Row {
        id: buttonRow
        objectName: "buttonRow"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        spacing: 10
    }
}
