import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Preferences of the layer-editing module: the canvas background, the layer
// thumbnails and usage statistics, written to `settings` on OK.
ModalDialog {
    id: root
    property var settings: null
    property int background: settings && settings.backgroundShade !== undefined ? settings.backgroundShade : 0
    property bool showThumbnails: settings && settings.showLayerThumbnails !== undefined ? settings.showLayerThumbnails : true
    property bool usageStatistics: settings && settings.enableAnonDataCollection !== undefined ? settings.enableAnonDataCollection : true
    signal accepted()
    signal rejected()

    title: "Preferences"
    overlayOpacity: 0.4
    focusItem: okBtn
    onReturnPressed: choose("ok")
    onChosen: {
        if (name !== "ok") {
            root.rejected()
            return
        }
        if (settings) {
            if (settings.backgroundShade !== undefined) settings.backgroundShade = background
            if (settings.showLayerThumbnails !== undefined) settings.showLayerThumbnails = showThumbnails
            if (settings.enableAnonDataCollection !== undefined) settings.enableAnonDataCollection = usageStatistics
        }
        root.accepted()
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
        labelText: "Layer thumbnails"
        showSideLabel: true
        leftText: "Show"
        rightText: "Hide"
        sliderHeight: 20
        value: root.showThumbnails ? 0 : 1
        onUpdateValue: root.showThumbnails = (value === 0)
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
