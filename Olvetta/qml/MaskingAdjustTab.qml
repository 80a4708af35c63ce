import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Mask refinement: feather, expand, contrast and density of the whole mask.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    SliderPanel {
        groupName: "Refine"
        target: root.mask
        params: [
            { name: "maskFeather", title: "Feather", min: 0, max: 1 },
            { name: "maskExpand", title: "Expand", min: -1, max: 1 },
            { name: "maskContrast", title: "Contrast", min: -1, max: 1 },
            { name: "maskDensity", title: "Density", min: 0, max: 1, defaultValue: 1 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
