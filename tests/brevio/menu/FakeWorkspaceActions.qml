import QtQuick 2.15
import QtQuick.Controls 1.4

// The workspace's actions as the menu takes them: texts and shortcuts as the
// workspace gives them, enabled states the tests set.
QtObject {
    id: actions
    property bool imageOpen: false
    property Action actionOpen: Action { text: "Open Image..."; shortcut: "Ctrl+O" }
    property Action actionSave: Action { text: "Save photo.jpg"; shortcut: "Ctrl+S"; enabled: actions.imageOpen }
    property Action actionSaveAs: Action { text: "Save As..."; shortcut: "Ctrl+Shift+S"; enabled: actions.imageOpen }
    property Action actionCloseImage: Action { text: "Close Image"; enabled: actions.imageOpen }
    property Action actionExit: Action { text: "Exit"; shortcut: StandardKey.Quit }
    property Action actionUndo: Action { text: "Undo"; shortcut: StandardKey.Undo; enabled: actions.imageOpen }
    property Action actionRedo: Action { text: "Redo"; shortcut: StandardKey.Redo; enabled: false }
}
