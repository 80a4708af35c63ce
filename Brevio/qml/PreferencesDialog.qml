import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import Marnix 1.0
import "qrc:/Olvetta/parts"
import "qrc:/Marnix/parts"
import "qrc:/TStyle/TStyleNova.js" as TC

// The program's preferences. Every control writes its setting of the main
// window's "appMain" settings at once, so there is nothing to confirm: the
// dialog only closes. It fills the workspace and swallows all mouse input
// while it is up.
ModalDialog {
    id: root
    objectName: "PreferencesDialog"

    property var teffectRef: null
    property var presetExplorerRef: null
    // The settings the rows edit; the main window's unless a test gives others.
    property var settings: typeof mainSettings !== "undefined" ? mainSettings : null
    property bool helpShown: false

    signal close()

    // Names that end up in a file name: the characters no file system takes.
    readonly property var refusedSuffixCharacters: /^[^<>:"\/\\|?*]*$/

    title: "Preferences"
    overlayOpacity: 0.4
    focusItem: closeButton
    // The box grows and shrinks with the help text below the rows.
    boxResizeDuration: 200
    dialogBox.clip: true

    onReturnPressed: choose("close")
    onEscapePressed: choose("close")
    onChosen: root.close()

    // The rows keep the spacing of the dialog's own column.
    Column {
        width: parent.width
        spacing: 14

        Text {
            objectName: "subheading"
            text: "Application"
            color: TC.colorSubText
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
            font.bold: true
        }

        // One row: the label at the left, its control at the right.
        Item {
            width: parent.width
            height: anonToggle.sliderHeight
            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Allow anonymous data collection"
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd * 1.1
                }
                Button {
                    id: helpButton
                    objectName: "helpButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 15
                    height: 15
                    activeFocusOnPress: false
                    tooltip: "Click to show more information about this setting"
                    onClicked: root.helpShown = !root.helpShown
                    FocusRing {
                        shown: helpButton.activeFocus
                        itemRadius: width / 2
                    }
                    style: ButtonStyle {
                        background: Rectangle {
                            radius: width / 2
                            color: control.hovered || root.helpShown ? TC.velmoraBlue : TC.stdBtnGray
                        }
                        label: Text {
                            text: "?"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: TC.stdBtnLabelColor
                            font.family: TFonts.fontProximaNovaRegularLoader.name
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }
                }
            }
            PmToggleButtonStd {
                id: anonToggle
                objectName: "anonDataToggle"
                anchors.right: parent.right
                // The switch sits at the toggle's bottom; the label space above it stays empty.
                anchors.bottom: parent.bottom
                sliderWidth: 85
                sliderHeight: 22
                leftText: "Yes"
                rightText: "No"
                value: root.settings && root.settings.enableAnonDataCollection === false ? 1 : 0
                onUpdateValue: {
                    if (root.settings)
                        root.settings.enableAnonDataCollection = (value === 0)
                }
            }
        }

        Item {
            width: parent.width
            height: tourToggle.sliderHeight
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Show Product Tour on Startup"
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            PmToggleButtonStd {
                id: tourToggle
                objectName: "productTourToggle"
                anchors.right: parent.right
                // The switch sits at the toggle's bottom; the label space above it stays empty.
                anchors.bottom: parent.bottom
                sliderWidth: 85
                sliderHeight: 22
                leftText: "Yes"
                rightText: "No"
                value: root.settings && root.settings.showProductTourOnStartup === false ? 1 : 0
                onUpdateValue: {
                    if (root.settings)
                        root.settings.showProductTourOnStartup = (value === 0)
                }
            }
        }

        Item {
            width: parent.width
            height: suffixField.height
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Default Save-As suffix"
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            TextField {
                id: suffixField
                objectName: "suffixField"
                anchors.right: parent.right
                width: 75
                text: root.settings ? root.settings.saveSuffix : ""
                validator: RegExpValidator { regExp: root.refusedSuffixCharacters }
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
                style: TextFieldStyle {
                    textColor: TC.colorButtonContentRGBA
                    selectionColor: TC.velmoraBlue
                    selectedTextColor: "white"
                    background: Rectangle {
                        implicitHeight: 24
                        radius: 2
                        color: TC.ddlbBGColor
                        border.width: control.activeFocus ? 1 : 0
                        border.color: TC.velmoraBlue
                    }
                }
                // Every edit is kept, the empty text too: a user who clears
                // the field saves without a suffix.
                onTextChanged: {
                    if (root.settings && root.settings.saveSuffix !== text)
                        root.settings.saveSuffix = text
                }
            }
        }

        Item {
            width: parent.width
            height: presetsButton.height
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Open Preset Folder"
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            TToolButton {
                id: presetsButton
                objectName: "presetsButton"
                anchors.right: parent.right
                buttonWidth: 85
                text: "Presets"
                activeFocusOnPress: false
                onClicked: {
                    if (root.presetExplorerRef)
                        root.presetExplorerRef.openPresetFolder()
                }
            }
        }

        Item {
            id: helpArea
            objectName: "helpArea"
            width: parent.width
            height: root.helpShown ? 150 : 0
            visible: height > 0
            clip: true
            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: TC.ddlbBGColor
            }
            Text {
                objectName: "helpText"
                anchors.fill: parent
                anchors.margins: 10
                wrapMode: Text.WordWrap
                text: "When allowed, computer configuration, application performance, and anonymous usage data will be collected and sent to Velmora Labs. The data helps us improve our software by understanding how it is actually used. Personal data such as image files or file names are never collected or sent."
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
        }
    }

    buttons: TToolButton {
        id: closeButton
        objectName: "closeButton"
        text: "Close"
        iconSource: "qrc:/Olvetta/icons/close.png"
        iconWidth: 14
        iconHeight: 14
        onClicked: root.choose("close")
    }
}
