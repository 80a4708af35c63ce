import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// One adjustment node of the stack: its enable switch, its name (renamed by
// double-click) and its commands; it reports what the user asks, the stack's
// owner changes the node.
Rectangle {
    id: root
    property string nodeName: ""
    property bool nodeEnabled: true
    property bool selected: false
    property int nodeIndex: -1

    signal clicked(int index)
    signal enableToggled(int index, bool enabled)
    signal renamed(int index, string name)
    signal command(int index, string name)

    width: parent ? parent.width : 300
    height: 36
    color: selected ? TC.icoBtnCheckedColor : "transparent"
    border.width: selected ? 1 : 0
    border.color: TC.icoBtnCheckedBorder

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked(root.nodeIndex)
        onDoubleClicked: {
            nameField.text = root.nodeName
            nameField.visible = true
            nameField.forceActiveFocus()
        }
    }
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        IconButton {
            objectName: "enableButton"
            buttonWidth: 26
            buttonHeight: 26
            iconName: "eye"
            opacity: root.nodeEnabled ? 1 : 0.4
            onClicked: root.enableToggled(root.nodeIndex, !root.nodeEnabled)
        }
        SectionTitle {
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - 160
            visible: !nameField.visible
            text: root.nodeName
            font.bold: root.selected
        }
        TextField {
            id: nameField
            width: root.width - 160
            visible: false
            onAccepted: {
                visible = false
                if (text !== "" && text !== root.nodeName)
                    root.renamed(root.nodeIndex, text)
            }
            onActiveFocusChanged: if (!activeFocus) visible = false
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        IconButton { buttonWidth: 26; buttonHeight: 26; iconName: "reset"; onClicked: root.command(root.nodeIndex, "reset") }
        IconButton { buttonWidth: 26; buttonHeight: 26; iconName: "trash"; onClicked: root.command(root.nodeIndex, "delete") }
    }
}
