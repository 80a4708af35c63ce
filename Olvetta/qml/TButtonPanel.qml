import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// A side panel of icon buttons, one per entry of `buttons`
// ({ name, icon, caption }); reports the name clicked, and marks `checkedName`.
Rectangle {
    id: root
    property var buttons: []
    property string checkedName: ""
    signal buttonClicked(string name)

    width: TC.icoBtnWidth + 8
    height: column.height + 8
    color: TC.toolBarBGColor

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 4
        Repeater {
            model: root.buttons
            delegate: IconButton {
                iconName: modelData.icon !== undefined ? modelData.icon : ""
                text: modelData.caption !== undefined ? modelData.caption : ""
                checked: root.checkedName === modelData.name
                onClicked: root.buttonClicked(modelData.name)
            }
        }
    }
}
