.pragma library

// Web addresses the components open: the maker's web site (About dialog link)
// and the six places offered on the product tour's seventh slide (community
// forum, social-media page, help centre, blog, webinars, video channel).
// An empty address opens nothing; a build for a release fills them in here.
var makerSite = "";
var tourLinks = ["", "", "", "", "", ""];

// Opens an address with the system's handler; nothing happens for an empty one.
function open(address) {
    if (address === undefined || address === null || String(address) === "")
        return false;
    return Qt.openUrlExternally(address);
}
