import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The complete workspace of an effect module: menu, tool bar, the before/after
// image view, the right panel (filled by the module through `rightPanel`)
// with its bottom bar, the loading spinner and toasts. Commands are reported
// by name ("open", "save", "saveAs", "undo", "redo", "apply", "cancel", ...);
// the module carries them out on its effect.
Rectangle {
    id: root
    color: TC.colorWorkspaceBG

    property var effect: null
    property bool hostMode: false
    property bool canUndo: false
    property bool canRedo: false
    property bool busy: false
    property alias rightPanel: rightPanelHolder.data
    readonly property alias imageView: imageView

    signal command(string name)

    function showToast(text) { toast.show(text) }

    TEModuleMenu {
        id: menu
        width: parent.width
        canUndo: root.canUndo
        canRedo: root.canRedo
        hostMode: root.hostMode
        onTriggered: root.command(name)
    }
    TEModuleToolBar {
        id: toolBar
        anchors.top: menu.bottom
        canUndo: root.canUndo
        canRedo: root.canRedo
        hostMode: root.hostMode
        onTriggered: root.command(name)
    }
    TEModuleImageView {
        id: imageView
        anchors.top: toolBar.bottom
        anchors.left: parent.left
        anchors.right: rightColumn.left
        anchors.bottom: parent.bottom
        effect: root.effect
    }
    Rectangle {
        id: rightColumn
        anchors.top: toolBar.bottom
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: TC.widthRightPan
        color: TC.colorPanelTop
        Item {
            id: rightPanelHolder
            anchors.top: parent.top
            anchors.bottom: bottomBar.top
            width: parent.width
            clip: true
        }
        TEModuleRightPanelBottomToolBar {
            id: bottomBar
            anchors.bottom: parent.bottom
            width: parent.width
            hostMode: root.hostMode
            onResetClicked: root.command("reset")
            onCancelClicked: root.command("cancel")
            onApplyClicked: root.command(root.hostMode ? "apply" : "save")
        }
    }
    TBusyIndicator {
        anchors.fill: imageView
        running: root.busy
    }
    TEToast { id: toast }
}
