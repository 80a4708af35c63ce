import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The layer transform: offset, scale and rotation sliders and the two flips,
// on the selected layer's node (`node`).
Column {
    id: root
    property var node: null
    signal undoPoint(string param)
    width: TC.widthRightPan
    spacing: 8

    SliderPanel {
        groupName: "Transform"
        target: root.node
        params: [
            { name: "offsetX", title: "Horizontal", min: -1, max: 1 },
            { name: "offsetY", title: "Vertical", min: -1, max: 1 },
            { name: "scale", title: "Scale", min: 0.1, max: 4, defaultValue: 1 },
            { name: "rotation", title: "Rotation", min: -180, max: 180, step: 0.1 }
        ]
        onUndoPoint: root.undoPoint(param)
    }
    Row {
        spacing: 10
        Repeater {
            model: [ { name: "flipX", title: "Flip Horizontal" }, { name: "flipY", title: "Flip Vertical" } ]
            delegate: TToolButton {
                buttonWidth: 140
                text: modelData.title
                iconSource: "qrc:/Olvetta/icons/flip.png"
                checked: root.node && root.node[modelData.name] === true
                onClicked: {
                    if (root.node && root.node[modelData.name] !== undefined)
                        root.node[modelData.name] = !root.node[modelData.name]
                    root.undoPoint(modelData.name)
                }
            }
        }
    }
}
