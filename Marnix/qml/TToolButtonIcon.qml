import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Keyboard.js" as Keyboard

// An icon button of the tool bars with an optional caption under the icon.
// With the keyboard focus it shows a ring, and Space presses it even where
// Space is also a shortcut.
Button {
    id: root
    property int buttonWidth: TC.icoBtnWidth
    property int buttonHeight: TC.icoBtnHeight
    property int iconWidth: TC.icoBtnIconSize
    property int iconHeight: TC.icoBtnIconSize
    property bool showChecked: true
    property bool dimWhenDisabled: true
    readonly property bool hasCaption: text !== ""
    readonly property real contentOpacity: enabled ? ((hovered || (checked && showChecked)) ? 1 : 0.7)
                                                   : (dimWhenDisabled ? 0.2 : (checked ? 1 : 0.7))

    width: buttonWidth
    height: buttonHeight

    Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)

    FocusRing {
        shown: root.activeFocus
        spacing: -2
    }

    style: ButtonStyle {
        background: Rectangle {
            radius: TC.globalRadius
            visible: control.checked && root.showChecked
            color: TC.icoBtnCheckedColor
            border.width: 1
            border.color: TC.icoBtnCheckedBorder
            opacity: (!control.enabled && root.dimWhenDisabled) ? 0.2 : 1
        }
        label: Item {
            opacity: root.contentOpacity
            Item {
                id: icon
                readonly property real captionSpace: root.hasCaption ? caption.height + 4 : 0
                width: Math.min(root.iconWidth, root.width)
                height: Math.min(root.iconHeight, root.height - captionSpace)
                anchors.centerIn: parent
                anchors.verticalCenterOffset: root.hasCaption ? -7 : 0
                Image {
                    id: iconImage
                    anchors.fill: parent
                    source: control.iconSource
                    sourceSize: Qt.size(root.iconWidth, root.iconHeight)
                    fillMode: Image.PreserveAspectFit
                    visible: false
                }
                ColorOverlay {
                    anchors.fill: iconImage
                    source: iconImage
                    color: TC.colorButtonContentRGBA
                }
            }
            Text {
                id: caption
                objectName: "caption"
                visible: root.hasCaption
                anchors.top: icon.bottom
                anchors.topMargin: 2
                anchors.horizontalCenter: parent.horizontalCenter
                text: control.text
                font.bold: true
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 0.8
                color: TC.icoBtnLabelColor
            }
        }
    }
}
