import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The warning when saving back to Lightroom a file that did not come from it:
// the result goes to a new file beside it instead.
ModalDialog {
    id: root
    property bool dontShowAgain: false
    signal saveClicked(bool dontShowAgain)
    signal cancelClicked()

    title: "Save"
    overlayOpacity: 0.4
    focusItem: saveBtn
    onReturnPressed: choose("save")
    onChosen: name === "save" ? root.saveClicked(root.dontShowAgain) : root.cancelClicked()

    PanelText {
        width: parent.width
        wrapMode: Text.WordWrap
        font.pointSize: fontSizeStd * 1.2
        text: "This image was not opened from Lightroom. The result is saved as a new file next to the original."
    }
    PmToggleButtonStd {
        labelText: "Show this warning again"
        showSideLabel: true
        leftText: "Yes"
        rightText: "No"
        sliderHeight: 20
        value: root.dontShowAgain ? 1 : 0
        onUpdateValue: root.dontShowAgain = (value === 1)
    }
    buttons: [
        TToolButton { text: "Cancel"; onClicked: root.choose("cancel") },
        TToolButton {
            id: saveBtn
            text: "Save"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            iconSource: "qrc:/Olvetta/icons/save.png"
            iconWidth: 16
            iconHeight: 16
            onClicked: root.choose("save")
        }
    ]
}
