import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Keyboard.js" as Keyboard

// The standard labelled button: a grey gradient, an optional tinted icon and
// the text (without its "&" mnemonics). With the keyboard focus it shows a
// ring, and Space presses it even where Space is also a shortcut.
Button {
    id: root
    property int buttonWidth: TC.stdBtnWidth
    property int buttonHeight: TC.stdBtnHeight
    property int iconWidth: TC.stdBtnIconSize
    property int iconHeight: TC.stdBtnIconSize
    property real fontSize: fontSizeStd * 1.1
    property bool fontBold: true
    property color inColor: TC.stdBtnGray
    property color gradientLowColor: TC.stdBtnGrayGradientLow
    property color textColor: TC.stdBtnLabelColor
    property int iconTextSpacing: 10
    property bool dimWhenDisabled: false
    readonly property string plainText: text.replace(/&/g, "")

    width: buttonWidth
    height: buttonHeight

    Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)

    FocusRing {
        shown: root.activeFocus
    }

    style: ButtonStyle {
        background: Rectangle {
            // Checked, pressed or disabled: the pressed grey; a disabled button that
            // dims shows its own colour darkened instead.
            readonly property bool down: control.checked || control.pressed || !control.enabled
            readonly property bool dimmed: !control.enabled && root.dimWhenDisabled
            readonly property color dimColor: Qt.darker(root.inColor, 1.75)
            radius: TC.globalRadius
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: dimmed ? dimColor : down ? TC.stdBtnGrayDownColor : root.inColor
                }
                GradientStop {
                    position: 1
                    color: dimmed ? dimColor : down ? TC.stdBtnGrayDownColor : root.gradientLowColor
                }
            }
        }
        label: Item {
            implicitWidth: row.width + 10
            implicitHeight: row.height
            opacity: (!control.enabled && root.dimWhenDisabled) ? 0.5 : 1
            Row {
                id: row
                anchors.centerIn: parent
                spacing: icon.visible ? root.iconTextSpacing : 0
                Item {
                    id: icon
                    visible: control.iconSource != ""
                    width: visible ? root.iconWidth : 0
                    height: root.iconHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Image {
                        id: iconImage
                        anchors.fill: parent
                        source: control.iconSource
                        sourceSize: Qt.size(root.iconWidth, root.iconHeight)
                        visible: false
                    }
                    ColorOverlay {
                        anchors.fill: iconImage
                        source: iconImage
                        color: TC.colorButtonContentRGBA
                    }
                }
                Text {
                    objectName: "buttonText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.plainText
                    color: root.textColor
                    font.bold: root.fontBold
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: root.fontSize
                }
            }
        }
    }
}
