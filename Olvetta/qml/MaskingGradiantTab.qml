import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Gradient selection: linear or radial, and the width of the transition.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    PmToggleButtonStd {
        labelText: "Gradient"
        leftText: "Linear"
        rightText: "Radial"
        sliderWidth: 160
        sliderHeight: 24
        value: root.mask && root.mask.gradientType !== undefined ? root.mask.gradientType : 0
        onUpdateValue: if (root.mask && root.mask.gradientType !== undefined) root.mask.gradientType = value
        onUndoPoint: root.undoPoint("gradientType")
    }
    SliderPanel {
        groupName: "Transition"
        target: root.mask
        params: [ { name: "gradientTransition", title: "Transition", min: 0, max: 1, defaultValue: 0.5 } ]
        onUndoPoint: root.undoPoint(param)
    }
}
