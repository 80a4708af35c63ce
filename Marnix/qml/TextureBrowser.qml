import QtQuick 2.15
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The texture picker: a category list above a grid of the category's
// textures ({name, source, category}), with flip, invert and free-transform
// tools. Choices and tool changes are asked for (textureChosen,
// updateFlip, updateInvert, transformClicked).
Column {
    id: root
    property var textures: []
    property var categories: []
    property string category: categories && categories.length > 0 ? categories[0] : ""
    property url selectedSource: ""
    property bool flipH: false
    property bool flipV: false
    property bool inverted: false
    readonly property var shownTextures: {
        var out = []
        for (var i = 0; textures && i < textures.length; ++i)
            if (category === "" || textures[i].category === category)
                out.push(textures[i])
        return out
    }
    signal textureChosen(url source)
    signal updateFlip(bool horizontal, bool vertical)
    signal updateInvert(bool inverted)
    signal transformClicked()

    width: parent ? parent.width : 300
    spacing: 6

    PmCombobox {
        objectName: "categories"
        width: root.width
        model: root.categories ? root.categories.length : 0
        currentIndex: root.categories ? root.categories.indexOf(root.category) : -1
        getFileNameRef: function(index) { return root.categories && index >= 0 ? root.categories[index] : "" }
        onCurrentIndexChanged: if (currentIndex >= 0 && root.categories) root.category = root.categories[currentIndex]
    }
    Grid {
        objectName: "grid"
        columns: Math.max(1, Math.floor(root.width / 80))
        spacing: 8
        Repeater {
            model: root.shownTextures
            TextureBrowserThumbnailDelegate {
                name: modelData.name
                source: modelData.source
                selected: modelData.source == root.selectedSource
                onClicked: root.textureChosen(modelData.source)
            }
        }
    }
    Row {
        spacing: 4
        TToolButtonIcon {
            objectName: "flipH"
            iconSource: "qrc:/Marnix/icons/flip_h.png"
            tooltip: "Flip Horizontally"
            checkable: true
            checked: root.flipH
            onClicked: { checked = Qt.binding(function() { return root.flipH }); root.updateFlip(!root.flipH, root.flipV) }
        }
        TToolButtonIcon {
            objectName: "flipV"
            iconSource: "qrc:/Marnix/icons/flip_v.png"
            tooltip: "Flip Vertically"
            checkable: true
            checked: root.flipV
            onClicked: { checked = Qt.binding(function() { return root.flipV }); root.updateFlip(root.flipH, !root.flipV) }
        }
        TToolButtonIcon {
            objectName: "invert"
            iconSource: "qrc:/Marnix/icons/invert.png"
            tooltip: "Invert"
            checkable: true
            checked: root.inverted
            onClicked: { checked = Qt.binding(function() { return root.inverted }); root.updateInvert(!root.inverted) }
        }
        TToolButtonIcon {
            objectName: "transform"
            iconSource: "qrc:/Marnix/icons/tool_transform.png"
            tooltip: "Free Transform"
            onClicked: root.transformClicked()
        }
    }
}
