import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Lens corrections of a photo project: the camera and lens it was matched to,
// automatic profile correction on or off, and the manual distortion,
// chromatic-aberration, vignetting and perspective amounts, all on the
// project's effect.
Column {
    id: root
    property var effect: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8

    function firstOf(list) { return list && list.length > 0 ? list[0] : "unknown" }

    SectionTitle { text: "Lens Corrections" }
    PanelText { width: parent.width; text: "Camera: " + root.firstOf(root.effect ? root.effect.cameraList : null) }
    PanelText { width: parent.width; text: "Lens: " + root.firstOf(root.effect ? root.effect.lensList : null) }
    PmToggleButtonStd {
        objectName: "autoCorrectionSwitch"
        labelText: "Profile Correction"
        showSideLabel: true
        leftText: "On"
        rightText: "Off"
        value: root.effect && root.effect.autoCorrection ? 0 : 1
        onUpdateValue: {
            if (root.effect)
                root.effect.autoCorrection = (value === 0)
        }
        onUndoPoint: root.undoPoint("autoCorrection")
    }
    SliderPanel {
        groupName: "Manual"
        target: root.effect
        params: [
            { name: "distortion", title: "Distortion" },
            { name: "caR", title: "Red/Cyan Fringe" },
            { name: "caB", title: "Blue/Yellow Fringe" },
            { name: "vignettingA", title: "Vignetting" },
            { name: "vignettingM", title: "Vignetting Midpoint" },
            { name: "pvertical", title: "Vertical Perspective" },
            { name: "phorizontal", title: "Horizontal Perspective" }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
