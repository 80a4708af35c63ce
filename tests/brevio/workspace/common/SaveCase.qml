import QtQuick 2.12
import QtTest 1.2

// What the save tests share: copies of real photos opened in the program,
// the save dialogs in the workspace's loader, a change of the picture, and
// waits for a file to be written.
WorkspaceCase {
    property var settings: null

    function initTestCase() {
        waitForWorkspace()
        resetWorkspace()
        settings = findChild(win, "mainSettings")
        verify(settings !== null)
    }

    function init() {
        settings.lastFileType = "JPG"
        settings.lastColorSpace = 0
        settings.lastTIFCompression = 1
        settings.lastTIFBitDepth = 16
        settings.saveSuffix = "-lumetra"
    }

    function cleanup() {
        resetWorkspace()
    }

    function folderOf(path) {
        return path.substring(0, path.lastIndexOf("/"))
    }

    function openPhoto(name, newName) {
        effect.setParamsDirty({ "forExitingApp": false })
        var path = newName ? harness.copyPhotoAs(name, newName) : harness.copyPhoto(name)
        verify(path !== "", "a copy of " + name)
        openRecent(path)
        waitForImage(newName ? newName : name)
        return path
    }

    // The dialog of this object name in the workspace's loader, faded in.
    function waitFor(objectName) {
        tryVerify(function() {
            return dialog() !== null && dialog().objectName === objectName && dialog().opacity === 1
        }, 10000, objectName + " shows")
        return dialog()
    }

    function waitClosed() {
        tryVerify(function() { return dialog() === null }, 5000, "the dialog closes")
    }

    function click(d, objectName) {
        var item = findChild(d, objectName)
        verify(item !== null, objectName)
        mouseClick(item)
    }

    // A save that ends: the image counts as saved and the file changed.
    function waitWritten(path, before) {
        tryVerify(function() { return !ws.forExitingApp }, 30000, "the save ends")
        waitIdle()
        tryVerify(function() { return harness.exists(path) && harness.digest(path) !== before }, 5000,
                  path + " is written")
    }

    // The save question comes only where the image has unsaved changes.
    function saveAndExpectNoQuestion(path) {
        var before = harness.digest(path)
        triggerWhenEnabled(ws.actions.actionSave)
        waitWritten(path, before)
        verifyNoDialog()
    }

    // Keys go to the active window: the program's, as for a user typing in it.
    function activateWindow() {
        win.requestActivate()
        tryVerify(function() { return win.active }, 10000, "the main window becomes active")
    }

    // A change of the picture itself: the brightness, as the panel writes it.
    function adjust(value) {
        effect.brightness = value
        effect.procPreview()
        tryVerify(function() { return ws.forExitingApp }, 5000, "the image counts as changed")
        waitIdle()
    }

    function typeName(d, text) {
        activateWindow()
        var field = findChild(d, "nameField")
        mouseClick(field)
        // The selection made when the field takes the focus comes first.
        tryCompare(findChild(field, "selectNameTimer"), "running", false)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
        compare(field.text, text)
    }
}
