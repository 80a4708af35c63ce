import QtQuick 2.15

// What a standard node panel lays over the image view: its tool overlay
// (overlaySource, a QML file) loaded into the view while the node is selected.
Item {
    id: root
    property var node: null
    property bool selected: false
    property url overlaySource: ""
    readonly property alias overlay: loader.item

    anchors.fill: parent

    Loader {
        id: loader
        anchors.fill: parent
        active: root.selected && root.overlaySource != ""
        source: root.overlaySource
        onLoaded: if (item.node !== undefined) item.node = Qt.binding(function() { return root.node })
    }
}
