import QtQuick 2.12
import QtTest 1.2
import "../common"

// Saving over the opened file keeps what the file is. Each row makes a file
// of one kind with outside tools, opens it, changes it and writes it back:
// through Save in the stand-alone program, through Apply and its overwrite
// question as an external editor (the same table runs in both). exiftool and oiiotool read the file
// before and after; what was there must still be there.
SaveCase {
    name: "SaveOverKeepsTheFile"

    function oiiotool(args) {
        return harness.toolOutput("oiiotool", args)
    }

    // A new file named name, made from the shared photograph by oiiotool.
    function made(name, args, after) {
        var source = harness.copyPhoto("astronaut.png")
        verify(source !== "", "a copy of the photograph")
        var path = folderOf(source) + "/" + name
        oiiotool([source].concat(args).concat(["-o", path]))
        verify(harness.exists(path), "oiiotool made " + name)
        if (after)
            after(path)
        return path
    }

    function exiftool(path, args) {
        harness.toolOutput("exiftool", ["-q", "-overwrite_original"].concat(args).concat([path]))
    }

    // The SHA-1 of each page's pixels, as oiiotool reads them.
    function pageHashes(path) {
        var info = oiiotool(["--info", "-v", "-a", "--hash", path])
        var hashes = []
        var re = /SHA-1: ([0-9A-F]+)/g
        var m
        while ((m = re.exec(info)) !== null)
            hashes.push(m[1])
        return hashes
    }

    // The mean difference of the pixels' stored values, 0..1, as oiiotool
    // compares them (no colour management): values written in another space
    // than the embedded profile's differ widely.
    function meanError(a, b) {
        var out = oiiotool(["-v", a, b, "--fail", "1", "--warn", "1", "--diff"])
        var m = /Mean error = ([0-9.e+-]+)/.exec(out)
        verify(m !== null, "oiiotool compares the files: " + out)
        return Number(m[1])
    }

    function saveOver(path) {
        var before = harness.digest(path)
        if (harness.editorMode === external) {
            var right = findChild(ws, "rightButton")
            compare(right.text, "Apply")
            tryVerify(function() { return right.enabled }, 30000, "Apply can be used")
            mouseClick(right)
            // Not the file the run was handed: Apply writes over it after the question.
            click(waitFor("saveOverwriteDialog"), "yesButton")
            waitWritten(path, before)
            verifyNoDialog()
        } else {
            ws.askBeforeOverwriting = false
            triggerWhenEnabled(ws.actions.actionSave)
            waitWritten(path, before)
            verifyNoDialog()
        }
    }

    function test_roundTrip_data() {
        var luma = "--chsum:weight=0.2126,0.7152,0.0722"
        var dpi72 = ["--attrib:type=float", "XResolution", "72", "--attrib:type=float", "YResolution", "72",
                     "--attrib", "ResolutionUnit", "in"]
        var pngLayout = ["ColorType", "BitDepth"]
        var tiffLayout = ["BitsPerSample", "SamplesPerPixel", "PhotometricInterpretation", "SampleFormat",
                          "Compression"]
        return [
            { tag: "grey 8-bit PNG", name: "grey8.png", args: [luma, "-d", "uint8"], keep: pngLayout },
            { tag: "grey 16-bit PNG", name: "grey16.png", args: [luma, "-d", "uint16"], keep: pngLayout },
            { tag: "grey 8-bit TIFF", name: "grey8.tif", args: [luma, "-d", "uint8"], keep: tiffLayout },
            { tag: "grey 16-bit TIFF", name: "grey16.tif", args: [luma, "-d", "uint16"], keep: tiffLayout },
            { tag: "32-bit float TIFF", name: "float.tif", args: ["-d", "float"], keep: tiffLayout },
            { tag: "embedded display profile, PNG", name: "display.png", profile: true,
              keep: pngLayout.concat(["ProfileDescription"]) },
            { tag: "embedded display profile, 16-bit TIFF", name: "display.tif", profile: true, args: ["-d", "uint16"],
              keep: tiffLayout.concat(["ProfileDescription"]) },
            { tag: "72 dpi PNG", name: "dpi72.png", args: dpi72,
              keep: ["PixelsPerUnitX", "PixelsPerUnitY", "PixelUnits"] },
            { tag: "72 dpi TIFF", name: "dpi72.tif", args: dpi72, keep: ["XResolution", "YResolution", "ResolutionUnit"] },
            { tag: "big-endian uncompressed TIFF", name: "bigendian.tif", args: ["--compression", "none"],
              bigEndian: true, keep: tiffLayout.concat(["ExifByteOrder"]) },
            { tag: "JPEG with Exif and XMP", name: "tagged.jpg", tagged: true,
              keep: ["Artist", "Copyright", "Make", "Model", "Title", "Creator", "Rating", "Subject", "ColorSpace",
                     "ProfileDescription"] },
            { tag: "two-page TIFF", name: "twopage.tif", args: ["--dup", "--flip", "--siappend", "-d", "uint8"],
              pages: 2, keep: tiffLayout },
            { tag: "two-page 64-bit float TIFF", name: "twopage64.tif",
              args: ["--dup", "--flip", "--siappend", "-d", "double"], pages: 2, keep: tiffLayout }
        ]
    }

    function test_roundTrip(data) {
        var args = data.args || []
        if (data.profile) {
            var icc = harness.makeFolder() + "/studio-monitor.icc"
            verify(harness.writeDisplayProfile(icc), "the display profile is written")
            args = ["--iccread", icc].concat(args)
        }
        var path = made(data.name, args, function(p) {
            if (data.bigEndian) {
                var little = p + ".le.tif"
                harness.toolOutput("mv", [p, little])
                harness.toolOutput("tiffcp", ["-B", "-c", "none", little, p])
                harness.removePath(little)
            }
            if (data.tagged)
                exiftool(p, ["-Artist=Ada Round", "-Copyright=Round trip rights", "-Make=RoundMake",
                             "-Model=RoundModel", "-XMP-dc:Title=Round trip", "-XMP-dc:Creator=Ada",
                             "-XMP-xmp:Rating=3", "-XMP-dc:Subject=keep", "-XMP-dc:Subject=these"])
        })
        var names = ["ImageSize"].concat(data.keep)
        var was = harness.exifTags(path, names)
        for (var i = 0; i < data.keep.length; ++i)
            verify(was[data.keep[i]] !== undefined, "the made file has " + data.keep[i])
        var pagesWere = pageHashes(path)
        compare(pagesWere.length, data.pages || 1, "pages made")
        var original = harness.keep(path, "saveover-" + data.name)
        var thumbnailWas = harness.toolOutput("tiffinfo", [path]).indexOf("SubIFD") >= 0

        openRecent(path)
        waitForImage(data.name)
        changeSomething(0.75)
        saveOver(path)

        var now = harness.exifTags(path, names.concat(["ICCProfileName", "ProfileDescription"]))
        for (var k = 0; k < names.length; ++k)
            compare(now[names[k]], was[names[k]], names[k])
        // A text entry naming a profile names the one the file carries.
        if (now.ICCProfileName !== undefined)
            compare(now.ICCProfileName, now.ProfileDescription, "the profile the metadata names")
        if (data.profile) {
            // The pixels are in the embedded profile: the opacity change leaves
            // them as they were, up to rounding.
            var error = meanError(original, path)
            verify(error < 0.01, "mean error " + error + " under the kept profile")
        }
        var pagesNow = pageHashes(path)
        compare(pagesNow.length, pagesWere.length, "pages")
        for (var p = 1; p < pagesWere.length; ++p)
            compare(pagesNow[p], pagesWere[p], "page " + (p + 1) + " written back unchanged")
        if (/\.tif$/.test(data.name))
            compare(harness.toolOutput("tiffinfo", [path]).indexOf("SubIFD") >= 0, thumbnailWas, "a thumbnail")
    }
}
