import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Preferences of the effect module: which panels open at start-up, the
// background colour, usage statistics and resetting the warnings. It edits a
// settings object (`settings`) only on OK.
ModalDialog {
    id: root
    property var settings: null
    property int startPanel: settings && settings.startPanel !== undefined ? settings.startPanel : 0
    property int background: settings && settings.backgroundShade !== undefined ? settings.backgroundShade : 0
    property bool usageStatistics: settings && settings.enableAnonDataCollection !== undefined ? settings.enableAnonDataCollection : true
    property bool warningsReset: false
    signal accepted()
    signal rejected()
    signal resetWarnings()

    title: "Preferences"
    boxWidth: 460
    overlayOpacity: 0.4
    focusItem: okBtn
    onReturnPressed: choose("ok")
    onChosen: {
        if (name !== "ok") {
            root.rejected()
            return
        }
        if (settings) {
            if (settings.startPanel !== undefined) settings.startPanel = startPanel
            if (settings.backgroundShade !== undefined) settings.backgroundShade = background
            if (settings.enableAnonDataCollection !== undefined) settings.enableAnonDataCollection = usageStatistics
        }
        if (warningsReset)
            root.resetWarnings()
        root.accepted()
    }

    PmTriToggleButtonStd {
        labelText: "Start-up panel"
        leftText: "Effects"
        middleText: "Adjust"
        rightText: "None"
        value: root.startPanel
        onUpdateValue: root.startPanel = value
    }
    PmTriToggleButtonStd {
        labelText: "Background"
        leftText: "Dark"
        middleText: "Grey"
        rightText: "Light"
        value: root.background
        onUpdateValue: root.background = value
    }
    PmToggleButtonStd {
        labelText: "Send anonymous usage statistics"
        showSideLabel: true
        leftText: "Yes"
        rightText: "No"
        sliderHeight: 20
        value: root.usageStatistics ? 0 : 1
        onUpdateValue: root.usageStatistics = (value === 0)
    }
    TToolButton {
        buttonWidth: 180
        text: root.warningsReset ? "Warnings will show" : "Reset Warnings"
        enabled: !root.warningsReset
        onClicked: root.warningsReset = true
    }
    buttons: [
        TToolButton { text: "Cancel"; onClicked: root.choose("cancel") },
        TToolButton {
            id: okBtn
            text: "OK"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.choose("ok")
        }
    ]
}
