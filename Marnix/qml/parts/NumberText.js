.pragma library

// Numbers as the user reads and types them: in the locale of the program
// (Qt.locale(), the system's unless a default is set), whose decimal
// separator a box shows. Both separators are read when typed, a comma as a
// point: "0,5" and "0.5" are one half whatever the locale. Group separators
// are not read: a number box holds a slider's range, where "1.000" means 1.

// The characters a number box lets through while the user types.
var typing = /[-+\u2212]?[0-9]*([.,][0-9]*)?/

// The number a text holds, NaN for anything else (empty, a lone sign or
// separator, two separators, letters).
function parse(text) {
    var t = String(text).trim().replace("\u2212", "-").replace(",", ".")
    if (!/^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$/.test(t))
        return NaN
    return Number(t)
}

// A value as the user reads it, with the given number of decimals (none for
// whole numbers), with the locale's decimal separator and without groups.
function format(value, decimals) {
    var n = Number(value)
    if (!isFinite(n))
        return ""
    var text = n.toFixed(decimals > 0 ? decimals : 0)
    // -0.00 reads as 0.00.
    if (Number(text) === 0)
        text = text.replace("-", "")
    return text.replace(".", Qt.locale().decimalPoint)
}

// A number text written by the program (JavaScript's own form, a point)
// shown in the locale, with as many decimals as it has.
function shown(text) {
    var t = String(text).trim()
    if (t === "" || !isFinite(Number(t)))
        return ""
    var point = t.indexOf(".")
    return format(t, point < 0 ? 0 : t.length - point - 1)
}
