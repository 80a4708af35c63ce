import QtQuick 2.15
import QtQuick.Controls 1.4
import Marnix 1.0

// A layer's blending mode: a drop-down button whose list is a TPopupMenu of
// the 28 modes in the blender's order; a choice asks for the mode's index
// (updateValue) and an undo point.
Button {
    id: root
    property int value: 0
    readonly property var modeNames: ["Normal", "Dissolve", "Darken", "Multiply", "Color Burn", "Linear Burn",
        "Darker Color", "Lighten", "Screen", "Color Dodge", "Linear Dodge", "Lighter Color", "Overlay",
        "Soft Light", "Hard Light", "Vivid Light", "Linear Light", "Pin Light", "Hard Mix", "Difference",
        "Exclusion", "Hue", "Saturation", "Color", "Luminosity", "Subtract", "Divide", "Inverse Screen"]
    readonly property alias menu: modeMenu
    signal updateValue(int value)
    signal undoPoint()

    width: 150
    height: 26
    text: value >= 0 && value < modeNames.length ? modeNames[value] : ""
    style: PmComboBoxButtonStyle {}
    onClicked: modeMenu.popup()

    TPopupMenu {
        id: modeMenu
        selections: root.modeNames
        checkedIndex: root.value
        onAccepted: {
            if (index >= 0 && index !== root.value) {
                root.updateValue(index)
                root.undoPoint()
            }
        }
    }
}
