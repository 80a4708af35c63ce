import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The frame of a node's parameter panel: title with reset and edit buttons
// above the node's own controls (default children).
Column {
    id: root
    property var node: null
    property string title: node && node.name !== undefined ? node.name : ""
    property bool editable: false
    default property alias content: body.data

    signal resetClicked()
    signal editClicked()

    width: TC.widthRightPan
    spacing: 8

    Item {
        width: parent.width
        height: 34
        SectionTitle {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 90
            text: root.title
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            IconButton { buttonWidth: 30; buttonHeight: 30; iconName: "settings"; visible: root.editable; onClicked: root.editClicked() }
            IconButton { buttonWidth: 30; buttonHeight: 30; iconName: "reset"; onClicked: root.resetClicked() }
        }
    }
    Column {
        id: body
        width: parent.width
        spacing: 6
    }
}
