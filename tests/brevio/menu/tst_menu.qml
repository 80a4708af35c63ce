import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.2
import Brevio 1.0
import MenuTest 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The menu bar against a fake workspace and image view; recent files are real
// files in a temporary folder, the stored list is read back from the settings
// file, links reach the test's URL handler.
TestCase {
    id: testCase
    name: "Menu"
    width: 200
    height: 200
    when: windowShown

    property var menu: null

    FakeWorkspaceActions { id: workspaceActions }
    FakeImageView { id: view }

    Component {
        id: menuComponent
        TMenu {
            moduleActions: workspaceActions
            viewActions: view.previewActions
        }
    }

    SignalSpy {
        id: spy
    }

    function startMenu() {
        if (menu)
            menu.destroy()
        menu = createTemporaryObject(menuComponent, testCase)
        verify(menu !== null)
        return menu
    }

    function init() {
        mainSettings.recentFilesList = "[]"
        mainSettings.fileLoggingEnabled = false
        workspaceActions.imageOpen = false
        view.previewActions.actionOriginal.checked = false
        testShell.reset()
        spy.clear()
        spy.target = null
        spy.signalName = ""
        menu = null
        startMenu()
    }

    function menuNamed(name) {
        for (var i = 0; i < menu.menus.length; ++i) {
            if (menu.menus[i].objectName === name)
                return menu.menus[i]
        }
        fail("no menu " + name)
    }

    function itemTexts(m) {
        var texts = []
        for (var i = 0; i < m.items.length; ++i) {
            if (m.items[i].type === MenuItemType.Item || m.items[i].type === MenuItemType.Menu)
                texts.push(m.items[i].type === MenuItemType.Menu ? m.items[i].title : m.items[i].text)
        }
        return texts
    }

    function itemNamed(m, text) {
        for (var i = 0; i < m.items.length; ++i) {
            if (m.items[i].type === MenuItemType.Item && m.items[i].text === text)
                return m.items[i]
        }
        fail("no item " + text + " in " + m.title)
    }

    function recentMenu() {
        return itemByTitle(menuNamed("fileMenu"), "Open Recent")
    }
    function itemByTitle(m, title) {
        for (var i = 0; i < m.items.length; ++i) {
            if (m.items[i].type === MenuItemType.Menu && m.items[i].title === title)
                return m.items[i]
        }
        fail("no submenu " + title)
    }

    // What a user sees when the submenu opens.
    function openRecentMenu() {
        var recent = recentMenu()
        recent.aboutToShow()
        return itemTexts(recent)
    }

    function storedList() {
        var text = testShell.setting("appMain/recentFilesList")
        return text === undefined ? [] : JSON.parse(text)
    }
    function storedPaths() {
        return storedList().map(function (e) { return e.path })
    }

    function test_menusAndItems() {
        var titles = []
        for (var i = 0; i < menu.menus.length; ++i)
            titles.push(menu.menus[i].title)
        compare(titles, ["&File", "&Edit", "&View", "&Community", "&Help"])
        compare(itemTexts(menuNamed("fileMenu")),
                ["Open Image...", "Open Recent", "Save photo.jpg", "Save As...", "Close Image", "Preferences", "Exit"])
        compare(itemTexts(menuNamed("editMenu")), ["Undo", "Redo"])
        compare(itemTexts(menuNamed("viewMenu")),
                ["Zoom In", "Zoom Out", "Zoom 100%", "Zoom 200%", "Zoom 400%", "Show Dual View", "Show Split View",
                 "Show Original Image"])
        compare(itemTexts(menuNamed("communityMenu")), ["Forum", "Gallery"])
        compare(itemTexts(menuNamed("helpMenu")),
                ["Product Info", "Product Tour", "Tutorials", "Changelog", "Graphics Info", "Get Support",
                 "Check For Software Updates", "File Logging: Off", "About"])
    }

    // Items that name an action take its shortcut and enabled state, and
    // choosing them triggers it.
    function test_actionItems() {
        var file = menuNamed("fileMenu")
        var open = itemNamed(file, "Open Image...")
        compare(open.shortcut, "Ctrl+O")
        var save = itemNamed(file, "Save photo.jpg")
        verify(!save.enabled)
        workspaceActions.imageOpen = true
        verify(save.enabled)
        spy.signalName = "triggered"
        spy.target = workspaceActions.actionSave
        save.trigger()
        compare(spy.count, 1)
        var zoom200 = itemNamed(menuNamed("viewMenu"), "Zoom 200%")
        compare(zoom200.shortcut, "Ctrl+2")
        spy.clear()
        spy.target = view.previewActions.actionZoom200
        zoom200.trigger()
        compare(spy.count, 1)
    }

    function test_editAndViewNeedAnImage() {
        menu.isImageOpen = false
        verify(!menuNamed("editMenu").enabled)
        verify(!menuNamed("viewMenu").enabled)
        menu.isImageOpen = true
        verify(menuNamed("editMenu").enabled)
        verify(menuNamed("viewMenu").enabled)
    }

    function test_fileHiddenInPluginMode() {
        verify(menuNamed("fileMenu").visible)
        menu.pluginMode = true
        verify(!menuNamed("fileMenu").visible)
        verify(menuNamed("editMenu").visible)
        verify(!menuNamed("editMenu").enabled)
        menu.isImageOpen = true
        verify(menuNamed("editMenu").enabled)
    }

    // Space repeats while held: the original is switched on once, never back off.
    function test_showOriginalOnlySwitchesOn() {
        var item = itemNamed(menuNamed("viewMenu"), "Show Original Image")
        compare(item.shortcut, "Space")
        var original = view.previewActions.actionOriginal
        item.trigger()
        verify(original.checked)
        item.trigger()
        verify(original.checked)
        view.imageSize = Qt.size(0, 0)
        verify(!item.enabled)
        view.imageSize = Qt.size(4000, 3000)
    }

    function test_links_data() {
        return [
            { tag: "Forum", menu: "communityMenu", url: "https://www.velmoralabs.example/community/forum" },
            { tag: "Gallery", menu: "communityMenu", url: "https://www.velmoralabs.example/community/gallery" },
            { tag: "Product Info", menu: "helpMenu", url: "https://www.velmoralabs.example/lumetra" },
            { tag: "Tutorials", menu: "helpMenu", url: "https://www.velmoralabs.example/lumetra/tutorials" },
            { tag: "Changelog", menu: "helpMenu", url: "https://www.velmoralabs.example/lumetra/changelog" },
            { tag: "Get Support", menu: "helpMenu", url: "https://www.velmoralabs.example/support" }
        ]
    }
    function test_links(data) {
        itemNamed(menuNamed(data.menu), data.tag).trigger()
        compare(testShell.openedUrls, [data.url])
    }

    function test_signals_data() {
        return [
            { tag: "Preferences", menu: "fileMenu", signal: "showPreferencesDialog" },
            { tag: "Product Tour", menu: "helpMenu", signal: "showProductTour" },
            { tag: "Graphics Info", menu: "helpMenu", signal: "openGraphicsInformation" },
            { tag: "Check For Software Updates", menu: "helpMenu", signal: "checkForSoftwareUpdates" },
            { tag: "File Logging: Off", menu: "helpMenu", signal: "toggleFileLogging" },
            { tag: "About", menu: "helpMenu", signal: "openAboutDialog" }
        ]
    }
    function test_signals(data) {
        spy.signalName = data.signal
        spy.target = menu
        var item = itemNamed(menuNamed(data.menu), data.tag)
        menu.appBusy = true
        verify(!item.enabled)
        item.trigger()
        compare(spy.count, 0)
        menu.appBusy = false
        verify(item.enabled)
        item.trigger()
        compare(spy.count, 1)
        compare(testShell.openedUrls, [])
    }

    function test_fileLoggingFollowsSetting() {
        var help = menuNamed("helpMenu")
        itemNamed(help, "File Logging: Off")
        mainSettings.fileLoggingEnabled = true
        itemNamed(help, "File Logging: On")
        mainSettings.fileLoggingEnabled = false
        itemNamed(help, "File Logging: Off")
    }

    // A second x.jpg from another folder replaces the first one in place of
    // standing beside it.
    function test_sameNameReplaces() {
        var first = RecentFiles.makeFile("one", "x.jpg")
        var other = RecentFiles.makeFile("one", "y.tif")
        var second = RecentFiles.makeFile("two", "x.jpg")
        verify(first !== "" && other !== "" && second !== "")
        verify(!recentMenu().enabled)
        menu.pushRecentFile(first)
        menu.pushRecentFile(other)
        menu.pushRecentFile(second)
        verify(recentMenu().enabled)
        compare(openRecentMenu(), ["x.jpg", "y.tif"])
        tryVerify(function () { return storedPaths().length === 2 }, 10000)
        compare(storedList(), [{ "name": "x.jpg", "path": second }, { "name": "y.tif", "path": other }])

        spy.signalName = "openRecentFile"
        spy.target = menu
        itemNamed(recentMenu(), "x.jpg").trigger()
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], second)
    }

    function test_capDropsOldest() {
        var urls = []
        for (var i = 0; i <= TC.maxRecentFiles; ++i) {
            urls.push(RecentFiles.makeFile("cap", "photo" + i + ".jpg"))
            menu.pushRecentFile(urls[i])
        }
        var newestFirst = urls.slice(1).reverse()
        compare(menu.recentFilesModel.count, TC.maxRecentFiles)
        compare(openRecentMenu().length, TC.maxRecentFiles)
        compare(openRecentMenu()[0], "photo" + TC.maxRecentFiles + ".jpg")
        tryVerify(function () { return storedPaths()[0] === urls[TC.maxRecentFiles] }, 10000)
        compare(storedPaths(), newestFirst)

        // Opening a file already listed moves it to the top without growing the list.
        menu.pushRecentFile(urls[3])
        compare(menu.recentFilesModel.count, TC.maxRecentFiles)
        compare(openRecentMenu()[0], "photo3.jpg")
        compare(openRecentMenu().filter(function (n) { return n === "photo3.jpg" }).length, 1)
    }

    function test_deletedFileLeavesMenuThenStoredList() {
        var a = RecentFiles.makeFile("del", "a.jpg")
        var b = RecentFiles.makeFile("del", "b.jpg")
        var c = RecentFiles.makeFile("del", "c.jpg")
        menu.pushRecentFile(a)
        menu.pushRecentFile(b)
        menu.pushRecentFile(c)
        compare(openRecentMenu(), ["c.jpg", "b.jpg", "a.jpg"])
        verify(RecentFiles.removeFile(b))
        compare(openRecentMenu(), ["c.jpg", "a.jpg"])
        compare(menu.recentFilesModel.count, 2)
        // This run keeps the stored entry...
        tryVerify(function () { return storedPaths().length === 3 }, 10000)
        compare(storedPaths(), [c, b, a])

        // ... a menu rebuilt from it gives the missing file no item ...
        verify(RecentFiles.removeFile(a))
        menu.pushRecentFile()
        compare(itemTexts(recentMenu()), ["c.jpg"])

        // ... and the next start forgets both.
        startMenu()
        compare(openRecentMenu(), ["c.jpg"])
        tryVerify(function () { return storedPaths().length === 1 }, 10000)
        compare(storedPaths(), [c])

        verify(RecentFiles.removeFile(c))
        startMenu()
        verify(!recentMenu().enabled)
    }

    // A listed file deleted on disk has no item: rebuilding the menu again
    // and again keeps exactly the items of the files that exist (the menu's
    // own count of its items included, which places the next item).
    function test_rebuildsWithAMissingFileKeepTheItems() {
        var a = RecentFiles.makeFile("again", "a.jpg")
        var b = RecentFiles.makeFile("again", "b.jpg")
        var c = RecentFiles.makeFile("again", "c.jpg")
        menu.pushRecentFile(a)
        menu.pushRecentFile(b)
        menu.pushRecentFile(c)
        verify(RecentFiles.removeFile(b))
        for (var i = 0; i < 4; ++i) {
            menu.pushRecentFile()
            compare(recentMenu().items.length, 2, "rebuild " + i)
            compare(itemTexts(recentMenu()), ["c.jpg", "a.jpg"])
        }
        var d = RecentFiles.makeFile("again", "d.jpg")
        menu.pushRecentFile(d)
        compare(recentMenu().items.length, 3)
        compare(itemTexts(recentMenu()), ["d.jpg", "c.jpg", "a.jpg"])
    }

    function test_damagedStoredListStartsEmpty() {
        mainSettings.recentFilesList = "{not json"
        startMenu()
        compare(menu.recentFilesModel.count, 0)
        var url = RecentFiles.makeFile("damaged", "d.png")
        menu.pushRecentFile(url)
        compare(openRecentMenu(), ["d.png"])
    }
}
