import QtQuick 2.12
import QtTest 1.2
import "../common"

// Save As in every format of the dialog, each file read back by outside
// tools: format, size, depth, compression, quality and colour profile; and a
// cancelled Save As that was asked for on the way out.
SaveCase {
    name: "SavedFiles"

    // Leaving with changes, Yes opens Save As; cancelling it leaves the
    // program running, and a later save does not end it either.
    function test_aCancelledSaveAsDropsTheQuitItWasFor() {
        var path = openPhoto("coffee.png")
        adjust(0.2)
        ws.actions.actionExit.trigger()
        waitDialog("Image Not Saved")
        answer("yes")
        var d = waitFor("saveAsDialog")
        click(d, "cancelButton")
        waitClosed()
        verify(!ws.quitAppAfterSave, "no quit waits")
        ws.askBeforeOverwriting = false
        saveAndExpectNoQuestion(path)
        wait(500)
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
        ws.actions.actionSaveAs.trigger()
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
