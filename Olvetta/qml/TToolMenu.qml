import QtQuick 2.12
import "parts"

// The menus of a single-tool module.
ModuleMenuBar {
    property bool canUndo: false
    property bool canRedo: false
    menus: [
        { title: "File", items: [
            { name: "open", text: "Open..." },
            { name: "save", text: "Save" },
            { name: "apply", text: "Apply" },
            { name: "cancel", text: "Cancel" } ] },
        { title: "Edit", items: [
            { name: "undo", text: "Undo", enabled: canUndo },
            { name: "redo", text: "Redo", enabled: canRedo } ] },
        { title: "Help", items: [ { name: "about", text: "About" } ] }
    ]
}
