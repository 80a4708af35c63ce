import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Colour selection: the hue picked, the width of the range around it and its
// soft edge.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    SliderPanel {
        groupName: "Color Range"
        target: root.mask
        params: [
            { name: "hueCenter", title: "Hue", min: 0, max: 1 },
            { name: "hueRange", title: "Range", min: 0, max: 1, defaultValue: 0.1 },
            { name: "hueFeather", title: "Softness", min: 0, max: 1, defaultValue: 0.1 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
