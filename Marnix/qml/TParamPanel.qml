import QtQuick 2.15

// A collapsible section of parameters that keeps its own open state (the
// header click opens and closes it) unless the owner binds expanded.
PmCollapsibleGroup {
    id: root
    property bool expanded: true
    groupExpanded: expanded
    onHeaderClicked: expanded = expanded ? false : true
}
