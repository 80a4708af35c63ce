import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The presets of one node: a list of names ({ name, preset }) applied by a
// click, and saving the node's current settings under a new name.
Column {
    id: root
    property var node: null
    property var presets: []
    spacing: 8
    width: TC.widthRightPan

    signal applyPreset(var preset)
    signal savePreset(string name)

    SectionTitle { text: "Presets" }
    ListView {
        id: list
        width: parent.width
        height: Math.min(200, contentHeight)
        clip: true
        model: root.presets
        delegate: Rectangle {
            width: list.width
            height: 28
            color: hover.containsMouse ? TC.icoBtnCheckedColor : "transparent"
            PanelText {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.name
            }
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                onClicked: {
                    if (root.node && typeof root.node.setPreset === "function")
                        root.node.setPreset(modelData.preset)
                    root.applyPreset(modelData.preset)
                }
            }
        }
    }
    Row {
        spacing: 8
        TextField {
            id: nameField
            width: root.width - 110
            placeholderText: "Preset name"
        }
        TToolButton {
            buttonWidth: 90
            text: "Save"
            enabled: nameField.text !== ""
            onClicked: {
                root.savePreset(nameField.text)
                nameField.text = ""
            }
        }
    }
}
