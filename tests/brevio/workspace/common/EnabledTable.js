.pragma library

// The workspace actions' enabled state by editor mode, open image, busy state
// ("busy" shows the busy window; "waiting" is busy while the wait timer still
// holds the window back) and unsaved changes. Columns: Apply, Cancel, Open,
// Save, Save As, Exit, Close Image, Add preset, Add collection, Delete preset.
var columns = ["Apply", "Cancel", "Open", "Save", "Save As", "Exit", "Close Image", "Add preset",
               "Add collection", "Delete preset"]

// mode: 0 stand-alone, 1 plug-in, 2 external editor.
var rows = [
    // mode, image, busy,     changed, expected
    [0, false, "idle",    false, [0, 1, 1, 0, 0, 1, 0, 0, 0, 0]],
    [0, true,  "idle",    false, [0, 1, 1, 0, 1, 1, 1, 1, 1, 1]],
    [0, true,  "idle",    true,  [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]],
    [0, true,  "busy",    true,  [1, 1, 0, 0, 0, 1, 0, 0, 0, 0]],
    [0, true,  "waiting", true,  [1, 1, 1, 0, 0, 1, 0, 0, 0, 0]],
    [0, false, "busy",    false, [0, 1, 0, 0, 0, 1, 0, 0, 0, 0]],
    [1, true,  "idle",    false, [1, 1, 1, 0, 1, 0, 1, 1, 1, 1]],
    [1, true,  "idle",    true,  [1, 1, 1, 0, 1, 0, 1, 1, 1, 1]],
    [1, true,  "busy",    true,  [1, 1, 0, 0, 0, 0, 0, 0, 0, 0]],
    [1, true,  "waiting", true,  [1, 1, 1, 0, 0, 0, 0, 0, 0, 0]],
    [2, true,  "idle",    false, [0, 1, 1, 0, 1, 0, 1, 1, 1, 1]],
    [2, true,  "idle",    true,  [1, 1, 1, 1, 1, 0, 1, 1, 1, 1]],
    [2, true,  "busy",    true,  [1, 1, 0, 0, 0, 0, 0, 0, 0, 0]],
    [2, true,  "waiting", true,  [1, 1, 1, 0, 0, 0, 0, 0, 0, 0]]
]

function rowsFor(mode, imageOpen) {
    return rows.filter(function(r) { return r[0] === mode && r[1] === imageOpen })
}
