import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Sorting, the favourites filter and the search of the effect browser.
Row {
    id: root
    property var sortNames: ["Name", "Newest", "Most Liked"]
    property int sortIndex: 0
    property bool favouritesOnly: false
    property alias searchText: search.searchText
    spacing: 6

    TPopupMenu {
        id: sortMenu
        selections: root.sortNames
        checkedIndex: root.sortIndex
        onCheckedIndexChanged: root.sortIndex = checkedIndex
    }
    Button {
        width: 110
        height: 28
        text: root.sortNames[root.sortIndex] !== undefined ? root.sortNames[root.sortIndex] : ""
        style: PmComboBoxButtonStyle {}
        onClicked: sortMenu.popup()
    }
    IconButton {
        buttonWidth: 28
        buttonHeight: 28
        iconName: "star"
        checked: root.favouritesOnly
        onClicked: root.favouritesOnly = !root.favouritesOnly
    }
    TSearchBar {
        id: search
        width: TC.widthRightPan - 160
    }
}
