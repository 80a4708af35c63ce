import QtQuick 2.5
import QtTest 1.1
import TPresetExplorer 1.0

// The preset store as the preset panel and its dialogs call it.
TestCase {
    name: "PresetExplorer"

    TPresetExplorer { id: store }

    property string root: shellFiles.dataFolder + "/Presets/"

    function init() {
        shellFiles.removeAll(root)
        shellFiles.makeFolder(root + "6-My Collection")
    }

    function path(collection, name) { return root + collection + "/" + name + ".tpr" }

    function test_savingOverALongerPresetLeavesOnlyTheNewLines() {
        verify(store.savePreset("Warm", "6-My Collection", "x".repeat(500) + "\nmore", '{"guid":"old"}'))
        verify(store.savePreset("Warm", "6-My Collection", "{short}", '{"guid":"new"}'))
        compare(shellFiles.readText(path("6-My Collection", "Warm")), '{"guid":"new"}\n{short}\n')
    }

    // A preset file that is a link to a file elsewhere (or to nothing) is
    // replaced by the saved preset; what it pointed to stays as it was.
    function test_savingOverALinkReplacesTheLinkNotItsTarget_data() {
        return [
            { tag: "link to a file", existing: true },
            { tag: "dangling link", existing: false },
        ]
    }
    function test_savingOverALinkReplacesTheLinkNotItsTarget(row) {
        var outside = shellFiles.dataFolder + "/outside.txt"
        shellFiles.removeAll(outside)
        if (row.existing)
            verify(shellFiles.writeText(outside, "keep"))
        var file = path("6-My Collection", "Linked")
        verify(shellFiles.makeLink(outside, file))
        verify(store.savePreset("Linked", "6-My Collection", "{data}", '{"guid":"g"}'))
        verify(!shellFiles.isLink(file), "the link itself is replaced")
        compare(shellFiles.readText(file), '{"guid":"g"}\n{data}\n')
        compare(shellFiles.exists(outside), row.existing)
        if (row.existing)
            compare(shellFiles.readText(outside), "keep")
        shellFiles.removeAll(outside)
    }

    function test_namesAreTrimmedForSaveAndExists() {
        verify(!store.presetExists("6-My Collection", "  Soft light "))
        verify(store.savePreset("  Soft light ", "6-My Collection", "d", "m"))
        verify(shellFiles.exists(path("6-My Collection", "Soft light")))
        verify(store.presetExists("6-My Collection", "Soft light"))
        verify(store.presetExists("6-My Collection", " Soft light\t"))
    }

    function test_loading_data() {
        return [
            { tag: "data over several lines", bytes: "meta\nline one\nline two\n", meta: "meta", data: "line oneline two" },
            { tag: "windows line ends", bytes: "meta\r\nab\r\ncd\r\n", meta: "meta", data: "abcd" },
            { tag: "one line", bytes: "only meta", meta: "only meta", data: "" },
            { tag: "empty file", bytes: "", meta: "", data: "" },
            { tag: "non-ASCII", bytes: "{\"presetDesc\":\"Kr\u00e4ftig \u65e5\u672c\"}\nd\u00e9j\u00e0\n",
              meta: "{\"presetDesc\":\"Kr\u00e4ftig \u65e5\u672c\"}", data: "d\u00e9j\u00e0" },
        ]
    }
    function test_loading(row) {
        var file = path("6-My Collection", "p")
        verify(shellFiles.writeText(file, row.bytes))
        var preset = store.loadPreset(file)
        compare(preset.length, 2)
        compare(preset[0], row.meta)
        compare(preset[1], row.data)
    }

    function test_missingFileLoadsAsTwoEmptyTexts() {
        var preset = store.loadPreset(root + "nowhere/none.tpr")
        compare(preset.length, 2)
        compare(preset[0], "")
        compare(preset[1], "")
    }

    function test_filesAreUtf8WithAByteOrderMarkHonoured() {
        verify(store.savePreset("\u00c9t\u00e9", "6-My Collection", "\u00fc", "\u00e4"))
        compare(shellFiles.readHex(path("6-My Collection", "\u00c9t\u00e9")), "c3a40ac3bc0a")
        var file = path("6-My Collection", "bom")
        verify(shellFiles.writeHex(file, "efbbbf" + "c3a40a" + "7a0a"))
        var preset = store.loadPreset(file)
        compare(preset[0], "\u00e4")
        compare(preset[1], "z")
    }

    function test_collections() {
        store.addCollection("  1-Portrait ")
        store.addCollection("b-lower")
        store.addCollection("   ")
        verify(shellFiles.writeText(root + "a-file-not-a-collection", "x"))
        compare(store.getCollections(), ["1-Portrait", "6-My Collection", "b-lower"])
        verify(store.containsCollection(" 1-Portrait"))
        verify(!store.containsCollection("1-portrait"))
        // On a case-sensitive file system the other spelling is a folder of its own.
        store.addCollection("1-portrait")
        compare(store.getCollections().length, 4)
        // Whitespace alone named the root, which exists: nothing was made there.
        compare(shellFiles.entries(root).length, 5)
    }

    function test_noCollectionsWithoutTheRoot() {
        shellFiles.removeAll(root)
        compare(store.getCollections(), [])
        verify(!store.savePreset("a", "6-My Collection", "d", "m"))
    }

    function test_refusedNames_data() {
        return [
            { tag: "separator in name", name: "a/b", collection: "6-My Collection" },
            { tag: "backslash in name", name: "a\\b", collection: "6-My Collection" },
            { tag: "dot", name: ".", collection: "6-My Collection" },
            { tag: "dot dot", name: " .. ", collection: "6-My Collection" },
            { tag: "climbing name", name: "../../escaped", collection: "6-My Collection" },
            { tag: "climbing collection", name: "escaped", collection: ".." },
            { tag: "nested collection", name: "x", collection: "6-My Collection/../.." },
            { tag: "empty name", name: "  ", collection: "6-My Collection" },
            { tag: "missing collection", name: "x", collection: "7-Nothing" },
            // A NUL would cut the file name short (no ".tpr", never listed);
            // other control characters make names nobody can read or type.
            { tag: "NUL in name", name: "cut\u0000here", collection: "6-My Collection" },
            { tag: "line feed in name", name: "two\nlines", collection: "6-My Collection" },
            { tag: "tab in name", name: "a\tb", collection: "6-My Collection" },
            { tag: "escape in name", name: "a\u001b[31m", collection: "6-My Collection" },
            { tag: "delete in name", name: "a\u007f", collection: "6-My Collection" },
            { tag: "C1 control in name", name: "a\u0085b", collection: "6-My Collection" },
            { tag: "NUL in collection", name: "x", collection: "6-My Collection\u0000" },
        ]
    }
    function test_refusedNames(row) {
        verify(!store.savePreset(row.name, row.collection, "data", "meta"))
        verify(!store.presetExists(row.collection, row.name))
        compare(shellFiles.entries(root + "6-My Collection"), [])
        compare(shellFiles.entries(root), ["6-My Collection"])
        verify(!shellFiles.exists(shellFiles.dataFolder + "/escaped.tpr"))
        verify(!shellFiles.exists(shellFiles.dataFolder + "/../escaped.tpr"))
    }

    function test_collectionNamesStayInsideTheRoot() {
        store.addCollection("../climbed")
        store.addCollection("..")
        store.addCollection("6-My Collection/nested")
        compare(shellFiles.entries(root), ["6-My Collection"])
        compare(shellFiles.entries(root + "6-My Collection"), [])
        verify(!shellFiles.exists(shellFiles.dataFolder + "/climbed"))
    }

    function test_deleteAndEditTouchOnlyPresetFilesUnderTheRoot() {
        var outside = shellFiles.dataFolder + "/outside.tpr"
        var notPreset = root + "6-My Collection/readme.txt"
        verify(shellFiles.writeText(outside, "keep"))
        verify(shellFiles.writeText(notPreset, "keep"))
        store.deletePreset(outside)
        store.deletePreset(notPreset)
        store.deletePreset(root + "6-My Collection/../../outside.tpr")
        store.editPreset(outside, "n", "m")
        store.editPreset(notPreset, "n", "m")
        verify(shellFiles.exists(outside) && shellFiles.exists(notPreset))
        verify(!shellFiles.exists(outside + "_old"))
        shellFiles.removeAll(outside)

        verify(store.savePreset("Gone", "6-My Collection", "d", "m"))
        store.deletePreset(path("6-My Collection", "Gone"))
        verify(!shellFiles.exists(path("6-My Collection", "Gone")))
    }

    function test_editSetsTheOldFileAside() {
        verify(store.savePreset("Edit me", "6-My Collection", "data", "meta"))
        store.editPreset(path("6-My Collection", "Edit me"), "New name", "{}")
        compare(shellFiles.entries(root + "6-My Collection"), ["Edit me.tpr_old"])
        compare(shellFiles.readText(path("6-My Collection", "Edit me") + "_old"), "meta\ndata\n")
        verify(!store.presetExists("6-My Collection", "Edit me"))
    }

    function test_descriptionCreatesNothing() {
        compare(store.getDescription("Warm"), root + "Warm.tpr")
        verify(!shellFiles.exists(root + "Warm.tpr"))
    }

    function test_openPresetFolderAsksTheDesktop() {
        var before = shellFiles.openedUrls().length
        verify(store.openPresetFolder())
        var urls = shellFiles.openedUrls()
        compare(urls.length, before + 1)
        compare(urls[urls.length - 1].toString(), "file://" + root)
    }
}
