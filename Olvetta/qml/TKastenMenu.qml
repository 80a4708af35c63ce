import QtQuick 2.12
import "parts"

// The menus of the layer-editing module: files, layers and help.
ModuleMenuBar {
    property bool canUndo: false
    property bool canRedo: false
    property bool hasLayer: false
    menus: [
        { title: "File", items: [
            { name: "open", text: "Open..." },
            { name: "addImageLayer", text: "Add Image Layer..." },
            { name: "save", text: "Save" },
            { name: "saveAs", text: "Save As..." },
            { name: "quit", text: "Quit" } ] },
        { title: "Edit", items: [
            { name: "undo", text: "Undo", enabled: canUndo },
            { name: "redo", text: "Redo", enabled: canRedo } ] },
        { title: "Layer", items: [
            { name: "duplicateLayer", text: "Duplicate Layer", enabled: hasLayer },
            { name: "deleteLayer", text: "Delete Layer", enabled: hasLayer },
            { name: "transformLayer", text: "Transform", enabled: hasLayer } ] },
        { title: "Help", items: [
            { name: "preferences", text: "Preferences..." },
            { name: "about", text: "About" } ] }
    ]
}
