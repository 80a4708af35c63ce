import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The question before unsaved changes are thrown away.
ModalDialog {
    id: root
    signal saveClicked()
    signal discardClicked()
    signal cancelClicked()

    title: "Unsaved Changes"
    overlayOpacity: 0.4
    focusItem: saveBtn
    onReturnPressed: choose("save")
    onChosen: {
        if (name === "save")
            root.saveClicked()
        else if (name === "discard")
            root.discardClicked()
        else
            root.cancelClicked()
    }

    PanelText {
        width: parent.width
        wrapMode: Text.WordWrap
        font.pointSize: fontSizeStd * 1.2
        text: "The result has not been saved. Save it before going on?"
    }
    buttons: [
        TToolButton { text: "Don't Save"; onClicked: root.choose("discard") },
        TToolButton { text: "Cancel"; onClicked: root.choose("cancel") },
        TToolButton {
            id: saveBtn
            text: "Save"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.choose("save")
        }
    ]
}
