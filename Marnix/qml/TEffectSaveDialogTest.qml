import QtQuick 2.15

// The first form of the preset save dialog: a name and a category only.
TEffectSaveDialog {
    title: "Save Preset (test)"
    showDescription: false
    showSubCategory: false
}
