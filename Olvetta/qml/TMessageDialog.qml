import QtQuick 2.12
import QtGraphicalEffects 1.0
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Links.js" as Links

// The in-window message box: title, optional icon, word-wrapped message, an
// optional link and any set of the standard buttons. A click fades it out and
// emits the button's signal 125 ms later; its owner unloads it.
ModalDialog {
    id: root
    objectName: "TMessageDialog"

    property int dialogWidth: 450
    property bool showOverlay: false
    property string icon: "none"
    property string message: ""
    property bool customButton: false
    property string customButtonLabel: "Custom"
    property int customButtonWidth: 100
    property bool okButton: true
    property bool yesButton: false
    property bool noButton: false
    property bool saveButton: false
    property bool cancelButton: false
    property bool openButton: false
    property bool closeButton: false
    property bool continueButton: false
    property bool quitButton: false
    property string hyperlink: ""
    property string hyperlinkLabel: ""
    property string buttonToFocus: ""

    signal customButtonClicked()
    signal okButtonClicked()
    signal yesButtonClicked()
    signal noButtonClicked()
    signal saveButtonClicked()
    signal cancelButtonClicked()
    signal openButtonClicked()
    signal closeButtonClicked()
    signal continueButtonClicked()
    signal quitButtonClicked()

    // The buttons in their order on screen: accent ones carry a 16-pixel icon,
    // the grey closing ones a 14-pixel close icon, custom and Quit none.
    readonly property var buttonTable: [
        { name: "custom", label: customButtonLabel, shown: customButton, accent: false, icon: "", iconSize: 0, width: customButtonWidth },
        { name: "ok", label: "OK", shown: okButton, accent: true, icon: "check", iconSize: 16 },
        { name: "yes", label: "Yes", shown: yesButton, accent: true, icon: "check", iconSize: 16 },
        { name: "no", label: "No", shown: noButton, accent: false, icon: "close", iconSize: 14 },
        { name: "save", label: "Save", shown: saveButton, accent: true, icon: "save", iconSize: 16 },
        { name: "cancel", label: "Cancel", shown: cancelButton, accent: false, icon: "close", iconSize: 14 },
        { name: "open", label: "Open", shown: openButton, accent: true, icon: "open", iconSize: 16 },
        { name: "close", label: "Close", shown: closeButton, accent: false, icon: "close", iconSize: 14 },
        { name: "continue", label: "Continue", shown: continueButton, accent: true, icon: "check", iconSize: 16 },
        { name: "quit", label: "Quit", shown: quitButton, accent: false, icon: "", iconSize: 0 }
    ]

    function buttonIndex(name) {
        for (var i = 0; i < buttonTable.length; ++i) {
            if (buttonTable[i].name === name)
                return i
        }
        return -1
    }

    // Only the four known pictures; any other name shows no icon.
    readonly property string iconSource: ["information", "warning", "question", "error"].indexOf(icon) >= 0
                                         ? "qrc:/TStyle/icons/" + icon + ".png" : ""

    // The shown buttons' names among those given, in the table's order.
    function shownAmong(names) {
        return buttonTable.filter(function(b) { return b.shown && names.indexOf(b.name) >= 0 })
                          .map(function(b) { return b.name })
    }

    // The answer to Return, as a desktop message box has it: the button the
    // owner named, else the first accepting button shown, else the only
    // button; "" for none.
    readonly property string defaultButton: {
        if (buttonIndex(buttonToFocus) >= 0)
            return buttonToFocus
        var accepting = shownAmong(["ok", "yes", "save", "open", "continue"])
        if (accepting.length > 0)
            return accepting[0]
        var all = shownAmong(buttonTable.map(function(b) { return b.name }))
        return all.length === 1 ? all[0] : ""
    }
    // The answer to Escape: Cancel, else No, else Close, else the only
    // button; "" where no button cancels (the box then stays).
    readonly property string escapeButton: {
        var cancelling = shownAmong(["cancel", "no", "close"])
        if (cancelling.length > 0)
            return ["cancel", "no", "close"].filter(function(n) { return cancelling.indexOf(n) >= 0 })[0]
        var all = shownAmong(buttonTable.map(function(b) { return b.name }))
        return all.length === 1 ? all[0] : ""
    }

    boxWidth: dialogWidth
    showHeader: title !== "" || iconSource !== ""
    overlayOpacity: showOverlay ? 0.40 : 0
    focusItem: buttonRepeater.count > 0 && defaultButton !== "" ? buttonRepeater.itemAt(buttonIndex(defaultButton)) : null

    // The named button is clicked even when it is hidden: the owner chose it as
    // the answer to Return.
    onReturnPressed: {
        if (defaultButton !== "")
            choose(defaultButton)
    }
    onEscapePressed: {
        if (escapeButton !== "")
            choose(escapeButton)
    }
    onChosen: root[name + "ButtonClicked"]()

    headerRight: Image {
        id: iconImage
        objectName: "messageIcon"
        width: 30
        height: 30
        visible: root.iconSource !== ""
        source: root.iconSource
        layer.enabled: root.iconSource !== ""
        layer.effect: ColorOverlay { color: TC.colorButtonContentRGBA }
    }

    Text {
        objectName: "messageText"
        width: root.dialogWidth - 40
        text: root.message
        wrapMode: Text.WordWrap
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
    }

    Text {
        objectName: "hyperlinkText"
        visible: root.hyperlink !== "" && root.hyperlinkLabel !== ""
        text: root.hyperlinkLabel
        color: TC.velmoraBlue
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
        font.underline: true
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Links.open(root.hyperlink)
        }
    }

    buttons: Repeater {
        id: buttonRepeater
        model: root.buttonTable
        delegate: TToolButton {
            objectName: modelData.name + "Button"
            visible: modelData.shown
            text: modelData.label
            buttonWidth: modelData.width !== undefined ? modelData.width : TC.stdBtnWidth
            inColor: modelData.accent ? TC.velmoraBlue : TC.stdBtnGray
            gradientLowColor: modelData.accent ? Qt.darker(TC.velmoraBlue, 1.2) : TC.stdBtnGrayGradientLow
            iconSource: modelData.icon !== "" ? "qrc:/Olvetta/icons/" + modelData.icon + ".png" : ""
            iconWidth: modelData.iconSize
            iconHeight: modelData.iconSize
            onClicked: root.choose(modelData.name)
        }
    }
}
