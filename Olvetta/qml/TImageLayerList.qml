import QtQuick 2.12

// The image layers, top layer first ({ name, thumbnail, visible, opacity }).
ListView {
    id: root
    property var layers: []
    signal visibilityToggled(int index, bool visible)
    clip: true
    currentIndex: -1
    model: layers
    delegate: TImageLayerDelegate {
        width: root.width
        name: modelData.name !== undefined ? modelData.name : ""
        thumbnail: modelData.thumbnail !== undefined ? modelData.thumbnail : null
        layerVisible: modelData.visible !== false
        layerOpacity: modelData.opacity !== undefined ? modelData.opacity : 1
        selected: index === root.currentIndex
        onClicked: root.currentIndex = index
        onVisibilityToggled: root.visibilityToggled(index, visible)
    }
}
