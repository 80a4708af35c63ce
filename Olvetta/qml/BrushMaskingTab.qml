import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Brush selection: paint or erase, brush size, softness and flow.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    PmToggleButtonStd {
        labelText: "Brush"
        leftText: "Paint"
        rightText: "Erase"
        sliderWidth: 160
        sliderHeight: 24
        value: root.mask && root.mask.brushErase ? 1 : 0
        onUpdateValue: if (root.mask && root.mask.brushErase !== undefined) root.mask.brushErase = (value === 1)
        onUndoPoint: root.undoPoint("brushErase")
    }
    SliderPanel {
        groupName: "Brush"
        target: root.mask
        params: [
            { name: "brushSize", title: "Size", min: 1, max: 500, step: 1, defaultValue: 50 },
            { name: "brushSoftness", title: "Softness", min: 0, max: 1, defaultValue: 0.5 },
            { name: "brushFlow", title: "Flow", min: 0, max: 1, defaultValue: 1 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
