import QtQuick 2.12
import QtTest 1.2
import "../common"

// Saving in the stand-alone program: which question a Save asks, what Save As
// writes, and what the written files hold as outside tools read them. Runs
// after the program's other tests (which end it) on copies of real photos.
WorkspaceCase {
    name: "StandaloneSaving"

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
        ws.actions.actionSave.trigger()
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
        wait(50)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
        compare(field.text, text)
    }

    function test_01_aRawFileGoesToSaveAs() {
        var raw = harness.makeRawImage(600, 400, "shot.dng")
        verify(raw !== "")
        effect.setParamsDirty({ "forExitingApp": false })
        openRecent(raw)
        waitForImage("shot.dng")
        adjust(0.8)
        var before = harness.digest(raw)
        ws.actions.actionSave.trigger()
        var d = waitFor("saveAsDialog")
        compare(findChild(d, "nameField").text, "shot-lumetra.jpg")
        compare(findChild(d, "pathText").text, folderOf(raw) + "/")
        click(d, "cancelButton")
        waitClosed()
        verify(ws.forExitingApp, "nothing was saved")
        compare(harness.digest(raw), before)
        verify(!harness.exists(folderOf(raw) + "/shot-lumetra.jpg"))
    }

    function test_02_anImageInCapitalsAsksBeforeWritingOverIt() {
        var path = openPhoto("chelsea.png", "Chelsea.PNG")
        var original = harness.exifTags(path, ["FileType", "BitDepth", "ImageSize"])
        adjust(0.7)
        var before = harness.digest(path)

        // No: nothing is written and the changes stay.
        ws.actions.actionSave.trigger()
        var d = waitFor("saveOverwriteDialog")
        wait(200)
        verify(harness.grab("save-overwrite-question") !== "")
        click(d, "noButton")
        waitClosed()
        compare(harness.digest(path), before)
        verify(ws.forExitingApp)

        // Yes with the box left unchecked writes and keeps asking.
        ws.actions.actionSave.trigger()
        d = waitFor("saveOverwriteDialog")
        verify(!findChild(d, "doNotAskBox").checked)
        click(d, "yesButton")
        waitClosed()
        waitWritten(path, before)
        verify(ws.askBeforeOverwriting)
        // Written over as it was: same format, size and depth.
        compare(harness.exifTags(path, ["FileType", "BitDepth", "ImageSize"]), original)

        adjust(0.6)
        ws.actions.actionSave.trigger()
        d = waitFor("saveOverwriteDialog")
        click(d, "doNotAskBox")
        verify(findChild(d, "doNotAskBox").checked)
        before = harness.digest(path)
        click(d, "yesButton")
        waitClosed()
        waitWritten(path, before)
        verify(!ws.askBeforeOverwriting)

        // Checked: this image is not asked about again ...
        adjust(0.5)
        saveAndExpectNoQuestion(path)

        // ... but the next image is, even the same file opened again.
        openRecent(path)
        waitForImage("Chelsea.PNG")
        adjust(0.4)
        ws.actions.actionSave.trigger()
        d = waitFor("saveOverwriteDialog")
        click(d, "saveAsButton")
        d = waitFor("saveAsDialog")
        compare(findChild(d, "nameField").text, "Chelsea-lumetra.jpg")
        click(d, "cancelButton")
        waitClosed()
    }

    function test_03_afterSaveAsSaveWritesTheNewFileWithoutAsking() {
        var path = openPhoto("coffee.png")
        var folder = folderOf(path)
        var original = harness.digest(path)
        adjust(0.8)
        ws.actions.actionSaveAs.trigger()
        var d = waitFor("saveAsDialog")
        findChild(d, "formatMenu").accepted("TIFF", 3)
        findChild(d, "compressionMenu").accepted("Zip", 2)
        findChild(d, "bitDepthMenu").accepted("8-bit", 0)
        findChild(d, "colorProfileMenu").accepted("sRGB", 1)
        wait(200)
        verify(harness.grab("save-as-dialog") !== "")
        click(d, "saveButton")
        waitClosed()
        var target = folder + "/coffee-lumetra.tiff"
        waitWritten(target, "")
        compare(win.fileName, "coffee-lumetra.tiff")
        compare(ws.actions.actionSave.text, "Save coffee-lumetra.tiff")
        compare(ws.sessionSaveAsPath, folder + "/")
        compare(harness.digest(path), original, "the opened file is left as it was")

        var checkTiff = function() {
            var info = harness.toolOutput("tiffinfo", [target])
            verify(info.indexOf("Compression Scheme: AdobeDeflate") >= 0, info)
            verify(info.indexOf("Bits/Sample: 8") >= 0, info)
            var tags = harness.exifTags(target, ["ProfileDescription", "ImageSize"])
            verify(/sRGB/.test(tags.ProfileDescription), tags.ProfileDescription)
            compare(tags.ImageSize, "600x400")
        }
        checkTiff()

        // Save now writes the new file, with the same choices, and asks nothing.
        adjust(0.6)
        saveAndExpectNoQuestion(target)
        checkTiff()
        compare(harness.digest(path), original)

        // The next dialog starts from the stored choices and the last folder;
        // compression and depth were used but not stored.
        ws.actions.actionSaveAs.trigger()
        d = waitFor("saveAsDialog")
        compare(findChild(d, "formatButton").text, "TIFF")
        compare(findChild(d, "compressionButton").text, "LZW")
        compare(findChild(d, "bitDepthButton").text, "16-bit")
        compare(findChild(d, "colorProfileButton").text, "sRGB")
        compare(findChild(d, "pathText").text, folder)
        compare(findChild(d, "nameField").text, "coffee-lumetra-lumetra.tiff")
        click(d, "cancelButton")
        waitClosed()
    }

    // Each row is one Save As of the same photo; outside tools read the file.
    function test_04_writtenFiles_data() {
        return [
            { tag: "JPG best quality, sRGB", format: 0, name: "q10.jpg", quality: 0, profile: 1,
              expect: { FileType: "JPEG", BitsPerSample: 8, JPEGQualityEstimate: 90 }, icc: /sRGB/ },
            { tag: "JPEG lowest quality, Adobe RGB", format: 1, name: "q1.jpeg", quality: 9, profile: 2,
              expect: { FileType: "JPEG", BitsPerSample: 8 }, icc: /Adobe/, lowQuality: true },
            { tag: "TIF none 16-bit ProPhoto", format: 2, name: "none16.tif", compression: 0, depth: 1, profile: 0,
              expect: { FileType: "TIFF", Compression: "Uncompressed", BitsPerSample: "16 16 16" }, icc: /ProPhoto/ },
            { tag: "TIFF LZW 8-bit Apple RGB", format: 3, name: "lzw8.tiff", compression: 1, depth: 0, profile: 3,
              expect: { FileType: "TIFF", Compression: "LZW", BitsPerSample: "8 8 8" }, icc: /Apple/ },
            { tag: "TIFF Zip 16-bit wide gamut", format: 3, name: "zip16.tiff", compression: 2, depth: 1, profile: 4,
              expect: { FileType: "TIFF", Compression: "Adobe Deflate", BitsPerSample: "16 16 16" }, icc: /Wide/ },
            { tag: "PNG fastest, sRGB", format: 4, name: "fast.png", png: 0, profile: 1,
              expect: { FileType: "PNG", BitDepth: 16 }, icc: /sRGB/, pngLevel: 0 },
            { tag: "PNG slowest, sRGB", format: 4, name: "slow.png", png: 9, profile: 1,
              expect: { FileType: "PNG", BitDepth: 16 }, icc: /sRGB/, pngLevel: 9 },
            { tag: "DNG", format: 5, name: "raw.dng", expect: { FileType: "DNG" } }
        ]
    }

    function test_04_writtenFiles(data) {
        if (!ws.imageOpen || effect.input.name !== "astronaut.png")
            openPhoto("astronaut.png")
        var folder = harness.makeFolder()
        ws.actions.actionSaveAs.trigger()
        var d = waitFor("saveAsDialog")
        var formats = ["JPG", "JPEG", "TIF", "TIFF", "PNG", "DNG"]
        findChild(d, "formatMenu").accepted(formats[data.format], data.format)
        d.chooseFolder = function() { return folder }
        click(d, "browseButton")
        compare(findChild(d, "pathText").text, folder + "/")
        typeName(d, data.name)
        if (data.compression !== undefined)
            findChild(d, "compressionMenu").accepted(["None", "LZW", "Zip"][data.compression], data.compression)
        if (data.depth !== undefined)
            findChild(d, "bitDepthMenu").accepted(["8-bit", "16-bit"][data.depth], data.depth)
        if (data.profile !== undefined)
            findChild(d, "colorProfileMenu").accepted("", data.profile)
        var slider = data.quality !== undefined ? "qualityRow" : data.png !== undefined ? "pngCompressionRow" : ""
        if (slider !== "") {
            activateWindow()
            findChild(findChild(d, slider), "slider").forceActiveFocus()
            var steps = data.quality !== undefined ? data.quality : data.png
            for (var i = 0; i < steps; ++i)
                keyClick(data.quality !== undefined ? Qt.Key_Left : Qt.Key_Right)
        }
        if (data.format === 0) {
            wait(200)
            verify(harness.grab("save-as-dialog-jpeg") !== "")
        }
        click(d, "saveButton")
        waitClosed()
        var target = folder + "/" + data.name
        waitWritten(target, "")

        var names = ["ImageSize", "ProfileDescription", "JPEGQualityEstimate"]
        for (var key in data.expect)
            names.push(key)
        var tags = harness.exifTags(target, names)
        compare(tags.ImageSize, "512x512")
        for (var k in data.expect)
            compare(tags[k], data.expect[k], k)
        if (data.icc)
            verify(data.icc.test(tags.ProfileDescription), "profile " + tags.ProfileDescription)
        if (data.lowQuality)
            verify(tags.JPEGQualityEstimate <= 5, "quality " + tags.JPEGQualityEstimate)
        if (data.pngLevel !== undefined) {
            // 16-bit RGB: level 0 stores the pixels as they are, level 9 packs them.
            var raw = 512 * 512 * 6
            if (data.pngLevel === 0)
                verify(harness.fileSize(target) > raw, "stored: " + harness.fileSize(target))
            else
                verify(harness.fileSize(target) < raw * 0.8, "compressed: " + harness.fileSize(target))
        }
        if (data.format === 5) {
            var info = harness.toolOutput("oiiotool", ["--info", "-v", target])
            verify(info.indexOf("512 x  512") >= 0 || info.indexOf("512 x 512") >= 0, info)
        }
    }
}
