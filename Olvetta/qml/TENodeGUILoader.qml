import QtQuick 2.12

// Loads the parameter panel that fits the selected node: a panel file named
// by `panels` for its class, otherwise the standard panel over `params`.
Loader {
    id: root
    property var node: null
    property var params: []
    // className -> URL of a panel file
    property var panels: ({})
    readonly property string className: node && node.className !== undefined ? node.className : ""

    readonly property bool hasPanel: className !== "" && panels[className] !== undefined

    function reload() {
        if (hasPanel)
            setSource(panels[className])
        else
            sourceComponent = standard
    }
    onHasPanelChanged: reload()
    onClassNameChanged: reload()
    Component.onCompleted: reload()
    onLoaded: {
        if (item && item.node !== undefined)
            item.node = Qt.binding(function() { return root.node })
    }

    Component {
        id: standard
        TENodeGUIStd {
            node: root.node
            params: root.params
        }
    }
}
