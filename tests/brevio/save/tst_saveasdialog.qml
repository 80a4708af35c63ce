import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import Brevio 1.0
import SaveTest 1.0

// The Save As dialog on its own: what it proposes from the window's file name
// and the stored choices, what its controls give, where it saves, and the
// question before replacing a file. Menus are answered as the pop-up menu
// reports a choice; the folder chooser is the test's.
Item {
    id: host
    width: 900
    height: 640
    // Keys that get past the dialog would reach the workspace behind it.
    property int keysBehind: 0
    Keys.onPressed: ++keysBehind

    TestCase {
        id: testCase
        name: "SaveAsDialog"
        when: windowShown

        property string folderA: ""
        property string folderB: ""
        // What the folder chooser was asked with and will answer.
        property string chooserStart: ""
        property string chooserAnswer: ""

        Component {
            id: dialogComponent
            SaveAsDialog {
                windowFileName: "beach.jpg"
                chooseFolder: function(start) {
                    testCase.chooserStart = start
                    return testCase.chooserAnswer
                }
            }
        }

        SignalSpy { id: saveSpy; signalName: "save" }
        SignalSpy { id: cancelSpy; signalName: "cancel" }

        function initTestCase() {
            folderA = Files.makeFolder("a")
            folderB = Files.makeFolder("b")
            verify(folderA !== "" && folderB !== "")
        }

        function init() {
            mainSettings.lastFileType = "JPG"
            mainSettings.lastColorSpace = 0
            mainSettings.lastTIFCompression = 1
            mainSettings.lastTIFBitDepth = 16
            mainSettings.saveSuffix = "-lumetra"
            mainSettings.openDirPath = folderA
            chooserStart = ""
            chooserAnswer = ""
        }

        function openDialog(properties) {
            var d = createTemporaryObject(dialogComponent, host, properties || {})
            verify(d !== null)
            saveSpy.target = d
            cancelSpy.target = d
            saveSpy.clear()
            cancelSpy.clear()
            tryCompare(d, "opacity", 1, 2000)
            return d
        }

        function child(d, name) {
            var c = findChild(d, name)
            verify(c !== null, name)
            return c
        }

        function shownRows(d) {
            var rows = {}
            var names = ["qualityRow", "compressionRow", "bitDepthRow", "pngCompressionRow", "colorProfileRow"]
            for (var i = 0; i < names.length; ++i)
                rows[names[i]] = child(d, names[i]).visible
            return rows
        }

        function clickSave(d) {
            mouseClick(child(d, "saveButton"))
        }

        function typeName(d, text) {
            var field = child(d, "nameField")
            mouseClick(field)
            // The selection made when the field takes the focus comes first.
            tryCompare(child(d, "selectNameTimer"), "running", false)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        // Moves a slider of the dialog with the keyboard, as a user would.
        function stepSlider(d, name, key, steps) {
            var slider = findChild(child(d, name), "slider")
            slider.forceActiveFocus()
            for (var i = 0; i < steps; ++i)
                keyClick(key)
        }

        function test_proposal_data() {
            return [
                { tag: "jpg as TIFF", file: "beach.jpg", type: "TIFF", suffix: "-lumetra", name: "beach-lumetra.tiff",
                  rows: [false, true, true, false, true] },
                { tag: "jpg as JPG", file: "beach.jpg", type: "JPG", suffix: "-lumetra", name: "beach-lumetra.jpg",
                  rows: [true, false, false, false, true] },
                { tag: "raw as JPEG", file: "DSC_0001.NEF", type: "JPEG", suffix: "_v2", name: "DSC_0001_v2.jpeg",
                  rows: [true, false, false, false, true] },
                { tag: "dots, no suffix", file: "my.photo.png", type: "PNG", suffix: "", name: "my.photo.png",
                  rows: [false, false, false, true, true] },
                { tag: "TIF", file: "scan.tif", type: "TIF", suffix: "-lumetra", name: "scan-lumetra.tif",
                  rows: [false, true, true, false, true] },
                { tag: "unknown type is DNG", file: "noext", type: "WEBP", suffix: "-lumetra", name: "noext-lumetra.dng",
                  rows: [false, false, false, false, false] },
                { tag: "DNG", file: "a.jpg", type: "DNG", suffix: "-x", name: "a-x.dng", rows: [false, false, false, false, false] },
                { tag: "already suffixed", file: "chelsea-lumetra.png", type: "PNG", suffix: "-lumetra",
                  name: "chelsea-lumetra.png", rows: [false, false, false, true, true] },
                { tag: "suffix alone is a name", file: "-lumetra.png", type: "PNG", suffix: "-lumetra",
                  name: "-lumetra-lumetra.png", rows: [false, false, false, true, true] }
            ]
        }

        function test_proposal(data) {
            mainSettings.lastFileType = data.type
            mainSettings.saveSuffix = data.suffix
            var d = openDialog({ "windowFileName": data.file })
            compare(child(d, "nameField").text, data.name)
            var format = data.type === "WEBP" ? "DNG" : data.type
            compare(child(d, "formatButton").text, format)
            var rows = shownRows(d)
            compare([rows.qualityRow, rows.compressionRow, rows.bitDepthRow, rows.pngCompressionRow, rows.colorProfileRow],
                    data.rows)
            compare(child(d, "saveAsPanel").title, "Save Image As")
            verify(child(d, "saveButton").activeFocus, "Save has the focus")
        }

        function test_formatChoiceSetsTheExtensionAndIsStored() {
            var d = openDialog()
            child(d, "formatMenu").accepted("PNG", 4)
            compare(child(d, "nameField").text, "beach-lumetra.png")
            compare(child(d, "formatButton").text, "PNG")
            compare(mainSettings.lastFileType, "PNG")
            // A name of the user's own without an image extension gets one added.
            typeName(d, "holiday.at.sea")
            child(d, "formatMenu").accepted("TIF", 2)
            compare(child(d, "nameField").text, "holiday.at.sea.tif")
            child(d, "formatMenu").accepted("JPEG", 1)
            compare(child(d, "nameField").text, "holiday.at.sea.jpeg")

            // The next dialog starts with the stored format.
            var next = openDialog()
            compare(child(next, "formatButton").text, "JPEG")
            compare(child(next, "nameField").text, "beach-lumetra.jpeg")
        }

        // A photo whose name holds a byte that is not UTF-8 (a Latin-1
        // "caf\xe9.jpg", which the program holds as U+DCE9): the field shows
        // the byte escaped, and the proposal saved as it stands, in any
        // format, keeps the byte; a name typed over it is the name typed.
        function test_aNameOfBytesThatAreNotUtf8ShowsThemEscapedAndKeepsThem() {
            mainSettings.lastFileType = "JPG"
            mainSettings.saveSuffix = "-lumetra"
            var d = openDialog({ "windowFileName": "caf\uDCE9.jpg" })
            compare(child(d, "nameField").text, "caf\\xE9-lumetra.jpg")
            child(d, "formatMenu").accepted("PNG", 4)
            compare(child(d, "nameField").text, "caf\\xE9-lumetra.png")
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.saveFilePath, folderA + "/caf\uDCE9-lumetra.png")

            var typed = openDialog({ "windowFileName": "caf\uDCE9.jpg" })
            typeName(typed, "cafe")
            clickSave(typed)
            saveSpy.wait(2000)
            compare(typed.saveFilePath, folderA + "/cafe.png")
        }

        function test_refusedCharactersCannotBeTyped() {
            var d = openDialog()
            typeName(d, "a:b?c<d>e\"f/g\\h|i*j k.png")
            compare(child(d, "nameField").text, "abcdefghij k.png")
        }

        function test_focusSelectsTheNameBeforeItsExtension() {
            var d = openDialog()
            var field = child(d, "nameField")
            verify(!field.activeFocus)
            mouseClick(field)
            tryCompare(field, "selectedText", "beach-lumetra", 2000)
        }

        function test_quality_data() {
            return [
                { tag: "10", left: 0, value: 10, quality: 90, word: "Maximum " },
                { tag: "9", left: 1, value: 9, quality: 80, word: "High " },
                { tag: "7", left: 3, value: 7, quality: 60, word: "High " },
                { tag: "6", left: 4, value: 6, quality: 50, word: "Medium " },
                { tag: "3", left: 7, value: 3, quality: 20, word: "Medium " },
                { tag: "2", left: 8, value: 2, quality: 10, word: "Low " },
                { tag: "1", left: 9, value: 1, quality: 0, word: "Low " },
                { tag: "below 1 stays 1", left: 12, value: 1, quality: 0, word: "Low " }
            ]
        }

        function test_quality(data) {
            var d = openDialog()
            compare(d.imageQuality, 90)
            stepSlider(d, "qualityRow", Qt.Key_Left, data.left)
            compare(child(d, "qualityWord").text, data.word)
            compare(d.qualityValue, data.value)
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.imageQuality, data.quality)
            compare(d.compression, 0, "JPEG has no TIFF compression")
        }

        function test_pngCompression_data() {
            return [
                { tag: "1", right: 0, quality: 0, word: "Fast" },
                { tag: "3", right: 2, quality: 20, word: "Fast" },
                { tag: "5", right: 4, quality: 40, word: "Normal" },
                { tag: "6", right: 5, quality: 50, word: "Slow" },
                { tag: "10", right: 9, quality: 90, word: "Slow" }
            ]
        }

        function test_pngCompression(data) {
            mainSettings.lastFileType = "PNG"
            var d = openDialog()
            stepSlider(d, "pngCompressionRow", Qt.Key_Right, data.right)
            compare(child(d, "pngWord").text, data.word)
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.imageQuality, data.quality)
            compare(d.compression, 0)
        }

        function test_tiffOptionsSaveButAreNotStored() {
            mainSettings.lastFileType = "TIFF"
            var d = openDialog()
            compare(child(d, "compressionButton").text, "LZW")
            compare(child(d, "bitDepthButton").text, "16-bit")
            child(d, "compressionMenu").accepted("Zip", 2)
            child(d, "bitDepthMenu").accepted("8-bit", 0)
            compare(child(d, "compressionButton").text, "Zip")
            compare(child(d, "bitDepthButton").text, "8-bit")
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.compression, 2)
            compare(d.bitDepth, 8)
            compare(mainSettings.lastTIFCompression, 1)
            compare(mainSettings.lastTIFBitDepth, 16)

            var next = openDialog()
            compare(next.compression, 1)
            compare(next.bitDepth, 16)
            compare(child(next, "compressionButton").text, "LZW")

            // Stored values other than the defaults are where a dialog starts.
            mainSettings.lastTIFCompression = 0
            mainSettings.lastTIFBitDepth = 8
            var third = openDialog()
            compare(child(third, "compressionButton").text, "None")
            compare(child(third, "bitDepthButton").text, "8-bit")
            child(third, "bitDepthMenu").accepted("16-bit", 1)
            compare(third.bitDepth, 16)
        }

        // Stored choices from a settings file edited by hand: the dialog shows
        // a choice its menu offers, and saves with the one it shows.
        function test_hostileStoredChoices_data() {
            return [
                { tag: "bit depth 7", key: "lastTIFBitDepth", value: 7, property: "bitDepth", expected: 8,
                  button: "bitDepthButton", shown: "8-bit" },
                { tag: "bit depth 99999", key: "lastTIFBitDepth", value: 99999, property: "bitDepth", expected: 16,
                  button: "bitDepthButton", shown: "16-bit" },
                { tag: "bit depth negative", key: "lastTIFBitDepth", value: -16, property: "bitDepth", expected: 8,
                  button: "bitDepthButton", shown: "8-bit" },
                { tag: "compression above", key: "lastTIFCompression", value: 99, property: "compression", expected: 2,
                  button: "compressionButton", shown: "Zip" },
                { tag: "compression below", key: "lastTIFCompression", value: -7, property: "compression", expected: 0,
                  button: "compressionButton", shown: "None" },
                { tag: "colour space above", key: "lastColorSpace", value: 99, property: "colorSpace", expected: 4,
                  button: "colorProfileButton", shown: "Wide-gamut RGB" },
                { tag: "colour space below", key: "lastColorSpace", value: -1, property: "colorSpace", expected: 0,
                  button: "colorProfileButton", shown: "ProPhoto RGB" },
            ]
        }
        function test_hostileStoredChoices(data) {
            mainSettings.lastFileType = "TIFF"
            mainSettings[data.key] = data.value
            var d = openDialog()
            compare(child(d, data.button).text, data.shown)
            clickSave(d)
            saveSpy.wait(2000)
            compare(d[data.property], data.expected)
        }

        function test_colorProfileIsStored() {
            var d = openDialog()
            compare(child(d, "colorProfileButton").text, "ProPhoto RGB")
            var names = ["ProPhoto RGB", "sRGB", "Adobe RGB", "Apple RGB", "Wide-gamut RGB"]
            for (var i = names.length - 1; i >= 0; --i) {
                child(d, "colorProfileMenu").accepted(names[i], i)
                compare(d.colorSpace, i)
                compare(child(d, "colorProfileButton").text, names[i])
                compare(mainSettings.lastColorSpace, i)
            }
            child(d, "colorProfileMenu").accepted("Apple RGB", 3)
            var next = openDialog()
            compare(next.colorSpace, 3)
            compare(child(next, "colorProfileButton").text, "Apple RGB")
        }

        // The real pop-up menu driven from the keyboard: the choice is the
        // dialog's and goes with the save.
        function test_colorProfileFromTheKeyboard() {
            var d = openDialog()
            compare(d.colorSpace, 0)
            mouseClick(child(d, "colorProfileButton"))
            tryVerify(function() { return PopupKeys.isOpen() }, 2000, "the menu opens")
            verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Return))
            verify(!PopupKeys.isOpen(), "Return closes the menu")
            compare(d.colorSpace, 1)
            compare(child(d, "colorProfileButton").text, "sRGB")
            compare(mainSettings.lastColorSpace, 1)
            // Escape leaves the choice as it was.
            mouseClick(child(d, "colorProfileButton"))
            tryVerify(function() { return PopupKeys.isOpen() }, 2000, "the menu opens again")
            verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Escape))
            compare(d.colorSpace, 1)
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.colorSpace, 1)
        }

        // Tab goes round the dialog's controls; Space on a focused choice
        // opens its menu, whose keys choose.
        function test_choicesFromTheKeyboard() {
            var d = openDialog()
            var button = child(d, "colorProfileButton")
            for (var i = 0; i < 10 && !button.activeFocus; ++i) {
                keyClick(Qt.Key_Tab)
                verify(d.holds(d.Window.activeFocusItem), "Tab " + (i + 1) + " stays in the dialog")
            }
            verify(button.activeFocus, "Tab reaches the colour profile")
            keyClick(Qt.Key_Space)
            tryVerify(function() { return PopupKeys.isOpen() }, 2000, "Space opens the menu")
            verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Return))
            compare(d.colorSpace, 1)
        }

        // A list opened from the keyboard shows under its control, wherever
        // the pointer rests (far from the control in the window, or outside
        // the window), and its keys choose.
        function test_listsOpenAtTheirControl_data() {
            var rows = [
                { button: "formatButton", downs: 2, read: "formatName", chosen: "JPEG" },
                { button: "compressionButton", downs: 3, read: "compression", chosen: 2 },
                { button: "bitDepthButton", downs: 1, read: "bitDepth", chosen: 8 },
                { button: "colorProfileButton", downs: 2, read: "colorSpace", chosen: 1 }
            ]
            var table = []
            var places = ["far in the window", "outside the window"]
            for (var p = 0; p < places.length; ++p) {
                for (var i = 0; i < rows.length; ++i) {
                    var row = Object.assign({ place: p }, rows[i])
                    row.tag = rows[i].button + ", pointer " + places[p]
                    table.push(row)
                }
            }
            return table
        }

        function test_listsOpenAtTheirControl(row) {
            mainSettings.lastFileType = "TIF"
            var d = openDialog()
            var win = host.Window.window
            // The window's far corner, or a point of the screen beside the window.
            var corner = host.mapToGlobal(host.width - 4, host.height - 4)
            var away = row.place === 0 ? Qt.point(corner.x, corner.y)
                                       : Qt.point(win.x + win.width + 40, win.y + win.height + 40)
            verify(row.place === 0 || away.x < Screen.width && away.y < Screen.height, "room beside the window")
            PopupKeys.movePointer(away.x, away.y)
            tryVerify(function() { var p = PopupKeys.pointer(); return p.x === away.x && p.y === away.y }, 2000,
                      "the pointer moves away")
            var button = child(d, row.button)
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryVerify(function() { return PopupKeys.isOpen() }, 2000, "Space opens the list")
            var shown = PopupKeys.geometry()
            var below = button.mapToGlobal(0, button.height)
            verify(shown.width > 0 && shown.height > 0, "the list shows")
            verify(Math.abs(shown.x - below.x) <= 2 && Math.abs(shown.y - below.y) <= 2,
                   "the list shows under its control at " + below.x + "," + below.y + ", not at "
                   + shown.x + "," + shown.y + " (pointer at " + away.x + "," + away.y + ")")
            for (var i = 0; i < row.downs; ++i)
                verify(PopupKeys.click(Qt.Key_Down))
            verify(PopupKeys.click(Qt.Key_Return))
            verify(!PopupKeys.isOpen(), "Return closes the list")
            compare(d[row.read], row.chosen)
        }

        function test_paths_data() {
            return [
                { tag: "opened image's folder", session: "", openDir: "A", shown: "A/", file: "A/beach-lumetra.jpg", open: "A/" },
                { tag: "opened image's folder with a slash", session: "", openDir: "A/", shown: "A/", file: "A/beach-lumetra.jpg",
                  open: "A/" },
                { tag: "opened image's folder is the root", session: "", openDir: "/", shown: "Root folder",
                  file: "/beach-lumetra.jpg", open: "/" },
                { tag: "last Save As folder", session: "B", openDir: "A", shown: "B", file: "B/beach-lumetra.jpg", open: "B" },
                { tag: "last Save As folder with a slash", session: "B/", openDir: "A", shown: "B", file: "B/beach-lumetra.jpg",
                  open: "B" },
                { tag: "last Save As folder uncleaned", session: "B/../b//", openDir: "A", shown: "B",
                  file: "B/beach-lumetra.jpg", open: "B" },
                { tag: "last Save As folder is the root", session: "/", openDir: "A", shown: "Root folder",
                  file: "/beach-lumetra.jpg", open: "/" }
            ]
        }

        function test_paths(data) {
            var expand = function(text) { return text.replace(/^A/, folderA).replace(/^B/, folderB) }
            mainSettings.openDirPath = expand(data.openDir)
            var d = openDialog({ "sessionSaveAsPath": expand(data.session) })
            compare(child(d, "pathText").text, expand(data.shown))
            verify(child(d, "saveButton").enabled)
            clickSave(d)
            saveSpy.wait(2000)
            compare(d.saveFilePath, expand(data.file))
            compare(d.openFilePath, expand(data.open))
        }

        function test_deletedLastFolderDisablesSaveUntilBrowse() {
            var gone = Files.makeFolder("gone")
            verify(Files.removeFolder(gone))
            var d = openDialog({ "sessionSaveAsPath": gone })
            compare(child(d, "pathText").text, "Please specify a valid path")
            var save = child(d, "saveButton")
            verify(!save.enabled)
            mouseClick(save)
            keyClick(Qt.Key_Return)
            // A choice starts the fade at once and reports 125 ms later: none was made.
            verify(!d.closing, "nothing is chosen")
            compare(saveSpy.count, 0)
            compare(d.opacity, 1)

            // A cancelled chooser leaves the path; it started at the opened image's folder.
            mouseClick(child(d, "browseButton"))
            compare(chooserStart, folderA)
            compare(child(d, "pathText").text, "Please specify a valid path")
            verify(!save.enabled)

            chooserAnswer = folderB
            mouseClick(child(d, "browseButton"))
            compare(child(d, "pathText").text, folderB + "/")
            verify(save.enabled)
            chooserAnswer = "/"
            mouseClick(child(d, "browseButton"))
            compare(child(d, "pathText").text, "Root folder")
            chooserAnswer = folderB
            mouseClick(child(d, "browseButton"))
            mouseClick(child(d, "nameField"))
            tryVerify(function() { return !child(d, "selectNameTimer").running }, 2000, "the name is selected")
            keyClick(Qt.Key_Enter)
            saveSpy.wait(2000)
            compare(d.saveFilePath, folderB + "/beach-lumetra.jpg")
            compare(d.openFilePath, folderB + "/")
        }

        function test_browseStartsAtTheLastSaveAsFolder() {
            var d = openDialog({ "sessionSaveAsPath": folderB })
            mouseClick(child(d, "browseButton"))
            compare(chooserStart, folderB)
            compare(child(d, "pathText").text, folderB)
        }

        function test_existingFileAsksAndNoKeepsTheValues() {
            mainSettings.lastFileType = "TIFF"
            var folder = Files.makeFolder("existing")
            verify(Files.makeFile(folder + "/beach-lumetra.tiff"))
            var d = openDialog({ "sessionSaveAsPath": folder })
            child(d, "compressionMenu").accepted("Zip", 2)
            child(d, "colorProfileMenu").accepted("sRGB", 1)
            clickSave(d)
            var panel = child(d, "overwritePanel")
            tryCompare(panel, "opacity", 1, 2000)
            verify(!child(d, "saveAsPanel").visible)
            compare(panel.title, "Overwrite File")
            compare(panel.icon, "question")
            compare(child(d, "overwriteMessage").text,
                    "An image with the same name already exists. Do you want to overwrite the current image with this image?")
            // The question names the file it would replace, below its words
            // and above the buttons.
            var file = child(d, "overwriteFile")
            compare(file.text, folder + "/beach-lumetra.tiff")
            var message = child(d, "overwriteMessage")
            verify(file.visible && file.y >= message.y + message.height, "the file's line follows the question")
            var yes = findChild(panel, "yesButton")
            verify(file.mapToItem(panel, 0, file.height).y <= yes.mapToItem(panel, 0, 0).y,
                   "the file's line ends above the buttons")
            compare(saveSpy.count, 0)
            grabImage(host).save(testShell.artifactPath("save-as-overwrite-panel"))
            verify(findChild(panel, "yesButton").activeFocus, "Yes has the focus")

            // Escape answers No, as the button does.
            keyClick(Qt.Key_Escape)
            tryCompare(child(d, "saveAsPanel"), "opacity", 1, 2000)
            verify(!panel.visible)
            compare(saveSpy.count, 0)
            compare(child(d, "nameField").text, "beach-lumetra.tiff")
            compare(child(d, "formatButton").text, "TIFF")
            compare(child(d, "compressionButton").text, "Zip")
            compare(child(d, "colorProfileButton").text, "sRGB")
            compare(child(d, "pathText").text, folder)

            clickSave(d)
            tryCompare(panel, "opacity", 1, 2000)
            mouseClick(findChild(panel, "noButton"))
            tryCompare(child(d, "saveAsPanel"), "opacity", 1, 2000)
            compare(saveSpy.count, 0)
            clickSave(d)
            tryCompare(panel, "opacity", 1, 2000)
            verify(panel.visible)
            // Return answers Yes, the focused button.
            keyClick(Qt.Key_Return)
            compare(saveSpy.count, 0, "the answer comes after the fade")
            saveSpy.wait(2000)
            compare(d.opacity, 0)
            compare(saveSpy.count, 1)
            compare(d.saveFilePath, folder + "/beach-lumetra.tiff")
            compare(d.compression, 2)
            compare(d.colorSpace, 1)
        }

        // A read-only file is named so in the question; the answer goes with the result.
        function test_aReadOnlyFileIsNamedInTheQuestion() {
            var folder = Files.makeFolder("readonly")
            verify(Files.makeFile(folder + "/beach-lumetra.jpg") && Files.makeReadOnly(folder + "/beach-lumetra.jpg"))
            var d = openDialog({ "sessionSaveAsPath": folder })
            clickSave(d)
            tryCompare(child(d, "overwritePanel"), "opacity", 1, 2000)
            compare(child(d, "overwriteMessage").text,
                    "An image with the same name already exists and is read-only. Do you want to overwrite it with this image? It stays read-only.")
            mouseClick(findChild(child(d, "overwritePanel"), "yesButton"))
            saveSpy.wait(2000)
            verify(d.replacesReadOnly)

            d = openDialog({ "sessionSaveAsPath": folder })
            typeName(d, "other.jpg")
            clickSave(d)
            saveSpy.wait(2000)
            verify(!d.replacesReadOnly, "a new file")
        }

        function test_cancelFadesOutThenReports_data() {
            return [ { tag: "Cancel", key: 0 }, { tag: "Escape", key: Qt.Key_Escape } ]
        }

        function test_cancelFadesOutThenReports(data) {
            var d = openDialog()
            if (data.key)
                keyClick(data.key)
            else
                mouseClick(child(d, "cancelButton"))
            compare(cancelSpy.count, 0)
            cancelSpy.wait(2000)
            compare(d.opacity, 0)
            compare(saveSpy.count, 0)
            // One result only: the faded dialog takes no second choice.
            d.saveClicked()
            verify(!child(d, "resultTimer").running, "no second result is on its way")
            compare(saveSpy.count, 0)
            compare(cancelSpy.count, 1)
        }

        function test_nameRules() {
            var d = openDialog()
            var save = child(d, "saveButton")
            typeName(d, "")
            verify(!save.enabled, "an empty name cannot be saved")
            typeName(d, "   ")
            verify(!save.enabled, "nor a blank one")
            // An extension alone would make a hidden file: refused, in words.
            var bare = [".jpg", "..tif", " .png", "."]
            for (var i = 0; i < bare.length; ++i) {
                typeName(d, bare[i])
                verify(!save.enabled, "\"" + bare[i] + "\" cannot be saved")
                keyClick(Qt.Key_Return)
                compare(saveSpy.count, 0)
                var hint = child(d, "nameHint")
                verify(hint.visible)
                compare(hint.text, "Please enter a name before the extension.")
                if (i === 0)
                    grabImage(host).save(testShell.artifactPath("save-as-name-without-base"))
            }
            typeName(d, ".hidden.jpg")
            verify(save.enabled, "a hidden name the user typed")
            typeName(d, "holiday")
            verify(save.enabled)
            verify(!hint.visible)
            keyClick(Qt.Key_Return)
            saveSpy.wait(2000)
            compare(d.saveFilePath, folderA + "/holiday.jpg")
        }
    
        // The dialog stays until Save or Cancel (or Return and Escape): a
        // click on the shade beside the panel and a wheel turn there do
        // nothing, no key reaches what lies behind it, and Tab moves on to
        // the next control.
        function test_onlySaveOrCancelCloses() {
            var d = openDialog()
            host.keysBehind = 0
            keyClick(Qt.Key_A)
            mouseClick(d, 10, 10)
            mouseWheel(d, 10, 10, 0, -120)
            verify(!d.closing, "nothing is chosen")
            compare(d.opacity, 1)
            compare(saveSpy.count + cancelSpy.count, 0)
            compare(host.keysBehind, 0)
            verify(child(d, "saveButton").activeFocus, "Save keeps the focus")
            keyClick(Qt.Key_Tab)
            verify(!child(d, "saveButton").activeFocus, "Tab moves the focus on")
            mouseClick(child(d, "cancelButton"))
            cancelSpy.wait(2000)
            compare(saveSpy.count, 0)
        }
    }
}
