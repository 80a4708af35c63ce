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

    // The visible texts under item, with their rectangles in root's coordinates.
    function textsIn(item, root, found) {
        if (item.text !== undefined && item.paintedWidth !== undefined && item.visible && item.text !== "") {
            var p = item.mapToItem(root, 0, 0)
            found.push({ "text": item.text, "x": p.x, "y": p.y, "width": item.width, "height": item.height })
        }
        for (var i = 0; i < item.children.length; ++i)
            textsIn(item.children[i], root, found)
        return found
    }

    // The brightest pixel of a rectangle of the grab, as a grey level.
    function brightest(shot, r) {
        var best = 0
        for (var y = Math.ceil(r.y); y < r.y + r.height && y < shot.height; ++y) {
            for (var x = Math.ceil(r.x); x < r.x + r.width && x < shot.width; ++x) {
                var c = shot.pixel(x, y)
                best = Math.max(best, 0.299 * c.r + 0.587 * c.g + 0.114 * c.b)
            }
        }
        return best
    }

    // Each row's shortcut or submenu arrow lies whole inside the menu, apart
    // from its label, and reads as clearly as the label beside it.
    function checkRightColumn(menu, shot) {
        var content = menu.__contentItem
        var texts = textsIn(content, content, [])
        var rows = 0
        for (var i = 0; i < texts.length; ++i) {
            var label = texts[i]
            for (var j = 0; j < texts.length; ++j) {
                var right = texts[j]
                if (j === i || right.x <= label.x + label.width || Math.abs(right.y + right.height / 2 - label.y - label.height / 2) > label.height / 2)
                    continue
                ++rows
                var what = label.text + " / " + right.text
                verify(right.x + right.width <= content.width - 4, what + ": inside the menu, " + (right.x + right.width) + " of " + content.width)
                verify(right.x >= label.x + label.width + 20, what + ": apart from the label")
                var labelLevel = brightest(shot, label)
                var rightLevel = brightest(shot, right)
                // Light text on the dark menu.
                verify(labelLevel >= 0.5, what + ": the label reads, " + labelLevel.toFixed(2))
                verify(rightLevel >= 0.8 * labelLevel, what + ": as readable as the label, " + rightLevel.toFixed(2) + " against " + labelLevel.toFixed(2))
            }
        }
        return rows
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
        testFrames.waitForFrame(bar)
        grabImage(bar.parent).save(testShell.artifactPath("menubar"))

        var file = menu.menus[0]
        mouseClick(bar, 20, bar.height / 2)
        tryCompare(file, "__popupVisible", true, 3000)
        testFrames.waitForFrame(file.__contentItem)
        var fileShot = grabImage(file.__contentItem)
        fileShot.save(testShell.artifactPath("menubar-file"))
        // Open Image, Open Recent, Save, Save As and Exit have a right column.
        compare(checkRightColumn(file, fileShot), 5, "rows with a shortcut or an arrow")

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
        testFrames.waitForFrame(recent.__contentItem)
        grabImage(recent.__contentItem).save(testShell.artifactPath("menubar-recent"))
        compare(JSON.parse(mainSettings.recentFilesList).length, 2)
        file.__dismissMenu()
        tryCompare(file, "__popupVisible", false, 3000)
    }
}
