import QtQuick 2.15
import Marnix 1.0

// A slider row bound to one parameter of the effect. The slider only reports;
// this row writes the value (three decimals), restarts the workspace's wait
// timer so that quick moves show no busy window, asks for a preview, and
// records the undo step when the gesture ends.
PmSlider {
    id: root
    property var teffect: null
    property string paramKey: ""
    property var waitTimerRef: null
    // Write on every change of the value, not only on full steps. Because the
    // value follows the effect, an undo, a reset or a preset then writes the
    // (unchanged) value again and asks for one more preview.
    property bool writeOnEveryChange: false

    readonly property bool bound: teffect !== null && teffect !== undefined && paramKey !== ""
    property bool completed: false

    objectName: paramKey
    stepSize: 0.01
    value: bound ? teffect[paramKey] : 0
    defaultValue: bound ? Number(teffect.defaultValue(paramKey)) : 0

    function rounded(v) {
        return Number(Number(v).toFixed(3))
    }

    function write(v) {
        if (!bound)
            return
        teffect[paramKey] = rounded(v)
        if (waitTimerRef)
            waitTimerRef.restart()
        teffect.procPreview()
    }

    Component.onCompleted: completed = true

    onValueChanged: {
        if (writeOnEveryChange && completed)
            write(value)
    }
    onUpdateValue: {
        if (!writeOnEveryChange)
            write(value)
        else if (bound)
            // The new value comes back through the binding and is written
            // there (with its preview); a label click or a typed value
            // arrives here without the slider having moved.
            teffect[paramKey] = rounded(value)
    }
    onUndoPoint: {
        if (bound)
            teffect.setUndoPoint()
    }
}
