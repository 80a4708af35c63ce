import QtQuick 2.15

// A collapsible group of controls: a header with the title and a chevron;
// clicking the header shows or hides the content.
Column {
    id: group
    property string title: ""
    property bool expanded: true
    default property alias content: body.data

    spacing: 4

    Item {
        id: header
        width: group.width
        height: 24

        Text {
            id: chevron
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: "\u203A"
            color: "#d0d0d0"
            font.pixelSize: 16
            rotation: group.expanded ? 90 : 0
            Behavior on rotation { NumberAnimation { duration: 120 } }
        }
        Text {
            anchors.left: chevron.right
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: group.title
            color: "#d0d0d0"
            font.pixelSize: 12
        }
        MouseArea {
            anchors.fill: parent
            onClicked: group.expanded = !group.expanded
        }
    }

    Column {
        id: body
        width: group.width
        spacing: 4
        visible: group.expanded
    }
}
