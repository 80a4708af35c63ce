import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// One pack of effects: name, number of effects, and whether it is installed.
Rectangle {
    id: root
    property string name: ""
    property int count: 0
    property bool installed: true
    property bool selected: false
    signal clicked()

    width: parent ? parent.width : 280
    height: 40
    color: selected ? TC.icoBtnCheckedColor : (hover.containsMouse ? TC.stdBtnGrayDownColor : "transparent")
    SectionTitle {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 110
        text: root.name
    }
    PanelText {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.installed ? root.count + " effects" : "Not installed"
    }
    MouseArea { id: hover; anchors.fill: parent; hoverEnabled: true; onClicked: root.clicked() }
}
