import QtQuick 2.15
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The categories of the texture manager: a list to choose from and buttons to
// add, rename and delete; the owner changes the list (addCategory,
// renameCategory, deleteCategory).
Column {
    id: root
    property var categories: []
    property int currentIndex: categories && categories.length > 0 ? 0 : -1
    signal addCategory(string name)
    signal renameCategory(int index, string name)
    signal deleteCategory(int index)

    width: 180
    spacing: 6

    ListView {
        objectName: "list"
        width: root.width
        height: 200
        clip: true
        model: root.categories
        delegate: Rectangle {
            width: root.width
            height: 24
            color: index === root.currentIndex ? TC.icoBtnCheckedColor : "transparent"
            Text {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                text: modelData
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
            }
            MouseArea { anchors.fill: parent; onClicked: root.currentIndex = index }
        }
    }
    TextField {
        id: nameField
        objectName: "nameField"
        width: root.width
        placeholderText: "Category name"
    }
    Row {
        spacing: 4
        TDialogButton {
            objectName: "add"
            buttonWidth: 58
            text: "Add"
            enabled: nameField.text.trim() !== ""
            onClicked: { root.addCategory(nameField.text.trim()); nameField.text = "" }
        }
        TDialogButton {
            objectName: "rename"
            buttonWidth: 58
            text: "Rename"
            enabled: root.currentIndex >= 0 && nameField.text.trim() !== ""
            onClicked: { root.renameCategory(root.currentIndex, nameField.text.trim()); nameField.text = "" }
        }
        TDialogButton {
            objectName: "delete"
            buttonWidth: 58
            text: "Delete"
            enabled: root.currentIndex >= 0
            onClicked: root.deleteCategory(root.currentIndex)
        }
    }
}
