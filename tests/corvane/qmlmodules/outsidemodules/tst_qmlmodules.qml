import QtQuick 2.15
import QtTest 1.2
import TBase 1.0
import TStyle 1.0
import TEImageIO 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "qrc:/TBase/Jsutils.js" as JsUtils

// The three outside modules as the interface imports them.
TestCase {
    id: testCase
    name: "OutsideModules"
    width: 64
    height: 64
    when: windowShown

    property TEffect heldEffect: null

    function test_createEveryType_data() {
        return [
            { tag: "TEffectList", module: "TBase", property: "currentIndex" },
            { tag: "TImpServer", module: "TBase", property: "isReady" },
            { tag: "TImageImport", module: "TEImageIO", property: "srcUrl" },
            { tag: "TImageExport", module: "TEImageIO", property: "destUrl" },
        ]
    }

    function test_createEveryType(data) {
        var object = Qt.createQmlObject("import " + data.module + " 1.0; " + data.tag + " {}", testCase, data.tag)
        verify(object !== null)
        verify(data.property in object)
        object.destroy()
    }

    function test_listAndEffectProperty() {
        var list = Qt.createQmlObject("import TBase 1.0; TEffectList {}", testCase)
        compare(list.rowCount(), 0)
        compare(list.currentIndex, -1)
        compare(list.thumbnailSize, Qt.size(300, 260))
        // No row yet: the list's own project is current, rows out of range are null.
        verify(list.teffectPtr.ptr !== null)
        compare(list.teffectPtr.ptr.className, "TEffectProject")
        compare(list.getTEffectPtr(0).ptr, null)
        heldEffect = list.teffectPtr.ptr
        compare(heldEffect.className, "TEffectProject")
        compare(heldEffect.cropScale, 1)
        list.newTEffect(Qt.size(40, 30), Qt.rgba(0, 0, 0, 0))
        compare(list.rowCount(), 1)
        compare(list.currentIndex, 0)
        verify(list.getTEffectPtr(0).ptr === list.teffectPtr.ptr)
        compare(list.getTEffectPtr(0).ptr.input.size, Qt.size(40, 30))
        heldEffect = null
        list.destroy()
    }

    function test_importAndExportDefaults() {
        var importer = Qt.createQmlObject("import TEImageIO 1.0; TImageImport { rawAutoBrightness: 0.26 }", testCase)
        fuzzyCompare(importer.rawAutoBrightness, 0.26, 1e-6)
        verify(importer.output.isEmpty())
        var exporter = Qt.createQmlObject("import TEImageIO 1.0; TImageExport {}", testCase)
        compare(exporter.imageDpi, "300")
        compare(exporter.saveToLR, false)
        compare(exporter.saveAs, false)
        importer.destroy()
        exporter.destroy()
    }

    function test_utils() {
        var guid = TUtils.jsonGuid()
        verify(guid.length >= 32)
        verify(guid !== TUtils.jsonGuid())
        compare(TUtils.isMacOS(), false)
        verify(TUtils.tsmat().isEmpty())
        TUtils.processEvents()
        compare(TUtils.urlToLocalFilePath(TUtils.localFilePathToUrl("/tmp/a b/é.jpg")), "/tmp/a b/é.jpg")
        compare(TUtils.getFileExtension("/tmp/x.y/photo.TIFF"), "TIFF")
        var preset = { "className": "TEffectProject", "version": 100, "cropAspectRatioIndex": 2 }
        compare(TUtils.stringToPreset(TUtils.presetToString(preset)).cropAspectRatioIndex, 2)
    }

    function test_jsutils_data() {
        return [
            { tag: "file url", url: "file:///tmp/a%20b/photo.NEF", ext: "NEF" },
            { tag: "query", url: "file:///tmp/photo.jpg?x=1.png", ext: "jpg" },
            { tag: "plain path", url: "/tmp/dir.d/photo.tiff", ext: "tiff" },
            { tag: "no extension", url: "file:///tmp/dir.d/photo", ext: "" },
            { tag: "hidden file", url: "/tmp/.profile", ext: "" },
        ]
    }

    function test_jsutils(data) {
        compare(JsUtils.getFileExt(data.url), data.ext)
    }

    function test_fonts() {
        var loaders = [TFonts.fontProximaNovaRegularLoader, TFonts.fontProximaNovaSemiboldLoader]
        for (var i = 0; i < loaders.length; ++i) {
            tryCompare(loaders[i], "status", FontLoader.Ready)
            verify(loaders[i].name.length > 0)
            var label = Qt.createQmlObject("import QtQuick 2.15; Text { text: \"Velmora\" }", testCase)
            label.font.family = loaders[i].name
            compare(label.font.family, loaders[i].name)
            verify(label.contentWidth > 0)
            label.destroy()
        }
    }

    function test_icons_data() {
        return ["arrow_down", "combobox_arrow", "controls", "ddlb_arrow", "information", "warning", "question",
                "error", "spinner"].map(function (n) { return { tag: n, name: n } })
    }

    function test_icons(data) {
        var image = Qt.createQmlObject("import QtQuick 2.15; Image { source: \"qrc:/TStyle/icons/" + data.name
                                       + ".png\" }", testCase)
        tryCompare(image, "status", Image.Ready)
        verify(image.sourceSize.width > 0 && image.sourceSize.height > 0)
        image.destroy()
    }

    // Every constant the interface's QML reads from the style script.
    function test_styleConstants_data() {
        var names = ["colorWorkspaceBG", "widthRightPan", "maxRecentFiles", "velmoraBlue", "globalRadius",
                     "colorPanelTop", "colorButtonContentRGBA", "colorDivider", "colorSubText",
                     "toolBarHeight", "toolBarBGColor", "stdBtnWidth", "stdBtnHeight", "stdBtnIconSize",
                     "stdBtnGray", "stdBtnGrayGradientLow", "stdBtnGrayDownColor", "stdBtnLabelColor",
                     "icoBtnWidth", "icoBtnHeight", "icoBtnIconSize", "icoBtnCheckedColor", "icoBtnCheckedBorder",
                     "icoBtnLabelColor", "pmSliderHeight", "sliderGrooveColor", "sliderHandleColor",
                     "sliderHandleBorderColor", "pmToggleSelectedColor", "scrollBarBGColor", "scrollBarHandleColor",
                     "scrollBarHandleHoverColor", "ddlbBGColor", "ddlbBorderColor", "ddlbLabelColor",
                     "ddlbDisabledLabelColor", "collGrpHeaderHeight", "spinnerImage", "spinnerRotationSpeed",
                     "spinnerBGColor", "spinnerBGRadius", "spinnerBGOpacity"]
        return names.map(function (n) { return { tag: n, name: n } })
    }

    function test_styleConstants(data) {
        var value = TC[data.name]
        verify(value !== undefined, data.name)
        if (typeof value === "string" && value.charAt(0) === "#") {
            var probe = Qt.createQmlObject("import QtQuick 2.15; Rectangle {}", testCase)
            probe.color = value
            compare(probe.color.toString().toLowerCase(), value.toLowerCase())
            probe.destroy()
        } else if (typeof value === "number") {
            verify(value > 0)
        }
    }

    function test_styleValues() {
        compare(TC.maxRecentFiles, 10)
        verify(TC.widthRightPan >= 200)
        var spinner = Qt.createQmlObject("import QtQuick 2.15; Image { source: \"" + TC.spinnerImage + "\" }",
                                         testCase)
        tryCompare(spinner, "status", Image.Ready)
        spinner.destroy()
    }
}
