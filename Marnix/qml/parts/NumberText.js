.pragma library

// Numbers as the user reads and types them: in the locale of the program
// (Qt.locale(), the system's unless a default is set), whose digits, decimal
// separator and minus sign a box shows. Both separators are read when typed,
// a comma as a point: "0,5" and "0.5" are one half whatever the locale; so
// are the locale's own digits, separator and minus sign ("۰٫۵" in Persian).
// Group separators are not read: a number box holds a slider's range, where
// "1.000" means 1.

// The locale's characters that differ from JavaScript's own: its ten digits
// from its zero, its decimal separator, its minus sign (each one character).
function localeChars() {
    var locale = Qt.locale()
    var one = function(text) { return String(text).length === 1 ? String(text) : "" }
    return { zero: one(locale.zeroDigit) || "0", point: one(locale.decimalPoint) || ".",
             minus: one(locale.negativeSign) || "-" }
}

// A character class of ASCII ones and the locale's own that are not among
// them.
function charClass(ascii, own) {
    var chars = ascii
    for (var i = 0; i < own.length; ++i)
        if (chars.indexOf(own[i]) < 0 && "\\]^-".indexOf(own[i]) < 0)
            chars += own[i]
    return "[" + chars + "]"
}

// The characters a number box lets through while the user types.
var typing = (function() {
    var c = localeChars()
    var zero = c.zero.charCodeAt(0)
    var digits = "[0-9" + (zero !== 48 ? c.zero + "-" + String.fromCharCode(zero + 9) : "") + "]"
    return new RegExp(charClass("-+\u2212", c.minus) + "?" + digits + "*(" + charClass(".,", c.point) + digits + "*)?")
})()

// A typed or shown number in JavaScript's own characters: ASCII digits, a
// point for either separator or the locale's, "-" for any minus sign.
function plain(text) {
    var c = localeChars()
    var zero = c.zero.charCodeAt(0)
    var t = String(text).trim()
    var out = ""
    for (var i = 0; i < t.length; ++i) {
        var ch = t[i]
        var code = t.charCodeAt(i)
        if (code >= zero && code <= zero + 9)
            out += String.fromCharCode(48 + code - zero)
        else if (ch === c.point || ch === ",")
            out += "."
        else if (ch === c.minus || ch === "\u2212")
            out += "-"
        else
            out += ch
    }
    return out
}

// The number a text holds, NaN for anything else (empty, a lone sign or
// separator, two separators, letters).
function parse(text) {
    var t = plain(text)
    if (!/^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$/.test(t))
        return NaN
    return Number(t)
}

// A value as the user reads it, with the given number of decimals (none for
// whole numbers), in the locale's digits, decimal separator and minus sign,
// without groups.
function format(value, decimals) {
    var n = Number(value)
    if (!isFinite(n))
        return ""
    var text = n.toFixed(decimals > 0 ? decimals : 0)
    // -0.00 reads as 0.00.
    if (Number(text) === 0)
        text = text.replace("-", "")
    var c = localeChars()
    var zero = c.zero.charCodeAt(0)
    var out = ""
    for (var i = 0; i < text.length; ++i) {
        var code = text.charCodeAt(i)
        if (code >= 48 && code <= 57)
            out += String.fromCharCode(zero + code - 48)
        else if (text[i] === ".")
            out += c.point
        else if (text[i] === "-")
            out += c.minus
        else
            out += text[i]
    }
    return out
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
