import QtQuick 2.15
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// Saving an effect preset (in the window): name, description, category and
// sub-category (categories: a map category -> list of sub-categories). Save
// reports accepted({name, description, category, subCategory}); an empty name
// cannot be saved. Cancel reports rejected().
Item {
    id: root
    property string title: "Save Preset"
    property var categories: ({})
    property string presetName: ""
    property string description: ""
    property bool showDescription: true
    property bool showSubCategory: true
    readonly property var categoryNames: categories ? Object.keys(categories) : []
    readonly property var subCategoryNames: {
        var c = categoryBox.currentIndex >= 0 ? categoryNames[categoryBox.currentIndex] : undefined
        return c !== undefined && categories[c] ? categories[c] : []
    }
    signal accepted(var preset)
    signal rejected()

    anchors.fill: parent

    function save() {
        var name = nameField.text.trim()
        if (name === "")
            return
        accepted({ name: name, description: descriptionField.text,
                   category: categoryBox.currentIndex >= 0 ? categoryNames[categoryBox.currentIndex] : "",
                   subCategory: subBox.currentIndex >= 0 ? subCategoryNames[subBox.currentIndex] : "" })
    }

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.4
        MouseArea { anchors.fill: parent; hoverEnabled: true; onWheel: wheel.accepted = true }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 400
        height: column.height + 70
        color: TC.colorPanelTop
        radius: TC.globalRadius
        border.width: 1
        border.color: TC.colorDivider

        Column {
            id: column
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 8
            Text {
                text: root.title
                font.bold: true
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.75
                color: TC.colorButtonContentRGBA
            }
            TextField {
                id: nameField
                objectName: "name"
                width: parent.width
                placeholderText: "Name"
                text: root.presetName
                Keys.onReturnPressed: root.save()
            }
            TextArea {
                id: descriptionField
                objectName: "description"
                visible: root.showDescription
                width: parent.width
                height: 60
                text: root.description
            }
            PmCombobox {
                id: categoryBox
                objectName: "category"
                width: parent.width
                model: root.categoryNames.length
                currentIndex: root.categoryNames.length > 0 ? 0 : -1
                getFileNameRef: function(index) { return index >= 0 ? root.categoryNames[index] : "" }
            }
            PmCombobox {
                id: subBox
                objectName: "subCategory"
                visible: root.showSubCategory
                width: parent.width
                model: root.subCategoryNames.length
                currentIndex: root.subCategoryNames.length > 0 ? 0 : -1
                getFileNameRef: function(index) { return index >= 0 ? root.subCategoryNames[index] : "" }
            }
        }
        Row {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 8
            TDialogButton {
                objectName: "cancel"
                text: "Cancel"
                onClicked: root.rejected()
            }
            TDialogButton {
                objectName: "save"
                accent: true
                text: "Save"
                enabled: nameField.text.trim() !== ""
                onClicked: root.save()
            }
        }
    }
}
