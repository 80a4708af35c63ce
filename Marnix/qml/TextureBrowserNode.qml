import QtQuick 2.15

// The texture browser of a texture layer node: it shows the node's texture,
// flip and invert parameters ("textureSource", "flipH", "flipV", "invert") and
// asks the owner to change them by name (updateParam).
TextureBrowser {
    id: root
    property var node: null
    signal updateParam(string name, var value)

    selectedSource: node && node.textureSource !== undefined ? node.textureSource : ""
    flipH: node && node.flipH !== undefined ? node.flipH : false
    flipV: node && node.flipV !== undefined ? node.flipV : false
    inverted: node && node.invert !== undefined ? node.invert : false
    onTextureChosen: updateParam("textureSource", source)
    onUpdateFlip: { updateParam("flipH", horizontal); updateParam("flipV", vertical) }
    onUpdateInvert: updateParam("invert", inverted)
}
