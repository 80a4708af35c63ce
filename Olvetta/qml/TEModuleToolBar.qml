import QtQuick 2.12
import "parts"

// The effect module's tool bar: open, save, undo, redo and, when a host
// application handed the image over, apply and cancel.
ActionToolBar {
    property bool canUndo: false
    property bool canRedo: false
    property bool hostMode: false
    actions: [
        { name: "open", icon: "open", caption: "Open" },
        { name: "save", icon: "save", caption: "Save" },
        { name: "undo", icon: "undo", caption: "Undo", enabled: canUndo },
        { name: "redo", icon: "redo", caption: "Redo", enabled: canRedo },
        { name: "apply", icon: "apply", caption: "Apply", enabled: hostMode },
        { name: "cancel", icon: "close", caption: "Cancel", enabled: hostMode }
    ]
}
