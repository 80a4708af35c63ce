import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The images edited in this session ({ name, thumbnail, preset }): copy the
// settings of one and paste them onto another.
Column {
    id: root
    property var history: []
    property var copiedPreset: null
    signal pastePreset(int index, var preset)
    width: TC.widthRightPan
    spacing: 6

    SectionTitle { text: "History" }
    ListView {
        id: list
        width: parent.width
        height: 300
        clip: true
        model: root.history
        delegate: Row {
            width: list.width
            height: 56
            spacing: 8
            TSMatView {
                id: thumb
                width: 60
                height: 48
            }
            Binding {
                target: thumb
                property: "tsmat"
                value: modelData.thumbnail
                when: modelData.thumbnail !== undefined
            }
            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 140
                text: modelData.name
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                buttonWidth: 28; buttonHeight: 28
                iconName: "copy"
                onClicked: root.copiedPreset = modelData.preset
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                buttonWidth: 28; buttonHeight: 28
                iconName: "apply"
                enabled: root.copiedPreset !== null
                onClicked: root.pastePreset(index, root.copiedPreset)
            }
        }
    }
}
