import QtQuick 2.12
import QtQuick.Controls 1.4
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The mask panel of a layer: reset, hide, reveal, invert and add commands over
// the selection tabs (brush, colour, luminosity, gradient, spot) and the
// refinement tab.
Column {
    id: root
    property var mask: null
    property bool maskShown: false
    signal command(string name)
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 6

    ActionToolBar {
        width: parent.width
        actions: [
            { name: "reset", icon: "reset", caption: "Reset" },
            { name: "hide", icon: "minus", caption: "Hide" },
            { name: "reveal", icon: "plus", caption: "Reveal" },
            { name: "invert", icon: "invert", caption: "Invert" },
            { name: "add", icon: "layers", caption: "Add" },
            { name: "show", icon: "eye", caption: root.maskShown ? "Hide Mask" : "Show Mask" }
        ]
        onTriggered: root.command(name)
    }
    TabView {
        objectName: "maskTabs"
        width: parent.width
        height: 360
        style: TEMaskingTabStyle {}
        Tab { title: "Brush"; BrushMaskingTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
        Tab { title: "Color"; HueMaskingTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
        Tab { title: "Luminosity"; LuminosityMaskingTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
        Tab { title: "Gradient"; MaskingGradiantTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
        Tab { title: "Spot"; SpotMaskingTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
        Tab { title: "Refine"; MaskingAdjustTab { mask: root.mask; onUndoPoint: root.undoPoint(param) } }
    }
}
