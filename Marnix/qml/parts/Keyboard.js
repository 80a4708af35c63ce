.pragma library

// Space presses the control that has the keyboard focus, but a window shortcut
// on Space (the menu's "Show Original Image") would take the key first: a
// control that uses Space claims it in its shortcut-override handler with
//     Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
function claimsSpace(event) {
    return event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier
}
