import QtQuick 2.12
import Marnix 1.0

// A PmSlider that owns the value it shows on an object of its panel: it writes
// the reported value (three decimals) to the object's property and forwards the
// undo point, as every owner of a value control does. Without an object it
// only shows its default.
PmSlider {
    id: slider
    property var target: null
    property string property: ""

    signal edited(string property, real value)
    signal undoRequested(string property)

    value: target && property !== "" && target[property] !== undefined ? target[property] : defaultValue
    onUpdateValue: {
        var v = Number(value.toFixed(3))
        if (target && property !== "")
            target[property] = v
        slider.edited(property, v)
    }
    onUndoPoint: slider.undoRequested(property)
}
