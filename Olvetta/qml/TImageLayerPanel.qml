import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The image-layer panel: the layer list with its opacity and blending
// controls and the add, duplicate and delete commands.
Rectangle {
    id: root
    property var layerModel: null
    property alias currentIndex: list.currentIndex
    property var blendModes: ["Normal", "Multiply", "Screen", "Overlay", "Soft Light", "Hard Light", "Darken", "Lighten"]
    property int blendIndex: 0
    property real layerOpacity: 1
    signal command(string name)
    signal opacityEdited(real opacity)
    signal blendModeChosen(int index)

    width: TC.widthRightPan
    height: 300
    color: TC.colorPanelTop

    TPopupMenu {
        id: blendMenu
        selections: root.blendModes
        checkedIndex: root.blendIndex
        onAccepted: root.blendModeChosen(index)
    }
    Column {
        anchors.fill: parent
        spacing: 4
        SectionTitle { x: 10; text: "Layers" }
        Row {
            x: 10
            spacing: 8
            TToolButton {
                buttonWidth: 120
                text: root.blendModes[root.blendIndex] !== undefined ? root.blendModes[root.blendIndex] : ""
                onClicked: blendMenu.popup()
            }
        }
        PmSlider {
            text: "Opacity"
            minimumValue: 0
            maximumValue: 1
            defaultValue: 1
            value: root.layerOpacity
            onUpdateValue: root.opacityEdited(Number(value.toFixed(3)))
        }
        TImageLayerList {
            id: list
            width: parent.width
            height: Math.max(60, root.height - 150)
            layers: root.layerModel ? root.layerModel : []
        }
        ActionToolBar {
            width: parent.width
            actions: [
                { name: "addImageLayer", icon: "plus" },
                { name: "duplicateLayer", icon: "copy", enabled: list.currentIndex >= 0 },
                { name: "deleteLayer", icon: "trash", enabled: list.currentIndex >= 0 }
            ]
            onTriggered: root.command(name)
        }
    }
}
