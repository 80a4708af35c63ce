import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Keyboard.js" as Keyboard

// A drop-down list: a button showing the current entry's name and, when
// clicked, a list of the model's entries right under it. Choosing a row sets
// currentIndex; the list's closing hands the keyboard back to the workspace.
// From the keyboard: Space on the button opens the list, the arrows move in
// it, Return, Enter or Space choose and Escape closes it.
Item {
    id: root
    property var model: null
    property string toolTip: ""
    property var getFileNameRef: function(index) { return index < 0 ? "" : String(index) }
    // The chosen row; a list view would move it to 0 on its own when the
    // model fills, so the index is kept here.
    property int currentIndex: -1
    readonly property alias popupOpen: popup.visible

    width: 200
    height: 28

    QQC2.Button {
        id: button
        objectName: "button"
        anchors.fill: parent
        opacity: hovered ? 1 : 0.75
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        onClicked: popup.open()
        // Space opens the list; other keys are the host's.
        Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
        Keys.onPressed: {
            if (!Keyboard.claimsSpace(event))
                handleKeyPressedEvent(event)
        }
        Keys.onReleased: {
            if (!Keyboard.claimsSpace(event))
                handleKeyReleasedEvent(event)
        }

        FocusRing {
            shown: button.activeFocus
            itemRadius: 3
        }

        background: Rectangle {
            radius: 3
            color: TC.ddlbBGColor
            border.width: 1
            border.color: TC.ddlbBorderColor
        }
        contentItem: Item {
            Text {
                objectName: "label"
                anchors.left: parent.left
                anchors.right: arrowBox.left
                anchors.verticalCenter: parent.verticalCenter
                text: root.currentIndex < 0 ? "" : root.getFileNameRef(root.currentIndex)
                elide: Text.ElideRight
                color: TC.ddlbLabelColor
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            Image {
                id: arrowBox
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                source: "qrc:/TStyle/icons/combobox_arrow.png"
                sourceSize: Qt.size(12, 12)
            }
        }

        QQC2.ToolTip.visible: hovered && !popup.visible && root.toolTip !== ""
        QQC2.ToolTip.delay: 500
        QQC2.ToolTip.text: root.toolTip
    }

    QQC2.Popup {
        id: popup
        objectName: "popup"
        y: root.height
        width: root.width
        padding: 0
        height: Math.max(1, list.count) * root.height
        focus: true
        onOpened: {
            list.currentIndex = root.currentIndex
            list.forceActiveFocus()
        }
        onClosed: loseFocus()
        background: Rectangle { color: TC.ddlbBGColor; border.width: 1; border.color: TC.ddlbBorderColor }

        ListView {
            id: list
            objectName: "list"
            anchors.fill: parent
            interactive: false
            keyNavigationEnabled: true
            model: root.model
            Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
            Keys.onPressed: {
                var choose = event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
                if (choose && currentIndex >= 0) {
                    root.currentIndex = currentIndex
                    popup.close()
                }
                event.accepted = choose
            }
            delegate: Rectangle {
                readonly property bool lit: rowArea.containsMouse || ListView.isCurrentItem
                width: root.width
                height: root.height
                color: lit ? TC.icoBtnCheckedColor : "transparent"
                border.width: lit ? 2 : 0
                border.color: TC.velmoraBlue
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.getFileNameRef(index)
                    elide: Text.ElideRight
                    color: TC.ddlbLabelColor
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd * 1.1
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        root.currentIndex = index
                        popup.close()
                    }
                }
            }
        }
    }
}
