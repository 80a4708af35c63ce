import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC

// The editing view of a module's right panel: the stack of adjustment nodes
// above the parameter panel of the selected node, with the add menu.
Column {
    id: root
    property var nodes: []
    property var adjustments: []
    property var params: []
    property var panels: ({})
    property alias currentIndex: stack.currentIndex
    readonly property var currentNode: stack.currentIndex >= 0 && stack.currentIndex < nodes.length ? nodes[stack.currentIndex] : null

    signal command(int index, string name)
    signal addNode(string className)
    signal enableToggled(int index, bool enabled)

    width: TC.widthRightPan

    TMenuAddNode {
        id: addMenu
        adjustments: root.adjustments
        onAddNode: root.addNode(className)
    }
    TENodeTreePmPan {
        id: stack
        width: parent.width
        height: 220
        nodes: root.nodes
        onCommand: {
            if (name === "add")
                addMenu.popup()
            else
                root.command(index, name)
        }
        onEnableToggled: root.enableToggled(index, enabled)
    }
    TENodeGUILoader {
        width: parent.width
        node: root.currentNode
        params: root.params
        panels: root.panels
    }
}
