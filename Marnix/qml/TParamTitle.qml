import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The title row of a parameter panel: the name, and reset and edit buttons
// that ask the owner (resetClicked, editClicked).
Rectangle {
    id: root
    property string title: ""
    property bool showReset: true
    property bool showEdit: false
    signal resetClicked()
    signal editClicked()

    width: parent ? parent.width : 300
    height: 34
    color: TC.colorPanelTop

    Text {
        objectName: "title"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font.bold: true
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
        color: TC.colorButtonContentRGBA
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        TToolButtonIcon {
            objectName: "edit"
            visible: root.showEdit
            buttonWidth: 28
            buttonHeight: 28
            iconWidth: 16
            iconHeight: 16
            iconSource: "qrc:/Marnix/icons/edit.png"
            tooltip: "Edit"
            onClicked: root.editClicked()
        }
        TToolButtonIcon {
            objectName: "reset"
            visible: root.showReset
            buttonWidth: 28
            buttonHeight: 28
            iconWidth: 16
            iconHeight: 16
            iconSource: "qrc:/Marnix/icons/reset.png"
            tooltip: "Reset"
            onClicked: root.resetClicked()
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: TC.colorDivider }
}
