import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Luminosity selection: the brightness range selected and its soft edges.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    SliderPanel {
        groupName: "Luminosity Range"
        target: root.mask
        params: [
            { name: "lumLow", title: "Low", min: 0, max: 1, defaultValue: 0 },
            { name: "lumHigh", title: "High", min: 0, max: 1, defaultValue: 1 },
            { name: "lumFeather", title: "Softness", min: 0, max: 1, defaultValue: 0.1 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
