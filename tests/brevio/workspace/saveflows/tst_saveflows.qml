import QtQuick 2.12
import QtTest 1.2
import "../common"

// Saving in the stand-alone program: which question a Save asks, where Save
// As leads, and what a later Save writes, on copies of real photos.
SaveCase {
    name: "SaveFlows"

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
        // The name already carries the suffix: it is not added again.
        compare(findChild(d, "nameField").text, "coffee-lumetra.tiff")
        click(d, "cancelButton")
        waitClosed()
    }

    // Writing over an opened image keeps its own profile and depth, whatever
    // an earlier Save As of another image chose (here ProPhoto, 16 bits).
    function test_04_saveOverAnImageKeepsItsOwnSettingsAfterASaveAsElsewhere() {
        var first = openPhoto("astronaut.png")
        settings.lastFileType = "TIFF"
        settings.lastColorSpace = 0
        ws.actions.actionSaveAs.trigger()
        var d = waitFor("saveAsDialog")
        compare(findChild(d, "bitDepthButton").text, "16-bit")
        click(d, "saveButton")
        waitClosed()
        var relocated = folderOf(first) + "/astronaut-lumetra.tiff"
        waitWritten(relocated, "")
        var written = harness.exifTags(relocated, ["ProfileDescription", "BitsPerSample"])
        verify(/ProPhoto/.test(written.ProfileDescription), written.ProfileDescription)
        compare(written.BitsPerSample, "16 16 16")

        var path = openPhoto("chelsea.png")
        var original = harness.exifTags(path, ["FileType", "BitDepth", "ProfileDescription", "ImageSize"])
        adjust(0.3)
        ws.askBeforeOverwriting = false
        saveAndExpectNoQuestion(path)
        compare(harness.exifTags(path, ["FileType", "BitDepth", "ProfileDescription", "ImageSize"]), original)
    }
}
