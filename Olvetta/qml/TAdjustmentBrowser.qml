import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// A grid of the adjustments the stack can take ({ className, title, icon }),
// filtered by the search text; a click adds one.
Rectangle {
    id: root
    color: TC.colorPanelTop
    property var adjustments: []
    property string filter: ""
    signal addNode(string className)

    function shown() {
        var f = filter.toLowerCase()
        return adjustments.filter(function(a) { return f === "" || a.title.toLowerCase().indexOf(f) >= 0 })
    }

    TSearchBar {
        id: search
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 16
        onSearchTextChanged: root.filter = searchText
    }
    GridView {
        id: grid
        anchors.top: search.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        cellWidth: 96
        cellHeight: 80
        model: root.shown()
        delegate: Item {
            width: grid.cellWidth
            height: grid.cellHeight
            IconButton {
                anchors.centerIn: parent
                buttonWidth: 88
                buttonHeight: 72
                iconName: modelData.icon !== undefined ? modelData.icon : "plus"
                text: modelData.title
                onClicked: root.addNode(modelData.className)
            }
        }
    }
}
