import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "qrc:/Olvetta/parts"
import "savedialogs"

// The question a plain Save asks before it writes over the opened image. The
// owner writes (Yes), closes (No) or offers Save As; the argument of Yes is
// whether to keep asking for this image, i.e. the box was left unchecked.
ModalDialog {
    id: root
    objectName: "saveOverwriteDialog"

    // The file a Yes writes over.
    property string filePath: ""

    signal yesButtonClicked(bool doNotShowAgain)
    signal noButtonClicked()
    signal saveAsButtonClicked()

    framed: false
    overlayOpacity: 0.4
    focusItem: yesButton

    function answer(result) {
        if (closing)
            return
        d.askAgain = !doNotAskBox.checked
        choose(result)
    }

    QtObject {
        id: d
        property bool askAgain: true
    }

    // Return and Enter answer Yes; other keys stay in the dialog but for Tab.
    onReturnPressed: answer("yes")
    onEscapePressed: answer("no")
    onChosen: {
        if (name === "yes")
            root.yesButtonClicked(d.askAgain)
        else if (name === "no")
            root.noButtonClicked()
        else
            root.saveAsButtonClicked()
    }
    Keys.onReleased: event.accepted = true

    panels: SavePanel {
        objectName: "overwritePanel"
        width: 500
        // Room for the question, the file's line below it and the check box.
        height: 205 + fileText.height + fileText.anchors.topMargin
        title: "Overwrite File"
        icon: "question"

        Text {
            id: message
            objectName: "messageText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            text: "Saving will overwrite the original image. Are you sure you want to continue?"
            wrapMode: Text.WordWrap
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
        }
        Text {
            id: fileText
            objectName: "fileText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: message.bottom
            anchors.topMargin: 8
            text: root.filePath
            elide: Text.ElideMiddle
            color: TC.colorSubText
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
        }

        CheckBox {
            id: doNotAskBox
            objectName: "doNotAskBox"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            text: "Do not ask again for this image"
            checked: false
            style: CheckBoxStyle {
                spacing: 8
                indicator: Rectangle {
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 2
                    color: TC.ddlbBGColor
                    border.width: 1
                    border.color: control.activeFocus ? TC.velmoraBlue : TC.ddlbBorderColor
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: 1
                        color: TC.velmoraBlue
                        visible: control.checked
                    }
                }
                label: Text {
                    text: control.text
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd * 1.1
                }
            }
        }

        buttons: [
            TToolButton {
                id: yesButton
                objectName: "yesButton"
                buttonWidth: 100
                text: "Yes"
                inColor: TC.velmoraBlue
                gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                iconSource: "qrc:/Olvetta/icons/check.png"
                onClicked: root.answer("yes")
            },
            TToolButton {
                objectName: "noButton"
                buttonWidth: 100
                text: "No"
                iconSource: "qrc:/Olvetta/icons/close.png"
                iconWidth: 14
                iconHeight: 14
                onClicked: root.answer("no")
            },
            TToolButton {
                objectName: "saveAsButton"
                buttonWidth: 110
                text: "Save As"
                iconSource: "qrc:/Olvetta/icons/save.png"
                onClicked: root.answer("saveAs")
            }
        ]
    }
}
