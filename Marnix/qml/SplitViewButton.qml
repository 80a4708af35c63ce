import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// Turns the before/after split view on and off.
TToolButtonIcon {
    iconSource: "qrc:/Marnix/icons/view_split.png"
    checkable: true
    tooltip: "Split View"
}
