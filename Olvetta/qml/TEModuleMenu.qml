import QtQuick 2.12
import "parts"

// The File, Edit and Help menus of the effect module's workspace.
ModuleMenuBar {
    property bool canUndo: false
    property bool canRedo: false
    property bool hostMode: false
    menus: [
        { title: "File", items: [
            { name: "open", text: "Open..." },
            { name: "save", text: "Save" },
            { name: "saveAs", text: "Save As..." },
            { name: "apply", text: "Apply", enabled: hostMode },
            { name: "cancel", text: "Cancel", enabled: hostMode },
            { name: "quit", text: "Quit" } ] },
        { title: "Edit", items: [
            { name: "undo", text: "Undo", enabled: canUndo },
            { name: "redo", text: "Redo", enabled: canRedo },
            { name: "reset", text: "Reset All" } ] },
        { title: "Help", items: [
            { name: "tour", text: "Product Tour" },
            { name: "graphicsInfo", text: "Graphics Information" },
            { name: "about", text: "About" } ] }
    ]
}
