import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The tag workflow: one button per tag, the chosen one filtering the effect
// browser; choosing it again shows everything.
Flow {
    id: root
    property var tags: []
    property string currentTag: ""
    signal tagChosen(string tag)
    width: TC.widthRightPan
    spacing: 6

    Repeater {
        model: root.tags
        delegate: Rectangle {
            width: tagText.implicitWidth + 20
            height: 26
            radius: 13
            color: modelData === root.currentTag ? TC.velmoraBlue : TC.stdBtnGray
            PanelText {
                id: tagText
                anchors.centerIn: parent
                text: modelData
                color: TC.stdBtnLabelColor
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    root.currentTag = modelData === root.currentTag ? "" : modelData
                    root.tagChosen(root.currentTag)
                }
            }
        }
    }
}
