import QtQuick 2.12
import QtTest 1.2
import Brevio 1.0

// The question before a plain Save writes over the opened image: each answer
// after its fade, Yes carrying whether to keep asking.
Item {
    id: host
    width: 900
    height: 640
    // Keys that get past the dialog would reach the workspace behind it.
    property int keysBehind: 0
    Keys.onPressed: ++keysBehind

    TestCase {
        id: testCase
        name: "SaveOverwriteDialog"
        when: windowShown

        Component {
            id: dialogComponent
            SaveOverwriteDialog { }
        }

        SignalSpy { id: yesSpy; signalName: "yesButtonClicked" }
        SignalSpy { id: noSpy; signalName: "noButtonClicked" }
        SignalSpy { id: saveAsSpy; signalName: "saveAsButtonClicked" }

        function openDialog() {
            var d = createTemporaryObject(dialogComponent, host, { "filePath": "/photos/holiday/beach.jpg" })
            verify(d !== null)
            var spies = [yesSpy, noSpy, saveAsSpy]
            for (var i = 0; i < spies.length; ++i) {
                spies[i].target = d
                spies[i].clear()
            }
            tryCompare(d, "opacity", 1, 2000)
            return d
        }

        function test_contents() {
            var d = openDialog()
            var panel = findChild(d, "overwritePanel")
            compare(panel.width, 500)
            // The file's line below the question makes the panel taller.
            var fileLine = findChild(d, "fileText")
            compare(panel.height, 205 + fileLine.height + 8)
            compare(panel.title, "Overwrite File")
            compare(panel.icon, "question")
            compare(findChild(d, "messageText").text,
                    "Saving will overwrite the original image. Are you sure you want to continue?")
            // The question names the file a Yes writes over.
            var file = findChild(d, "fileText")
            compare(file.text, "/photos/holiday/beach.jpg")
            var message = findChild(d, "messageText")
            verify(file.visible && file.y >= message.y + message.height, "the file's line follows the question")
            var box = findChild(d, "doNotAskBox")
            verify(file.y + file.height <= box.y, "the file's line ends above the check box")
            compare(box.text, "Do not ask again for this image")
            verify(!box.checked)
            verify(findChild(d, "yesButton").activeFocus, "Yes has the focus")
            compare(findChild(d, "noButton").text, "No")
            compare(findChild(d, "saveAsButton").text, "Save As")
        }

        // The check box from the keyboard: Tab reaches it and Space checks
        // it; Return then answers Yes without asking again.
        function test_theCheckBoxFromTheKeyboard() {
            var d = openDialog()
            var box = findChild(d, "doNotAskBox")
            for (var i = 0; i < 5 && !box.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(box.activeFocus, "Tab reaches the check box")
            keyClick(Qt.Key_Space)
            verify(box.checked)
            keyClick(Qt.Key_Return)
            yesSpy.wait(2000)
            compare(yesSpy.signalArguments[0][0], false)
        }

        function test_answers_data() {
            return [
                { tag: "Yes, box unchecked: keep asking", check: false, button: "yesButton", yes: [true], no: 0, saveAs: 0 },
                { tag: "Yes, box checked: stop asking", check: true, button: "yesButton", yes: [false], no: 0, saveAs: 0 },
                { tag: "Return is Yes", check: false, key: Qt.Key_Return, yes: [true], no: 0, saveAs: 0 },
                { tag: "Enter is Yes, box checked", check: true, key: Qt.Key_Enter, yes: [false], no: 0, saveAs: 0 },
                { tag: "No", check: true, button: "noButton", yes: [], no: 1, saveAs: 0 },
                { tag: "Escape is No", check: false, key: Qt.Key_Escape, yes: [], no: 1, saveAs: 0 },
                { tag: "Save As", check: false, button: "saveAsButton", yes: [], no: 0, saveAs: 1 }
            ]
        }

        function test_answers(data) {
            var d = openDialog()
            if (data.check) {
                mouseClick(findChild(d, "doNotAskBox"))
                verify(findChild(d, "doNotAskBox").checked)
                findChild(d, "yesButton").forceActiveFocus()
            }
            if (data.button)
                mouseClick(findChild(d, data.button))
            else
                keyClick(data.key)
            // Nothing is reported before the fade.
            compare(yesSpy.count + noSpy.count + saveAsSpy.count, 0)
            tryVerify(function() { return yesSpy.count + noSpy.count + saveAsSpy.count > 0 }, 2000)
            compare(d.opacity, 0)
            // A second click on the fading dialog gives no second answer.
            mouseClick(findChild(d, "noButton"))
            keyClick(Qt.Key_Return)
            verify(!findChild(d, "resultTimer").running, "no second answer is on its way")
            compare(yesSpy.count, data.yes.length)
            if (data.yes.length > 0)
                compare(yesSpy.signalArguments[0][0], data.yes[0])
            compare(noSpy.count, data.no)
            compare(saveAsSpy.count, data.saveAs)
        }
    
        // The question stays until a button or a key answers it: a click on
        // the shade beside the panel and a wheel turn there do nothing, and no
        // key reaches what lies behind it.
        function test_onlyAButtonAnswers() {
            var d = openDialog()
            host.keysBehind = 0
            keyClick(Qt.Key_A)
            mouseClick(d, 10, 10)
            mouseWheel(d, 10, 10, 0, -120)
            // An answer starts the fade at once and reports 125 ms later: none was given.
            verify(!d.closing, "nothing is answered")
            compare(d.opacity, 1)
            compare(yesSpy.count + noSpy.count + saveAsSpy.count, 0)
            compare(host.keysBehind, 0)
            verify(findChild(d, "yesButton").activeFocus, "Yes keeps the focus")
            mouseClick(findChild(d, "noButton"))
            noSpy.wait(2000)
            compare(yesSpy.count + saveAsSpy.count, 0)
        }
    }
}
