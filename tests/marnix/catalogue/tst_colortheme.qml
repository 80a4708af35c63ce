import QtQuick 2.15
import QtTest 1.2
import Marnix 1.0

// PmColorTheme shows its colour through TColorComponents: its sliders sit at
// the components' values and an edit asks for the colour with that one
// component changed.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        name: "PmColorTheme"
        when: windowShown

        Component {
            id: themeComponent
            PmColorTheme { width: 380; labelText: "Highlights" }
        }
        SignalSpy { id: updateSpy; signalName: "updateValue" }
        SignalSpy { id: undoSpy; signalName: "undoPoint" }

        function test_followsTheComponents_data() {
            return [
                { tag: "blue-grey", color: "#336699" },
                { tag: "orange", color: "#ff8000" },
                { tag: "grey", color: "#808080" },
            ]
        }

        function test_followsTheComponents(data) {
            var theme = createTemporaryObject(themeComponent, stage, { value: data.color })
            var components = theme.components
            compare(String(components.color), data.color)
            for (var name of ["hue", "saturation", "value"])
                // The sliders step by 0.01.
                fuzzyCompare(findChild(theme, "slider_" + name).value, components[name], 0.005)
            compare(findChild(theme, "hex").text, data.color.substr(1).toUpperCase())
            theme.value = "#20c040"
            compare(String(components.color), "#20c040")
            fuzzyCompare(findChild(theme, "slider_saturation").value, components.saturation, 0.005)
        }

        function test_editAsksForTheChangedColour() {
            var theme = createTemporaryObject(themeComponent, stage, { value: "#336699" })
            updateSpy.clear()
            undoSpy.clear()
            updateSpy.target = theme
            undoSpy.target = theme
            var components = theme.components
            var slider = findChild(theme, "slider_value")
            var label = findChild(slider, "label")
            // The brightness label restores its default (0): black with the same hue.
            mouseClick(label)
            compare(updateSpy.count, 1)
            var asked = updateSpy.signalArguments[0][0]
            verify(Qt.colorEqual(asked, components.hsva(components.hue, components.saturation, 0, components.alpha)))
            compare(undoSpy.count, 1)
            // The colour itself is the owner's to change.
            compare(String(components.color), "#336699")
            // The hexadecimal field asks for what was typed.
            var hex = findChild(theme, "hex")
            hex.forceActiveFocus()
            hex.selectAll()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_C)
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_2)
            keyClick(Qt.Key_3)
            keyClick(Qt.Key_Return)
            compare(updateSpy.count, 2)
            verify(Qt.colorEqual(updateSpy.signalArguments[1][0], "#abc123"))
            grabImage(theme).save(testShell.artifactPath("PmColorTheme"))
        }
    }
}
