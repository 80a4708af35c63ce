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
    }
}
