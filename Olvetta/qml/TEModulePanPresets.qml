import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The paged effect browser: title, tool bar (sort, favourites, search), one
// page of thumbnails and the page switcher. `effects` holds
// { guid, name, thumbnail, favourite, liked, likes, date, tags }.
Column {
    id: root
    property var effects: []
    property int pageSize: 12
    property int page: 0
    property string selectedGuid: ""
    property string tag: ""
    readonly property var shown: sorted()
    readonly property int pageCount: Math.max(1, Math.ceil(shown.length / pageSize))
    // The page shown: the one asked for, or the last one when the list got shorter.
    readonly property int shownPage: Math.max(0, Math.min(page, pageCount - 1))

    signal effectClicked(string guid)
    signal favouriteToggled(string guid, bool favourite)
    signal likeToggled(string guid, bool liked)

    width: TC.widthRightPan

    function sorted() {
        var f = toolbar.searchText.toLowerCase()
        var list = effects.filter(function(e) {
            return (f === "" || String(e.name).toLowerCase().indexOf(f) >= 0)
                && (!toolbar.favouritesOnly || e.favourite === true)
                && (root.tag === "" || (e.tags !== undefined && e.tags.indexOf(root.tag) >= 0))
        })
        var key = toolbar.sortIndex
        list.sort(function(a, b) {
            if (key === 1)
                return (b.date || 0) - (a.date || 0)
            if (key === 2)
                return (b.likes || 0) - (a.likes || 0)
            return String(a.name).localeCompare(String(b.name))
        })
        return list
    }

    TEModulePanPresetsTitle {
        id: title
        width: parent.width
        count: root.shown.length
        onToggled: title.expanded = expanded
    }
    TEModulePanPresetsToolbar {
        id: toolbar
        visible: title.expanded
    }
    Grid {
        visible: title.expanded
        columns: 2
        spacing: 6
        Repeater {
            model: root.shown.slice(root.shownPage * root.pageSize, (root.shownPage + 1) * root.pageSize)
            delegate: TEModulePanPresetsDelegate {
                name: modelData.name
                thumbnail: modelData.thumbnail !== undefined ? modelData.thumbnail : null
                favourite: modelData.favourite === true
                liked: modelData.liked === true
                likes: modelData.likes !== undefined ? modelData.likes : 0
                selected: modelData.guid === root.selectedGuid
                onClicked: root.effectClicked(modelData.guid)
                onFavouriteToggled: root.favouriteToggled(modelData.guid, favourite)
                onLikeToggled: root.likeToggled(modelData.guid, liked)
            }
        }
    }
    Row {
        visible: title.expanded && root.pageCount > 1
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10
        IconButton {
            buttonWidth: 28
            buttonHeight: 28
            iconName: "arrow_left"
            enabled: root.shownPage > 0
            onClicked: root.page = root.shownPage - 1
        }
        PanelText { anchors.verticalCenter: parent.verticalCenter; text: (root.shownPage + 1) + " / " + root.pageCount }
        IconButton {
            buttonWidth: 28
            buttonHeight: 28
            iconName: "arrow_right"
            enabled: root.shownPage < root.pageCount - 1
            onClicked: root.page = root.shownPage + 1
        }
    }
}
