import QtQuick 2.12
import "parts"

// The standard parameter panel of a node: one slider per entry of `params`
// ({ name, title, min, max, step, defaultValue }), each writing the node's
// property of that name.
TENodeGUIBase {
    id: root
    property var params: []
    signal undoPoint(string param)

    onResetClicked: {
        if (!node)
            return
        for (var i = 0; i < params.length; ++i)
            node[params[i].name] = params[i].defaultValue !== undefined ? params[i].defaultValue : 0
        undoPoint("")
    }

    Repeater {
        model: root.params
        delegate: BoundSlider {
            target: root.node
            property: modelData.name
            text: modelData.title !== undefined ? modelData.title : modelData.name
            minimumValue: modelData.min !== undefined ? modelData.min : -1
            maximumValue: modelData.max !== undefined ? modelData.max : 1
            stepSize: modelData.step !== undefined ? modelData.step : 0.01
            defaultValue: modelData.defaultValue !== undefined ? modelData.defaultValue : 0
            onUndoRequested: root.undoPoint(property)
        }
    }
}
