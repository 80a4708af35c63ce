import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The open images: one row per project of the list model (a TEffectList:
// roles thumbnail, name, fullPath, procCount), the current one marked; a
// click makes a project current, the close button asks to close it.
Rectangle {
    id: root
    property var projectList: null
    signal closeRequested(int index)

    width: TC.widthRightPan
    height: 400
    color: TC.colorPanelTop

    ListView {
        id: list
        anchors.fill: parent
        clip: true
        model: root.projectList
        delegate: Rectangle {
            width: list.width
            height: 64
            color: root.projectList && index === root.projectList.currentIndex ? TC.icoBtnCheckedColor : "transparent"
            TSMatView {
                id: thumb
                x: 6
                y: 6
                width: 70
                height: 52
                tsmat: model.thumbnail
            }
            Column {
                anchors.left: thumb.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 130
                SectionTitle { width: parent.width; text: model.name }
                PanelText { width: parent.width; text: model.fullPath; elide: Text.ElideMiddle }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (root.projectList) root.projectList.currentIndex = index
            }
            IconButton {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                buttonWidth: 28
                buttonHeight: 28
                iconName: "close"
                onClicked: root.closeRequested(index)
            }
        }
    }
}
