import QtQuick 2.15

// The per-range HSL sliders bound to an adjustment node's parameters
// "hsl_<range>_<component>"; edits ask the owner by parameter name.
PmHSLSilders {
    id: root
    property var node: null
    signal updateParam(string name, real value)

    values: {
        var out = {}
        if (!node)
            return out
        for (var r of ranges)
            for (var c of ["hue", "saturation", "lightness"]) {
                var v = node["hsl_" + r + "_" + c]
                if (v !== undefined)
                    out[r + "_" + c] = v
            }
        return out
    }
    onUpdateValue: updateParam("hsl_" + range + "_" + component, value)
}
