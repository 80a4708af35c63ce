import QtQuick 2.12
import QtQuick.Controls 1.4
import TBase 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Moving the folder of downloaded resources: the current folder, the new one
// chosen with the folder dialog, and the progress while the files move. The
// owner does the moving (moveRequested) and feeds `progress` and `moving`.
ModalDialog {
    id: root
    property string currentFolder: ""
    property string newFolder: ""
    property bool moving: false
    property real progress: 0
    signal moveRequested(string folder)
    signal cancelClicked()

    title: "Resources Folder"
    overlayOpacity: 0.4
    focusItem: moveBtn
    onReturnPressed: if (moveBtn.enabled) moveBtn.clicked()
    onChosen: if (name === "cancel") root.cancelClicked()

    PanelText { width: parent.width; text: "Current folder:"; font.bold: true }
    PanelText { width: parent.width; text: root.currentFolder; elide: Text.ElideMiddle }
    PanelText { width: parent.width; text: "New folder:"; font.bold: true }
    Row {
        width: parent.width
        spacing: 8
        PanelText {
            width: parent.width - 110
            anchors.verticalCenter: parent.verticalCenter
            text: root.newFolder !== "" ? root.newFolder : "(not chosen)"
            elide: Text.ElideMiddle
        }
        TToolButton {
            buttonWidth: 100
            text: "Change..."
            enabled: !root.moving
            onClicked: {
                var folder = TUtils.getFolder(root.currentFolder)
                if (folder !== "")
                    root.newFolder = folder
            }
        }
    }
    ProgressBar {
        width: parent.width
        visible: root.moving
        minimumValue: 0
        maximumValue: 1
        value: root.progress
    }
    buttons: [
        TToolButton { text: "Cancel"; enabled: !root.moving; onClicked: root.choose("cancel") },
        TToolButton {
            id: moveBtn
            text: "Move"
            enabled: !root.moving && root.newFolder !== "" && root.newFolder !== root.currentFolder
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.moveRequested(root.newFolder)
        }
    ]
}
