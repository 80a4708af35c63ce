import QtQuick 2.15
import QtQuick.Window 2.15

// Keeps the control with the keyboard focus in view: when the focus moves to
// an item inside the scroll view's content, the view scrolls just far enough
// to show it whole, with `margin` pixels above it (where a slider's label
// sits) and below it.
Item {
    // A scroll view of QtQuick.Controls 1 (its flickableItem scrolls).
    property Item scrollView: null
    property real margin: 28

    readonly property Item focusItem: Window.activeFocusItem
    onFocusItemChanged: reveal(focusItem)

    function reveal(item) {
        var flick = scrollView ? scrollView.flickableItem : null
        if (!item || !flick)
            return
        var content = flick.contentItem
        var inside = false
        for (var p = item.parent; p && !inside; p = p.parent)
            inside = p === content
        if (!inside)
            return
        var top = item.mapToItem(content, 0, 0).y - margin
        var bottom = top + item.height + 2 * margin
        var y = flick.contentY
        if (top < y)
            y = top
        else if (bottom > y + flick.height)
            y = bottom - flick.height
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }
}
