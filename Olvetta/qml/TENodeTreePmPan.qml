import QtQuick 2.12
import QtQuick.Controls 1.4
import "qrc:/TStyle/TStyleNova.js" as TC

// The stack of adjustment nodes: its tool bar over the list. `nodes` is a list
// of { name, enabled } (or a model with those roles); commands are reported
// with the node's index.
Column {
    id: root
    property var nodes: []
    property int currentIndex: -1
    readonly property int count: list.count

    signal command(int index, string name)
    signal enableToggled(int index, bool enabled)
    signal renamed(int index, string name)

    TENodeTreePmPanToolBar {
        width: root.width
        hasSelection: root.currentIndex >= 0
        canMoveUp: root.currentIndex > 0
        canMoveDown: root.currentIndex >= 0 && root.currentIndex < list.count - 1
        onTriggered: root.command(root.currentIndex, name)
    }
    ListView {
        id: list
        width: root.width
        height: Math.max(0, root.height - TC.toolBarHeight)
        clip: true
        model: root.nodes
        delegate: TENodeDelegate {
            width: list.width
            nodeIndex: index
            nodeName: modelData.name !== undefined ? modelData.name : ""
            nodeEnabled: modelData.enabled !== false
            selected: index === root.currentIndex
            onClicked: root.currentIndex = index
            onEnableToggled: root.enableToggled(index, enabled)
            onRenamed: root.renamed(index, name)
            onCommand: root.command(index, name)
        }
    }
}
