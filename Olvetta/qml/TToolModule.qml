import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The workspace of a single-tool module: menu, tool bar, image view and the
// tool's panel (`toolPanel`), with apply and cancel back to the host.
Rectangle {
    id: root
    color: TC.colorWorkspaceBG

    property var effect: null
    property bool canUndo: false
    property bool canRedo: false
    property bool busy: false
    property alias toolPanel: toolHolder.data
    readonly property alias imageView: imageView

    signal command(string name)

    TToolMenu {
        id: menu
        width: parent.width
        canUndo: root.canUndo
        canRedo: root.canRedo
        onTriggered: root.command(name)
    }
    TToolModuleToolBar {
        id: toolBar
        anchors.top: menu.bottom
        canUndo: root.canUndo
        canRedo: root.canRedo
        onTriggered: {
            if (name === "zoomFit")
                imageView.fit()
            root.command(name)
        }
    }
    TEModuleImageView {
        id: imageView
        anchors.top: toolBar.bottom
        anchors.left: parent.left
        anchors.right: toolHolder.left
        anchors.bottom: parent.bottom
        effect: root.effect
    }
    Item {
        id: toolHolder
        anchors.top: toolBar.bottom
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: TC.widthRightPan
    }
    TBusyIndicator {
        anchors.fill: imageView
        running: root.busy
    }
}
