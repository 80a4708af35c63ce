import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The texture and category manager as an in-window dialog: categories at the
// left, the chosen category's textures with import at the right; Close emits
// closed(). The owner keeps the lists and answers the requests.
Item {
    id: root
    property var categories: []
    property var textures: []
    readonly property string currentCategory: categoryManager.currentIndex >= 0 && categories
                                               ? categories[categoryManager.currentIndex] : ""
    signal addCategory(string name)
    signal renameCategory(int index, string name)
    signal deleteCategory(int index)
    signal importTextures(string category, var urls)
    signal removeTexture(string category, int index)
    signal closed()

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.4
        MouseArea { anchors.fill: parent; hoverEnabled: true; onWheel: wheel.accepted = true }
    }
    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 640
        height: 400
        color: TC.colorPanelTop
        radius: TC.globalRadius
        border.width: 1
        border.color: TC.colorDivider

        Text {
            x: 16
            y: 12
            text: "Texture Manager"
            font.bold: true
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.75
            color: TC.colorButtonContentRGBA
        }
        Row {
            x: 16
            y: 52
            spacing: 16
            TextureManagerCategoryManager {
                id: categoryManager
                categories: root.categories
                onAddCategory: root.addCategory(name)
                onRenameCategory: root.renameCategory(index, name)
                onDeleteCategory: root.deleteCategory(index)
            }
            TextureManagerTextureGallery {
                width: box.width - 16 * 3 - categoryManager.width
                textures: {
                    var out = []
                    for (var i = 0; root.textures && i < root.textures.length; ++i)
                        if (root.textures[i].category === root.currentCategory)
                            out.push(root.textures[i])
                    return out
                }
                onImportTextures: root.importTextures(root.currentCategory, urls)
                onRemoveTexture: root.removeTexture(root.currentCategory, index)
            }
        }
        TDialogButton {
            objectName: "close"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            text: "Close"
            onClicked: root.closed()
        }
    }
}
