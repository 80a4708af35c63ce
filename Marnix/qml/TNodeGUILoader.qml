import QtQuick 2.15

// Loads the panel of an adjustment node: the root node gets NRootNodeGUI,
// every other node the standard panel with its parameter list.
Loader {
    id: root
    property var node: null
    property var paramList: []
    readonly property string nodeClass: node && node.className !== undefined ? String(node.className) : ""
    signal updateParam(string name, real value)
    signal undoPoint()

    width: parent ? parent.width : 320
    sourceComponent: nodeClass === "NBasicAdjust" ? rootPanel : stdPanel

    Component {
        id: rootPanel
        NRootNodeGUI {
            node: root.node
            onUpdateParam: root.updateParam(name, value)
            onUndoPoint: root.undoPoint()
        }
    }
    Component {
        id: stdPanel
        TNodeGUIStd {
            node: root.node
            paramList: root.paramList
            onUpdateParam: root.updateParam(name, value)
            onUndoPoint: root.undoPoint()
        }
    }
}
