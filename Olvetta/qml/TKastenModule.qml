import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The workspace of the layer-editing module: menus, tool bar, the layered
// image view and the image-layer panel with the transform panel under it.
Rectangle {
    id: root
    color: TC.colorWorkspaceBG

    property var effect: null
    property var layerModel: null
    property bool canUndo: false
    property bool canRedo: false
    property bool busy: false
    property bool transforming: false
    readonly property alias imageView: imageView
    readonly property alias layerPanel: layerPanel

    signal command(string name)

    TKastenMenu {
        id: menu
        width: parent.width
        canUndo: root.canUndo
        canRedo: root.canRedo
        hasLayer: layerPanel.currentIndex >= 0
        onTriggered: {
            if (name === "transformLayer")
                root.transforming = !root.transforming
            root.command(name)
        }
    }
    TEModuleToolBar {
        id: toolBar
        anchors.top: menu.bottom
        canUndo: root.canUndo
        canRedo: root.canRedo
        onTriggered: root.command(name)
    }
    TKastenImageView {
        id: imageView
        anchors.top: toolBar.bottom
        anchors.left: parent.left
        anchors.right: side.left
        anchors.bottom: parent.bottom
        effect: root.effect
        showLayerBounds: root.transforming
    }
    Column {
        id: side
        anchors.top: toolBar.bottom
        anchors.right: parent.right
        width: TC.widthRightPan
        spacing: 10
        TImageLayerPanel {
            id: layerPanel
            width: parent.width
            height: 300
            layerModel: root.layerModel
            onCommand: root.command(name)
        }
        TTransformPanel {
            visible: root.transforming
            width: parent.width
        }
    }
    TBusyIndicator {
        anchors.fill: imageView
        running: root.busy
    }
}
