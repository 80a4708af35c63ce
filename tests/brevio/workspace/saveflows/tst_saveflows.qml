import QtQuick 2.12
import QtTest 1.2
import "../common"

// Saving in the stand-alone program, on copies of real photos: which question
// a Save asks, where Save As leads and what a later Save writes; Save As in
// every format of the dialog, each file read back by outside tools (format,
// size, depth, compression, quality and colour profile); and a cancelled Save
// As that was asked for on the way out. One program runs them all, as a user
// saves many times in one run of the program.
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
        triggerWhenEnabled(ws.actions.actionSave)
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
        triggerWhenEnabled(ws.actions.actionSave)
        var d = waitFor("saveOverwriteDialog")
        grabShowing("save-overwrite-question", findChild(d, "overwritePanel"))
        click(d, "noButton")
        waitClosed()
        compare(harness.digest(path), before)
        verify(ws.forExitingApp)

        // Yes with the box left unchecked writes and keeps asking.
        triggerWhenEnabled(ws.actions.actionSave)
        d = waitFor("saveOverwriteDialog")
        verify(!findChild(d, "doNotAskBox").checked)
        click(d, "yesButton")
        waitClosed()
        waitWritten(path, before)
        verify(ws.askBeforeOverwriting)
        // Written over as it was: same format, size and depth.
        compare(harness.exifTags(path, ["FileType", "BitDepth", "ImageSize"]), original)

        adjust(0.6)
        triggerWhenEnabled(ws.actions.actionSave)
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
        triggerWhenEnabled(ws.actions.actionSave)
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
        triggerWhenEnabled(ws.actions.actionSaveAs)
        var d = waitFor("saveAsDialog")
        findChild(d, "formatMenu").accepted("TIFF", 3)
        findChild(d, "compressionMenu").accepted("Zip", 2)
        findChild(d, "bitDepthMenu").accepted("8-bit", 0)
        findChild(d, "colorProfileMenu").accepted("sRGB", 1)
        grabShowing("save-as-dialog", findChild(d, "saveAsPanel"))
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
        triggerWhenEnabled(ws.actions.actionSaveAs)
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
        triggerWhenEnabled(ws.actions.actionSaveAs)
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

    function modeOf(path) {
        return harness.toolOutput("stat", ["-c", "%a", path]).trim()
    }

    // A read-only file is replaced only when the user says so, in a box that
    // says why, and stays read-only; Save As into one names it in its question.
    function test_05_aReadOnlyFileIsReplacedOnlyWhenTheUserSaysSo() {
        var path = openPhoto("coffee.png")
        harness.toolOutput("chmod", ["0444", path])
        adjust(0.7)
        var before = harness.digest(path)
        for (var round = 0; round < 2; ++round) {
            // Asked whether the image asks before writing over it or not.
            ws.askBeforeOverwriting = round === 0
            triggerWhenEnabled(ws.actions.actionSave)
            var box = waitDialog("Read-Only File")
            compare(box.message, "\"coffee.png\" is read-only. Saving will replace it with the edited image, and it stays read-only. Do you want to save over it?")
            if (round === 0)
                grabShowing("save-read-only-question", box)
            answer("no")
            verifyNoDialog()
            waitIdle()
            compare(harness.digest(path), before, "No wrote nothing")
            verify(ws.forExitingApp, "the changes stay")
        }
        triggerWhenEnabled(ws.actions.actionSave)
        waitDialog("Read-Only File")
        answer("yes")
        waitWritten(path, before)
        compare(modeOf(path), "444")

        var copy = folderOf(path) + "/coffee-lumetra.png"
        harness.toolOutput("cp", [path, copy])
        harness.toolOutput("chmod", ["0444", copy])
        var copyBefore = harness.digest(copy)
        adjust(0.5)
        triggerWhenEnabled(ws.actions.actionSaveAs)
        var d = waitFor("saveAsDialog")
        findChild(d, "formatMenu").accepted("PNG", 4)
        click(d, "saveButton")
        var panel = findChild(d, "overwritePanel")
        tryCompare(panel, "opacity", 1, 2000)
        verify(/is read-only/.test(findChild(d, "overwriteMessage").text))
        mouseClick(findChild(panel, "yesButton"))
        waitClosed()
        waitWritten(copy, copyBefore)
        compare(modeOf(copy), "444")
    }

    // A Save over a photo that another program rewrote after it was opened
    // asks first, naming the file: Cancel writes nothing, Save As offers
    // another file, Yes writes the edited image over it; the file written is
    // then the image's own, saved over again without a question.
    function test_05b_aFileChangedByAnotherProgramIsReplacedOnlyWhenTheUserSaysSo() {
        var path = openPhoto("coffee.png")
        var other = harness.copyPhotoAs("chelsea.png", "chelsea-other.png")
        verify(other !== "")
        ws.askBeforeOverwriting = false
        adjust(0.7)
        harness.toolOutput("cp", [other, path])
        var before = harness.digest(path)
        compare(harness.exifTags(path, ["ImageSize"]).ImageSize, "451x300")
        triggerWhenEnabled(ws.actions.actionSave)
        var box = waitDialog("File Changed")
        compare(box.message, "\"coffee.png\" was replaced or changed by another program after it was opened. Saving will replace that file with the edited image. Do you want to save over it?")
        grabShowing("save-changed-question", box)
        answer("cancel")
        verifyNoDialog()
        waitIdle()
        compare(harness.digest(path), before, "Cancel wrote nothing")
        verify(ws.forExitingApp, "the changes stay")

        triggerWhenEnabled(ws.actions.actionSave)
        waitDialog("File Changed")
        answer("custom")
        var d = waitFor("saveAsDialog")
        click(d, "cancelButton")
        waitClosed()
        compare(harness.digest(path), before, "a cancelled Save As wrote nothing")

        triggerWhenEnabled(ws.actions.actionSave)
        waitDialog("File Changed")
        answer("yes")
        waitWritten(path, before)
        compare(harness.exifTags(path, ["ImageSize"]).ImageSize, "600x400")
        adjust(0.5)
        saveAndExpectNoQuestion(path)
    }

    // A Save As of the image on screen as an sRGB JPEG into a new folder, so
    // that its pixels compare with the photo's own; the file's path.
    function saveAsSrgbJpeg(name) {
        var folder = harness.makeFolder()
        ws.sessionSaveAsPath = folder
        triggerWhenEnabled(ws.actions.actionSaveAs)
        var d = waitFor("saveAsDialog")
        findChild(d, "formatMenu").accepted("JPG", 0)
        findChild(d, "colorProfileMenu").accepted("sRGB", 1)
        typeName(d, name)
        click(d, "saveButton")
        waitClosed()
        var target = folder + "/" + name
        waitWritten(target, "")
        return target
    }

    function recentNames() {
        return JSON.parse(settings.recentFilesList).map(function(entry) { return entry.name })
    }

    // An open that brings no image leaves the one on screen as it was: its
    // picture, its values and undo steps, its unsaved changes and what a save
    // writes; the refused file does not join the recent files. Each row ends
    // the open another way, after "No" to the unsaved-changes question.
    function test_06_anOpenThatBringsNoImageLeavesTheEditAsItWas() {
        var path = openPhoto("coffee.png")
        settings.showPresetPanel = false
        tryCompare(ws.rightPanel, "x", 0, 3000, "the adjustment panel slides in")
        var exposure = findChild(ws.rightPanel, "brightness")
        exposure.updateValue(0.5)
        exposure.undoPoint()
        tryVerify(function() { return ws.forExitingApp }, 5000, "the image counts as changed")
        waitIdle()
        var view = testPictures.itemRect(ws.imageView)
        var edited = harness.grab("refusal-edited")
        var small = harness.makeImage(200, 120, "tiny.png")
        var rows = [
            { tag: "File > Open, too small", open: "dialog", file: small, box: "Image Too Small",
              message: "Your image must have a resolution of at least 256 x 256. This image is 200 x 120.\n" + small },
            { tag: "Open Recent, damaged", open: "recent", file: harness.copyPhoto("truncated.jpg"), box: "Error" },
            { tag: "File > Open, cancelled", open: "dialog", file: "", box: "" }
        ]
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i]
            if (r.open === "dialog") {
                harness.answerFileDialog(r.file)
                triggerWhenEnabled(ws.actions.actionOpen)
            } else {
                openRecent(r.file)
            }
            waitDialog("Image Not Saved")
            answer("no")
            if (r.box !== "") {
                var d = waitDialog(r.box)
                if (r.message)
                    compare(findChild(d, "messageText").text, r.message, r.tag)
                tryVerify(function() { return !ws.imageImport.isBusy }, 30000, r.tag + ": the reading ends")
                answer("ok")
            }
            waitIdle()
            verifyNoDialog()
            compare(effect.input.name, "coffee.png", r.tag)
            compare(effect.brightness, 0.5, r.tag + ": the value stays")
            compare(exposure.value, 0.5, r.tag + ": the slider shows it")
            verify(effect.canUndo, r.tag + ": the edit can still be undone")
            verify(ws.forExitingApp, r.tag + ": the changes are unsaved again")
            var now = harness.grab("refusal-" + i)
            var change = testPictures.differingShare(edited, now, view)
            verify(change < 0.01, r.tag + ": the view shows the edit as before (" + change + ")")
        }
        var recent = recentNames()
        compare(recent[0], "coffee.png")
        verify(recent.indexOf("tiny.png") < 0 && recent.indexOf("truncated.jpg") < 0,
               "refused files are not recent files: " + recent)

        // What a save writes is what the view shows: the brighter picture.
        var saved = saveAsSrgbJpeg("after-refusals.jpg")
        var brighter = harness.meanDifference(path, saved)
        verify(brighter > 8, "the edit is saved (mean difference from the photo " + brighter + ")")
        triggerWhenEnabled(ws.actions.actionUndo)
        tryCompare(effect, "brightness", 0, 5000, "Undo takes the edit back")
        waitIdle()
    }

    // After a Save As the question on the way out names the file the
    // changes would now be saved to.
    function test_07_theSaveQuestionNamesTheFileOfASaveAs() {
        openPhoto("astronaut.png")
        adjust(0.3)
        saveAsSrgbJpeg("renamed.jpg")
        compare(win.fileName, "renamed.jpg")
        adjust(0.4)
        triggerWhenEnabled(ws.actions.actionExit)
        var d = waitDialog("Image Not Saved")
        compare(findChild(d, "messageText").text, "renamed.jpg has been changed. Do you want to save the change?")
        answer("cancel")
        verify(!ws.quitAppAfterSave)
    }

    // Leaving with changes, Yes opens Save As; cancelling it leaves the
    // program running, and a later save does not end it either.
    function test_aCancelledSaveAsDropsTheQuitItWasFor() {
        var path = openPhoto("coffee.png")
        adjust(0.2)
        triggerWhenEnabled(ws.actions.actionExit)
        waitDialog("Image Not Saved")
        answer("yes")
        var d = waitFor("saveAsDialog")
        click(d, "cancelButton")
        waitClosed()
        verify(!ws.quitAppAfterSave, "no quit waits")
        ws.askBeforeOverwriting = false
        saveAndExpectNoQuestion(path)
        waitIdle()
        compare(harness.quitRequests, 0, "the program goes on")
    }

    // Each row is one Save As of the same photo; outside tools read the file.
    function test_writtenFiles_data() {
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

    function test_writtenFiles(data) {
        if (!ws.imageOpen || effect.input.name !== "astronaut.png")
            openPhoto("astronaut.png")
        // Each file goes to a new folder, given as the last Save As folder (a
        // function of this test cannot be handed to the program's engine).
        var folder = harness.makeFolder()
        ws.sessionSaveAsPath = folder
        triggerWhenEnabled(ws.actions.actionSaveAs)
        var d = waitFor("saveAsDialog")
        var formats = ["JPG", "JPEG", "TIF", "TIFF", "PNG", "DNG"]
        findChild(d, "formatMenu").accepted(formats[data.format], data.format)
        compare(findChild(d, "pathText").text, folder)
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
            grabShowing("save-as-dialog-jpeg", findChild(d, "qualityRow"))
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
