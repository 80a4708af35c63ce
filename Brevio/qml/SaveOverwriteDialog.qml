import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "savedialogs"

// The question a plain Save asks before it writes over the opened image. The
// owner writes (Yes), closes (No) or offers Save As; the argument of Yes is
// whether to keep asking for this image, i.e. the box was left unchecked.
FocusScope {
    id: root
    objectName: "saveOverwriteDialog"
    anchors.fill: parent
    opacity: 0

    signal yesButtonClicked(bool doNotShowAgain)
    signal noButtonClicked()
    signal saveAsButtonClicked()

    readonly property bool closing: d.result !== ""

    function answer(result) {
        if (closing)
            return
        d.askAgain = !doNotAskBox.checked
        d.result = result
        root.opacity = 0
        resultTimer.start()
    }

    QtObject {
        id: d
        property string result: ""
        property bool askAgain: true
    }

    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.Linear } }

    Timer {
        id: resultTimer
        interval: 125
        onTriggered: {
            if (d.result === "yes")
                root.yesButtonClicked(d.askAgain)
            else if (d.result === "no")
                root.noButtonClicked()
            else
                root.saveAsButtonClicked()
        }
    }

    // Return and Enter answer Yes; other keys stay in the dialog but for Tab.
    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            answer("yes")
        event.accepted = event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab
    }
    Keys.onReleased: event.accepted = true

    Component.onCompleted: {
        root.forceActiveFocus()
        yesButton.forceActiveFocus()
        root.opacity = 1
    }

    Rectangle {
        objectName: "overlay"
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.4
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onPressed: mouse.accepted = true
        onWheel: wheel.accepted = true
    }

    SavePanel {
        objectName: "overwritePanel"
        width: 500
        height: 205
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
