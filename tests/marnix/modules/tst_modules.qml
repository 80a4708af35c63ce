import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0
import Olvetta 1.0

// Every type the two modules hold is created once; each new type joins the table.
TestCase {
    id: testCase
    name: "Modules"
    width: 64
    height: 64
    when: windowShown

    function test_create_data() {
        return [
            { tag: "TGLImageView", module: "Marnix", property: "imageScale" },
            { tag: "TSMatView", module: "Marnix", property: "tsmat" },
            { tag: "THistogram", module: "Marnix", property: "type" },
            { tag: "VmCursorShapeArea", module: "Marnix", property: "maxBrushSize" },
            { tag: "TPopupMenu", module: "Marnix", property: "selections" },
            { tag: "TMaskDraw", module: "Marnix", property: "radius" },
            { tag: "TColorComponents", module: "Marnix", property: "fullName" },
        ]
    }

    function test_create(data) {
        var object = Qt.createQmlObject("import " + data.module + " 1.0; " + data.tag + " {}", testCase, data.tag)
        verify(object !== null)
        verify(data.property in object)
        object.destroy()
    }

    function test_startValues() {
        var view = Qt.createQmlObject("import Marnix 1.0; TGLImageView {}", testCase)
        compare(view.imageScale, 1.0)
        verify(view.uid > 0)
        compare(view.width, 0)
        var second = Qt.createQmlObject("import Marnix 1.0; TGLImageView {}", testCase)
        verify(second.uid !== view.uid)
        var thumb = Qt.createQmlObject("import Marnix 1.0; TSMatView {}", testCase)
        compare(thumb.brightness, 0.0)
        compare(thumb.contrast, 1.0)
        view.destroy()
        second.destroy()
        thumb.destroy()

        var histogram = Qt.createQmlObject("import Marnix 1.0; THistogram {}", testCase)
        compare(histogram.type, THistogram.RGB)
        compare(histogram.brightness, 1.0)
        compare(histogram.width, 256)
        compare(histogram.height, 171)
        histogram.type = THistogram.NONE
        compare(histogram.type, 4)
        var stroke = Qt.createQmlObject("import Marnix 1.0; TMaskDraw {}", testCase)
        fuzzyCompare(stroke.radius, 0.1, 1e-6)
        compare(stroke.softness, 0.0)
        var area = Qt.createQmlObject("import Marnix 1.0; VmCursorShapeArea {}", testCase)
        compare(area.maxBrushSize, 2000)
        var menu = Qt.createQmlObject("import Marnix 1.0; TPopupMenu {}", testCase)
        compare(menu.checkedIndex, -1)
        compare(menu.checkedItem, "")
        compare(menu.selections.length, 0)
        var colour = Qt.createQmlObject("import Marnix 1.0; TColorComponents {}", testCase)
        colour.color = "#336699"
        compare(colour.fullName, "#336699")
        colour.alpha = 0
        compare(colour.fullName, "#00336699")
        for (var o of [histogram, stroke, area, menu, colour])
            o.destroy()
    }
}
