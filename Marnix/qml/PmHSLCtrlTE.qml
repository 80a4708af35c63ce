import QtQuick 2.15

// The HSL range editor bound to an adjustment node: values are read from the
// node's parameters "hsl_<range>_<component>"; edits ask the owner with the
// parameter's name (updateParam). Without a node every value reads 0.
PmHSLCtrl {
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
