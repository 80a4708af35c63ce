import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.2
import Brevio 1.0
import MenuTest 1.0

// The menu bar as the main window shows it: File opened with the mouse, its
// recent-files submenu opened the way the menu opens it on hover.
TestCase {
    id: testCase
    name: "MenuBarInWindow"
    when: windowShown

    FakeWorkspaceActions { id: workspaceActions; imageOpen: true }
    FakeImageView { id: view }

    Component {
        id: windowComponent
        ApplicationWindow {
            width: 700
            height: 300
            visible: true
            color: "#1b1c1f"
            menuBar: TMenu {
                moduleActions: workspaceActions
                viewActions: view.previewActions
                isImageOpen: true
            }
        }
    }

    function test_fileMenuAndRecentFiles() {
        mainSettings.recentFilesList = "[]"
        var win = createTemporaryObject(windowComponent, testCase)
        verify(win !== null)
        var menu = win.menuBar
        var first = RecentFiles.makeFile("bar", "first.jpg")
        var second = RecentFiles.makeFile("bar", "second.tif")
        menu.pushRecentFile(first)
        menu.pushRecentFile(second)
        var bar = menu.__contentItem
        waitForRendering(bar)
        grabImage(bar.parent).save(testShell.artifactPath("menubar"))

        var file = menu.menus[0]
        mouseClick(bar, 20, bar.height / 2)
        tryCompare(file, "__popupVisible", true, 3000)
        waitForRendering(file.__contentItem)
        grabImage(file.__contentItem).save(testShell.artifactPath("menubar-file"))

        // Deleted while the program runs: gone from the submenu when it opens,
        // still in the stored list until the next start.
        verify(RecentFiles.removeFile(first))
        var recent = file.items[1]
        compare(recent.title, "Open Recent")
        recent.style = file.style
        recent.__popup(Qt.rect(file.__contentItem.width, 0, 0, 0), -1)
        tryCompare(recent, "__popupVisible", true, 3000)
        compare(recent.items.length, 1)
        compare(recent.items[0].text, "second.tif")
        waitForRendering(recent.__contentItem)
        grabImage(recent.__contentItem).save(testShell.artifactPath("menubar-recent"))
        compare(JSON.parse(mainSettings.recentFilesList).length, 2)
        file.__dismissMenu()
        tryCompare(file, "__popupVisible", false, 3000)
    }
}
