import QtQuick 2.12
import "parts"

// The single-tool module's tool bar.
ActionToolBar {
    property bool canUndo: false
    property bool canRedo: false
    actions: [
        { name: "undo", icon: "undo", caption: "Undo", enabled: canUndo },
        { name: "redo", icon: "redo", caption: "Redo", enabled: canRedo },
        { name: "zoomFit", icon: "zoom_fit", caption: "Fit" },
        { name: "apply", icon: "apply", caption: "Apply" },
        { name: "cancel", icon: "close", caption: "Cancel" }
    ]
}
