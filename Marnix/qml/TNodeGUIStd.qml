import QtQuick 2.15

// The standard panel of an adjustment node: one slider per entry of paramList
// ({name, label, min, max, step, defaultValue}), showing the node's parameter
// of that name. Edits ask the owner (updateParam(name, value)); reset asks for
// every default.
TNodeGUIBase {
    id: root
    property var paramList: []
    signal updateParam(string name, real value)
    signal undoPoint()

    function paramValue(p) {
        if (node && node[p.name] !== undefined)
            return node[p.name]
        return p.defaultValue !== undefined ? p.defaultValue : 0
    }

    onResetClicked: {
        for (var i = 0; i < paramList.length; ++i)
            updateParam(paramList[i].name, paramList[i].defaultValue !== undefined ? paramList[i].defaultValue : 0)
        undoPoint()
    }

    Repeater {
        model: root.paramList
        PmSlider {
            objectName: "param_" + modelData.name
            x: 12
            width: root.width - 24
            text: modelData.label !== undefined ? modelData.label : modelData.name
            minimumValue: modelData.min !== undefined ? modelData.min : -1
            maximumValue: modelData.max !== undefined ? modelData.max : 1
            stepSize: modelData.step !== undefined ? modelData.step : 0.01
            defaultValue: modelData.defaultValue !== undefined ? modelData.defaultValue : 0
            value: root.paramValue(modelData)
            onUpdateValue: root.updateParam(modelData.name, value)
            onUndoPoint: root.undoPoint()
        }
    }
}
