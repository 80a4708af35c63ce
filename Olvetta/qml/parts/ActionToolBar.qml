import QtQuick 2.12
import Marnix 1.0

// A tool bar of icon buttons from `actions` ({ name, icon, caption, enabled }),
// reporting the name clicked.
TToolBar {
    id: root
    property var actions: []
    signal triggered(string name)
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Repeater {
            model: root.actions
            delegate: IconButton {
                buttonHeight: root.height - 4
                iconName: modelData.icon
                text: modelData.caption !== undefined ? modelData.caption : ""
                enabled: modelData.enabled !== false
                onClicked: root.triggered(modelData.name)
            }
        }
    }
}
