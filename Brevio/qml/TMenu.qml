import QtQuick 2.15
import QtQml 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TBase 1.0
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "WebLinks.js" as WebLinks

// The main window's menu bar. Its items trigger the workspace's and the image
// view's actions or emit a signal that the workspace answers; it also keeps
// the list of recently opened files (setting recentFilesList of appMain).
MenuBar {
    id: root

    property var moduleActions: null
    property var viewActions: null
    property bool isImageOpen: false
    property bool appBusy: false
    // The Photoshop plug-in hands the image over and takes it back: there is
    // nothing to open, save or close, so the File menu goes.
    property bool pluginMode: typeof tAppDelegate !== "undefined" && tAppDelegate
                              && tAppDelegate.editorMode !== undefined && tAppDelegate.editorMode === 1
    // A recent file's url while the workspace asks about unsaved changes.
    property string tempFileName: ""
    readonly property bool fileLoggingEnabled: settingsObject() ? settingsObject().fileLoggingEnabled === true : false
    // Mirrors the stored list; entries of deleted files leave it when the
    // submenu opens.
    readonly property ListModel recentFilesModel: ListModel {}

    signal openRecentFile(string path)
    signal showPreferencesDialog()
    signal showProductTour()
    signal openGraphicsInformation()
    signal checkForSoftwareUpdates()
    signal toggleFileLogging()
    signal openAboutDialog()
    // A menu of the bar closed (chosen, Escape, a click elsewhere) and none
    // is open: the keyboard goes back to where it was.
    signal menusClosed()

    function settingsObject() {
        return typeof mainSettings !== "undefined" ? mainSettings : null
    }

    function recentFileExists(entry) {
        return TUtils.fileExists(TUtils.urlToLocalFilePath(entry.path), true)
    }

    // The stored list; a damaged setting reads as an empty list rather than
    // taking the menu down with it.
    function storedRecentFiles() {
        var settings = settingsObject()
        if (!settings)
            return []
        var list
        try {
            list = JSON.parse(settings.recentFilesList)
        } catch (e) {
            return []
        }
        if (!Array.isArray(list))
            return []
        return list.filter(function (entry) {
            return entry && typeof entry.name === "string" && typeof entry.path === "string"
        })
    }

    function storeRecentFiles(list) {
        var settings = settingsObject()
        if (settings)
            settings.recentFilesList = JSON.stringify(list)
    }

    function rebuildRecentModel(list) {
        root.recentFilesModel.clear()
        for (var i = 0; i < list.length; ++i)
            root.recentFilesModel.append({ "name": list[i].name, "path": list[i].path })
    }

    // Puts a file first in the list. Two files of the same name never stand
    // side by side: the newer one replaces the older, wherever it lives.
    // Without a url only the menu is rebuilt from the stored list.
    function pushRecentFile(url) {
        var list = storedRecentFiles()
        var text = (url === undefined || url === null) ? "" : String(url)
        if (text !== "") {
            var name = TUtils.urlToFileName(text)
            list.unshift({ "name": name, "path": text })
            for (var i = 1; i < list.length; ++i) {
                if (list[i].name === name) {
                    list.splice(i, 1)
                    break
                }
            }
            if (list.length > TC.maxRecentFiles)
                list.splice(TC.maxRecentFiles, list.length - TC.maxRecentFiles)
        }
        rebuildRecentModel(list)
        if (text !== "")
            storeRecentFiles(list)
    }

    // Files deleted since they were opened leave the menu; the stored list
    // keeps them until the next start.
    function pruneRecentModel() {
        for (var i = root.recentFilesModel.count - 1; i >= 0; --i) {
            if (!recentFileExists(root.recentFilesModel.get(i)))
                root.recentFilesModel.remove(i)
        }
    }

    style: MenuBarStyle {
        background: Rectangle { color: TC.toolBarBGColor }
        itemDelegate: Rectangle {
            implicitWidth: menuTitle.implicitWidth + 20
            implicitHeight: menuTitle.implicitHeight + 10
            color: styleData.open ? TC.colorPanelTop : "transparent"
            Text {
                id: menuTitle
                anchors.centerIn: parent
                text: styleData.text.replace(/&/g, "")
                color: styleData.enabled ? TC.colorButtonContentRGBA : TC.colorSubText
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
        }
        menuStyle: TMenuStyle {}
    }

    Menu {
        id: fileMenu
        objectName: "fileMenu"
        title: "&File"
        visible: !root.pluginMode

        MenuItem { action: root.moduleActions ? root.moduleActions.actionOpen : null }
        Menu {
            id: recentMenu
            objectName: "recentMenu"
            title: "Open Recent"
            enabled: root.recentFilesModel.count > 0
            onAboutToShow: root.pruneRecentModel()

            Instantiator {
                model: root.recentFilesModel
                delegate: MenuItem {
                    readonly property string path: model.path
                    // Whether the menu holds this item.
                    property bool inMenu: false
                    text: TUtils.shownName(model.name)
                    onTriggered: root.openRecentFile(path)
                }
                // Only files that still exist get an item. The menu counts
                // every removal, so only an item it holds may be removed:
                // otherwise its count falls below its items with each rebuild
                // and the submenu shows fewer files than it holds.
                onObjectAdded: {
                    if (root.recentFileExists(object)) {
                        recentMenu.insertItem(recentMenu.items.length, object)
                        object.inMenu = true
                    }
                }
                onObjectRemoved: {
                    if (object.inMenu) {
                        object.inMenu = false
                        recentMenu.removeItem(object)
                    }
                }
            }
        }
        MenuSeparator {}
        MenuItem { action: root.moduleActions ? root.moduleActions.actionSave : null }
        MenuItem { action: root.moduleActions ? root.moduleActions.actionSaveAs : null }
        MenuSeparator {}
        MenuItem { action: root.moduleActions ? root.moduleActions.actionCloseImage : null }
        MenuItem {
            objectName: "preferencesItem"
            text: "Preferences"
            enabled: !root.appBusy
            onTriggered: root.showPreferencesDialog()
        }
        MenuItem { action: root.moduleActions ? root.moduleActions.actionExit : null }
    }

    Menu {
        id: editMenu
        objectName: "editMenu"
        title: "&Edit"
        enabled: root.isImageOpen

        MenuItem { action: root.moduleActions ? root.moduleActions.actionUndo : null }
        MenuItem { action: root.moduleActions ? root.moduleActions.actionRedo : null }
    }

    Menu {
        id: viewMenu
        objectName: "viewMenu"
        title: "&View"
        enabled: root.isImageOpen

        MenuItem { text: "Zoom In"; action: root.viewActions ? root.viewActions.actionZoomIn : null }
        MenuItem { text: "Zoom Out"; action: root.viewActions ? root.viewActions.actionZoomOut : null }
        MenuItem { text: "Zoom 100%"; action: root.viewActions ? root.viewActions.actionZoom100 : null }
        MenuItem { text: "Zoom 200%"; action: root.viewActions ? root.viewActions.actionZoom200 : null }
        MenuItem { text: "Zoom 400%"; action: root.viewActions ? root.viewActions.actionZoom400 : null }
        MenuSeparator {}
        MenuItem { text: "Show Dual View"; action: root.viewActions ? root.viewActions.actionSideBySide : null }
        MenuItem { text: "Show Split View"; action: root.viewActions ? root.viewActions.actionSplit : null }
        // Held Space repeats the shortcut: only the first press switches to
        // the original, so the view does not flicker between the two.
        MenuItem {
            objectName: "showOriginalItem"
            text: "Show Original Image"
            shortcut: "Space"
            enabled: root.viewActions && root.viewActions.actionOriginal ? root.viewActions.actionOriginal.enabled : false
            onTriggered: {
                var original = root.viewActions.actionOriginal
                if (!original.checked)
                    original.trigger()
            }
        }
    }

    Menu {
        id: communityMenu
        objectName: "communityMenu"
        title: "&Community"

        MenuItem { text: "Forum"; onTriggered: Qt.openUrlExternally(WebLinks.forumUrl) }
        MenuItem { text: "Gallery"; onTriggered: Qt.openUrlExternally(WebLinks.galleryUrl) }
    }

    Menu {
        id: helpMenu
        objectName: "helpMenu"
        title: "&Help"

        MenuItem { text: "Product Info"; onTriggered: Qt.openUrlExternally(WebLinks.productUrl) }
        MenuItem { text: "Product Tour"; enabled: !root.appBusy; onTriggered: root.showProductTour() }
        MenuItem { text: "Tutorials"; onTriggered: Qt.openUrlExternally(WebLinks.tutorialsUrl) }
        MenuItem { text: "Changelog"; onTriggered: Qt.openUrlExternally(WebLinks.changelogUrl) }
        MenuSeparator {}
        MenuItem { text: "Graphics Info"; enabled: !root.appBusy; onTriggered: root.openGraphicsInformation() }
        MenuItem { text: "Get Support"; onTriggered: Qt.openUrlExternally(WebLinks.supportUrl) }
        MenuSeparator {}
        MenuItem {
            text: "Check For Software Updates"
            enabled: !root.appBusy
            onTriggered: root.checkForSoftwareUpdates()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "fileLoggingItem"
            text: root.fileLoggingEnabled ? "File Logging: On" : "File Logging: Off"
            enabled: !root.appBusy
            onTriggered: root.toggleFileLogging()
        }
        MenuItem { text: "About"; enabled: !root.appBusy; onTriggered: root.openAboutDialog() }
    }

    // A menu opened from the keyboard (Alt and the letter of its title)
    // highlights its first item that can be chosen, as desktop menus do:
    // Return chooses it and the arrows move on from it. A click opens a menu
    // without a highlight. The menu bar opens the menu on the same signal, so
    // the highlight waits until it shows.
    function highlightFirstItem(menu) {
        if (!menu.__popupVisible)
            return
        for (var i = 0; i < menu.items.length; ++i) {
            var item = menu.items[i]
            if (item.type !== MenuItemType.Separator && item.enabled && item.visible) {
                menu.__currentIndex = i
                return
            }
        }
    }

    readonly property Instantiator keyboardOpening: Instantiator {
        model: root.menus
        delegate: Connections {
            target: modelData.__action
            function onTriggered() { Qt.callLater(root.highlightFirstItem, modelData) }
        }
    }

    function anyMenuOpen() {
        for (var i = 0; i < root.menus.length; ++i) {
            if (root.menus[i].__popupVisible)
                return true
        }
        return false
    }

    // Alt pressed for a menu's letter leaves the bar waiting for more letters
    // and arrows; once the menu closes, the arrows belong to the window's
    // controls again, not to the bar.
    function menuClosed() {
        if (anyMenuOpen())
            return
        var bar = root.__contentItem ? root.__contentItem.item : null
        if (bar && bar.__altPressed !== undefined)
            bar.__altPressed = false
        root.menusClosed()
    }

    readonly property Instantiator closing: Instantiator {
        model: root.menus
        delegate: Connections {
            target: modelData
            function onAboutToHide() { Qt.callLater(root.menuClosed) }
        }
    }

    // At start the stored list forgets files deleted since the last run.
    Component.onCompleted: {
        var kept = storedRecentFiles().filter(recentFileExists)
        storeRecentFiles(kept)
        rebuildRecentModel(kept)
    }
}
