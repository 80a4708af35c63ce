import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import Marnix 1.0
import Olvetta 1.0

// "Graphics Information" with the running processing server, and "About".
Item {
    id: stage
    width: 900
    height: 650

    TImpServer {
        id: server
        width: 16
        height: 16
    }

TestCase {
    id: testCase
    name: "InfoDialogs"
    when: windowShown

    Component {
        id: graphicsComponent
        TGraphicsInfoDialogNew { appName: "Velmora Lumetra" }
    }
    Component {
        id: aboutComponent
        TAboutDialogNew { appName: "Velmora Lumetra" }
    }

    // Reads the clipboard back through a text editor's paste.
    TextEdit {
        id: pasteTarget
        visible: false
    }

    SignalSpy { id: spy }

    property var projects: null

    function readyServer() {
        tryCompare(server, "isReady", true, 30000)
        // As in the main window, the project list comes once the server is ready; its
        // first effect sets the processing thread up, which probes the hardware.
        if (!projects)
            projects = Qt.createQmlObject("import TBase 1.0; TEffectList {}", stage)
        tryVerify(function() { return server.gpuInfo["GL_RENDERER"] !== undefined }, 30000)
        return server.gpuInfo
    }

    function expectedRows(info) {
        var version = "Velmora Lumetra Version " + tAppDelegate.getAppVersion()
        return [
            ["Application & Version:", version],
            ["Operating System:", String(info["T_systemOS"])],
            ["Graphics Hardware:", String(info["GL_RENDERER"])],
            ["OpenGL Driver:", String(info["GL_VERSION"])],
            ["CPU RAM:", Math.floor(info["T_CPU_RAM"] / 1024) + " MB"],
            ["Video RAM:", Math.floor(info["T_glvramTotalKB"] / 1024) + " MB Total, "
                           + Math.floor(info["T_glvramAvailableKB"] / 1024) + " MB In Use"],
            ["Preview Limit:", info["T_glMaxTextureSize"] + " Pixels"],
            ["Image Processing:", String(info["T_processingEngine"])]
        ]
    }

    function test_graphicsInfoTableAndClipboard() {
        var info = readyServer()
        var dialog = createTemporaryObject(graphicsComponent, stage, { impServer: server })
        tryCompare(dialog, "opacity", 1, 2000)
        compare(findChild(dialog, "dialogTitle").text, "Graphics Information")
        compare(findChild(dialog, "dialogBox").width, 500)
        var rows = expectedRows(info)
        // Every label shows whole, ends before its value, and every value
        // shows whole within the box (a long one on further lines).
        var box = findChild(dialog, "dialogBox")
        for (var i = 0; i < rows.length; ++i) {
            var label = findChild(dialog, "infoLabel" + i)
            var value = findChild(dialog, "infoValue" + i)
            compare(label.text, rows[i][0])
            compare(value.text, rows[i][1], rows[i][0])
            verify(!label.truncated && label.implicitWidth <= label.width + 0.5,
                   rows[i][0] + " is cut: " + label.implicitWidth + " in " + label.width)
            verify(value.x >= label.x + label.implicitWidth + 4, rows[i][0] + " runs into its value")
            var right = value.mapToItem(box, value.width, 0).x
            verify(!value.truncated && right <= box.width - 20, rows[i][0] + ": the value ends inside the box")
            verify(value.contentWidth <= value.width + 0.5, rows[i][0] + ": the value's lines fit its column")
        }
        verify(rows[4][1].indexOf("NaN") < 0 && rows[5][1].indexOf("NaN") < 0)
        // The road the heavy stages take, with the renderer it was chosen for.
        verify(/^(CPU|GPU) \(.*: .+\)$/.test(rows[7][1]), rows[7][1])
        verify(rows[7][1].indexOf(String(info["GL_RENDERER"])) > 0, rows[7][1])
        fuzzyCompare(findChild(dialog, "overlay").opacity, 0.25, 1e-6)

        var note = findChild(dialog, "copiedNote")
        compare(note.opacity, 0)
        mouseClick(findChild(dialog, "copyButton"))
        pasteTarget.text = ""
        pasteTarget.paste()
        var lines = pasteTarget.text.split("\n")
        compare(lines.length, 9)
        compare(lines[8], "")
        for (i = 0; i < 8; ++i) {
            if (i !== 6)
                compare(lines[i], rows[i][0] + " " + rows[i][1])
        }
        // The copied preview limit is the framebuffer size the server works with.
        compare(lines[6], "Preview Limit: " + info["T_fboSizeLimit"] + " Pixels")
        tryCompare(note, "opacity", 1, 1000)
        compare(note.text, "Information copied to clipboard.")
        compare(dialog.opacity, 1)
        testFrames.waitForFrame(dialog, 300)
        grabImage(dialog).save(testShell.artifactPath("Olvetta_TGraphicsInfoDialogNew"))
        tryCompare(note, "opacity", 0, 6000)

        spy.clear()
        spy.target = dialog
        spy.signalName = "close"
        mouseClick(findChild(dialog, "closeButton"))
        compare(spy.count, 0)
        spy.wait(2000)
        compare(dialog.opacity, 0)
    }

    function test_graphicsInfoWithoutServerShowsNoGarbage() {
        var dialog = createTemporaryObject(graphicsComponent, stage, { impServer: null })
        for (var i = 1; i < 8; ++i)
            compare(findChild(dialog, "infoValue" + i).text, "")
        spy.clear()
        spy.target = dialog
        spy.signalName = "close"
        keyClick(Qt.Key_Return)
        spy.wait(2000)
    }

    // Both close with Escape as with their Close button.
    function test_escapeCloses_data() {
        return [ { tag: "Graphics Information", component: graphicsComponent },
                 { tag: "About", component: aboutComponent } ]
    }

    function test_escapeCloses(data) {
        var dialog = createTemporaryObject(data.component, stage, {})
        tryCompare(dialog, "opacity", 1, 2000)
        spy.clear()
        spy.target = dialog
        spy.signalName = "close"
        keyClick(Qt.Key_Escape)
        spy.wait(2000)
        compare(spy.count, 1)
    }

    function test_aboutTexts_data() {
        return [
            { tag: "plain", props: {}, line1: false, line2: false, image: false },
            { tag: "both lines", props: { line1: "Photo enhancement", line2: "Built for testing" }, line1: true, line2: true, image: false },
            { tag: "second line only", props: { line2: "Only this" }, line1: false, line2: true, image: false },
            { tag: "with picture", props: { imageSource: "qrc:/Olvetta/icons/image.png" }, line1: false, line2: false, image: true }
        ]
    }

    function test_aboutTexts(data) {
        testShell.reset()
        var dialog = createTemporaryObject(aboutComponent, stage, data.props)
        tryCompare(dialog, "opacity", 1, 2000)
        compare(findChild(dialog, "dialogTitle").text, "About")
        compare(findChild(dialog, "dialogBox").width, 400)
        compare(findChild(dialog, "versionText").text, "Velmora Lumetra Version " + tAppDelegate.getAppVersion())
        compare(findChild(dialog, "line1Text").visible, data.line1)
        compare(findChild(dialog, "line2Text").visible, data.line2)
        if (data.line1)
            compare(findChild(dialog, "line1Text").text, data.props.line1)
        if (data.line2)
            compare(findChild(dialog, "line2Text").text, data.props.line2)
        var image = findChild(dialog, "aboutImage")
        compare(image.visible, data.image)
        if (data.image) {
            compare(image.width, 60)
            tryCompare(image, "status", Image.Ready)
        }
        var link = findChild(dialog, "makerLink")
        compare(link.text, "Velmora Labs")
        verify(link.font.underline)
        // No address is set here: the link opens nothing.
        mouseClick(link)
        compare(testShell.openedUrls.length, 0)
        compare(dialog.opacity, 1)
        if (data.tag === "both lines") {
            testFrames.waitForFrame(dialog, 300)
            grabImage(dialog).save(testShell.artifactPath("Olvetta_TAboutDialogNew"))
        }
        spy.clear()
        spy.target = dialog
        spy.signalName = "close"
        keyClick(Qt.Key_Enter)
        spy.wait(2000)
        compare(spy.count, 1)
    }

    function test_aboutLinkOpensTheMakersSiteOnceSet() {
        testShell.reset()
        var dialog = createTemporaryObject(aboutComponent, stage, { makerSite: "https://example.org/maker" })
        tryCompare(dialog, "opacity", 1, 2000)
        mouseClick(findChild(dialog, "makerLink"))
        compare(testShell.openedUrls, ["https://example.org/maker"])
        spy.clear()
        spy.target = dialog
        spy.signalName = "close"
        mouseClick(findChild(dialog, "closeButton"))
        spy.wait(2000)
    }
}
}
