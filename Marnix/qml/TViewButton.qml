import QtQuick 2.15

// One view-mode button (original, processed, split or side by side).
TToolButtonIcon {
    property string viewMode: "processed"
    checkable: true
    showChecked: true
}
