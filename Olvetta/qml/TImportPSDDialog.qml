import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The warning before a Photoshop document is opened: only its merged image
// is read, its layers are not kept.
ModalDialog {
    id: root
    property string fileName: ""
    signal importClicked()
    signal cancelClicked()

    title: "Import PSD"
    overlayOpacity: 0.4
    focusItem: importBtn
    onReturnPressed: choose("import")
    onChosen: name === "import" ? root.importClicked() : root.cancelClicked()

    PanelText {
        width: parent.width
        wrapMode: Text.WordWrap
        font.pointSize: fontSizeStd * 1.2
        text: (root.fileName !== "" ? root.fileName + ": " : "")
              + "the document is opened as one flattened image; its layers are not kept."
    }
    buttons: [
        TToolButton { text: "Cancel"; onClicked: root.choose("cancel") },
        TToolButton {
            id: importBtn
            text: "Import"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.choose("import")
        }
    ]
}
