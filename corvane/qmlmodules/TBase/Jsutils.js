.pragma library

// The extension of a URL or path, without its dot; "" when the name has none.
// A URL's query and fragment are not part of the name (a plain path keeps
// every character: "#" is a legal file-name character).
function getFileExt(url) {
    var text = String(url);
    var isUrl = /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) && !/^[A-Za-z]:[\\\/]/.test(text);
    if (isUrl) {
        var cut = text.search(/[?#]/);
        if (cut >= 0)
            text = text.substring(0, cut);
    }
    var name = text.substring(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
    var dot = name.lastIndexOf(".");
    return dot > 0 ? name.substring(dot + 1) : "";
}
