import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// A download or upload under way, or finished: its text, a progress bar while
// it runs, and Close (or Cancel while running).
ModalDialog {
    id: root
    property string message: ""
    property bool running: false
    property real progress: 0
    signal closeClicked()
    signal cancelClicked()

    title: "Notification"
    overlayOpacity: 0.25
    focusItem: closeBtn
    onReturnPressed: choose(root.running ? "cancel" : "close")
    onChosen: name === "cancel" ? root.cancelClicked() : root.closeClicked()

    PanelText {
        width: parent.width
        wrapMode: Text.WordWrap
        font.pointSize: fontSizeStd * 1.2
        text: root.message
    }
    ProgressBar {
        width: parent.width
        visible: root.running
        minimumValue: 0
        maximumValue: 1
        value: root.progress
    }
    buttons: TToolButton {
        id: closeBtn
        text: root.running ? "Cancel" : "Close"
        onClicked: root.choose(root.running ? "cancel" : "close")
    }
}
