import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import Marnix 1.0
import "qrc:/Olvetta/parts"
import "qrc:/TStyle/TStyleNova.js" as TC

// Asks for the name of a new collection and refuses one that exists. The
// workspace creates the folder on save() and unloads the dialog.
ModalDialog {
    id: root
    objectName: "AddCollectionDialog"

    property var presetExplorer: null
    property string collectionName: "New Collection"
    property string collectionDescription: "A Velmora Lumetra Collection"
    readonly property string errorMessage: errorText.visible ? errorText.text : ""
    readonly property alias nameField: nameField
    readonly property alias descriptionField: descriptionField

    signal save()
    signal cancel()

    title: "Create a New Collection"
    boxWidth: 390
    overlayOpacity: 0.25
    focusItem: nameField

    function showError(text) {
        errorText.text = text
        errorText.visible = true
    }

    function pressSave() {
        if (closing)
            return
        var name = nameField.text
        if (name.trim() === "") {
            showError("Please enter a name.")
            return
        }
        if (presetExplorer) {
            presetExplorer.getCollections()
            if (presetExplorer.containsCollection(name)) {
                showError("There is already a collection with this name. Please enter a different name.")
                return
            }
        }
        collectionName = name
        choose("save")
    }

    onReturnPressed: pressSave()
    onEscapePressed: choose("cancel")
    onChosen: {
        if (name === "save")
            save()
        else
            cancel()
    }

    Grid {
        columns: 2
        columnSpacing: 12
        rowSpacing: 10
        verticalItemAlignment: Grid.AlignVCenter

        Text {
            text: "Name"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
        }
        TextField {
            id: nameField
            objectName: "nameField"
            width: 240
            text: root.collectionName
            // A collection is a folder: no character a folder name cannot hold, and no full stop.
            validator: RegExpValidator { regExp: /[^<>:"\/\\|?*.]+/ }
            onTextChanged: errorText.visible = false
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
            style: fieldStyle
        }
        Text {
            text: "Description"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
        }
        TextField {
            id: descriptionField
            objectName: "descriptionField"
            width: 240
            text: root.collectionDescription
            validator: RegExpValidator { regExp: /[^<>:"\/\\|?*]+/ }
            onTextChanged: root.collectionDescription = text
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
            style: fieldStyle
        }
    }

    Text {
        id: errorText
        objectName: "errorText"
        width: parent.width
        visible: false
        wrapMode: Text.WordWrap
        color: "red"
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }

    Component {
        id: fieldStyle
        TextFieldStyle {
            // Only the name field shows the error border.
            readonly property bool marked: control === nameField && errorText.visible
            textColor: TC.colorButtonContentRGBA
            selectionColor: TC.velmoraBlue
            selectedTextColor: "white"
            background: Rectangle {
                radius: 2
                color: TC.ddlbBGColor
                border.width: marked || control.activeFocus ? 1 : 0
                border.color: marked ? "red" : TC.velmoraBlue
            }
        }
    }

    buttons: [
        TDialogButton {
            objectName: "cancelButton"
            text: "Cancel"
            iconSource: "qrc:/Olvetta/icons/close.png"
            iconWidth: 14
            iconHeight: 14
            onClicked: root.choose("cancel")
        },
        TDialogButton {
            objectName: "saveButton"
            text: "Save"
            accent: true
            iconSource: "qrc:/Olvetta/icons/save.png"
            onClicked: root.pressSave()
        }
    ]
}
