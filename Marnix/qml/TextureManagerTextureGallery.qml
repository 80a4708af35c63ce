import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import "qrc:/TStyle/TStyleNova.js" as TC

// The textures of one category in the manager, with import (a file dialog;
// the owner copies the chosen files: importTextures) and removal.
Column {
    id: root
    property var textures: []
    property int currentIndex: -1
    signal importTextures(var urls)
    signal removeTexture(int index)

    width: 400
    spacing: 8

    ScrollView {
        width: root.width
        height: 260
        style: TScrollViewStyle {}
        Grid {
            columns: Math.max(1, Math.floor((root.width - 16) / 80))
            spacing: 8
            Repeater {
                model: root.textures
                TextureBrowserThumbnailDelegate {
                    name: modelData.name
                    source: modelData.source
                    selected: index === root.currentIndex
                    onClicked: root.currentIndex = index
                }
            }
        }
    }
    Row {
        spacing: 6
        TDialogButton {
            objectName: "import"
            accent: true
            text: "Import"
            onClicked: fileDialogLoader.active = true
        }
        TDialogButton {
            objectName: "remove"
            text: "Remove"
            enabled: root.currentIndex >= 0
            onClicked: root.removeTexture(root.currentIndex)
        }
    }
    Loader {
        id: fileDialogLoader
        active: false
        sourceComponent: FileDialog {
            title: "Import Textures"
            selectMultiple: true
            nameFilters: ["Images (*.jpg *.jpeg *.png *.tif *.tiff)"]
            Component.onCompleted: open()
            onAccepted: { root.importTextures(fileUrls); fileDialogLoader.active = false }
            onRejected: fileDialogLoader.active = false
        }
    }
}
