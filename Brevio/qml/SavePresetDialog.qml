import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import "qrc:/Olvetta/parts"
import "qrc:/TStyle/TStyleNova.js" as TC

// Asks for the name of a new preset and guards against overwriting one of the
// same name. The workspace writes the preset on save() and unloads the dialog.
ModalDialog {
    id: root
    objectName: "SavePresetDialog"

    property var selections: []
    property var presetExplorer: null
    property string presetName: ""
    property string presetDescription: ""
    property string targetCollection: "6-My Collection"
    readonly property bool errorShown: errorText.visible
    readonly property alias nameField: nameField
    // The overwrite question while it is up.
    property var question: null

    signal save()
    signal cancel()

    title: "Save Current Settings As"
    boxWidth: 390
    overlayOpacity: 0.25
    focusItem: nameField

    function pressSave() {
        if (closing || question)
            return
        var name = nameField.text
        if (name.trim() === "") {
            errorText.visible = true
            return
        }
        if (presetExplorer && presetExplorer.presetExists(targetCollection, name)) {
            askOverwrite(name)
            return
        }
        presetName = name
        choose("save")
    }

    function askOverwrite(name) {
        dialogBox.visible = false
        var q = questionComponent.createObject(root, {
            "message": "A preset with the name \"" + name + "\" already exists. Are you sure you want to overwrite this preset?"
        })
        question = q
        var close = function() {
            question = null
            q.destroy()
        }
        q.yesButtonClicked.connect(function() {
            close()
            presetName = name
            choose("save")
        })
        q.noButtonClicked.connect(function() {
            close()
            dialogBox.visible = true
            nameField.forceActiveFocus()
        })
    }

    onReturnPressed: pressSave()
    // The overwrite question answers its own keys while it is up.
    onEscapePressed: {
        if (!question)
            choose("cancel")
    }
    onChosen: {
        if (name === "save")
            save()
        else
            cancel()
    }

    Row {
        spacing: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Name"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
        }
        TextField {
            id: nameField
            objectName: "nameField"
            width: 140
            text: root.presetName
            placeholderText: "Preset Name"
            // Characters a file name cannot hold cannot be typed.
            validator: RegExpValidator { regExp: /[^<>:"\/\\|?*]+/ }
            onTextChanged: errorText.visible = false
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
            style: TextFieldStyle {
                textColor: TC.colorButtonContentRGBA
                placeholderTextColor: TC.colorSubText
                selectionColor: TC.velmoraBlue
                selectedTextColor: "white"
                background: Rectangle {
                    radius: 2
                    color: TC.ddlbBGColor
                    border.width: errorText.visible || control.activeFocus ? 1 : 0
                    border.color: errorText.visible ? "red" : TC.velmoraBlue
                }
            }
        }
    }

    Text {
        id: errorText
        objectName: "errorText"
        visible: false
        text: "Please enter a name."
        color: "red"
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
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

    Component {
        id: questionComponent
        TMessageDialog {
            title: "Overwrite File"
            icon: "warning"
            okButton: false
            yesButton: true
            noButton: true
            buttonToFocus: "yes"
        }
    }
}
