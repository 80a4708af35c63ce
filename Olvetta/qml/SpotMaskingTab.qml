import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Spot selection: size, aspect, rotation and transition of the elliptic spot.
Column {
    id: root
    property var mask: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8
    SliderPanel {
        groupName: "Spot"
        target: root.mask
        params: [
            { name: "spotSize", title: "Size", min: 0, max: 1, defaultValue: 0.25 },
            { name: "spotAspect", title: "Aspect", min: 0.1, max: 10, defaultValue: 1 },
            { name: "spotRotation", title: "Rotation", min: -180, max: 180, step: 0.1 },
            { name: "spotTransition", title: "Transition", min: 0, max: 1, defaultValue: 0.5 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
}
