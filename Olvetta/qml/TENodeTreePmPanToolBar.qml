import QtQuick 2.12
import "parts"

// The commands of the adjustment stack: add, duplicate, move up and down,
// reset and delete the selected node.
ActionToolBar {
    property bool hasSelection: false
    property bool canMoveUp: false
    property bool canMoveDown: false
    actions: [
        { name: "add", icon: "plus" },
        { name: "duplicate", icon: "copy", enabled: hasSelection },
        { name: "moveUp", icon: "arrow_left", enabled: canMoveUp },
        { name: "moveDown", icon: "arrow_right", enabled: canMoveDown },
        { name: "reset", icon: "reset", enabled: hasSelection },
        { name: "delete", icon: "trash", enabled: hasSelection }
    ]
}
