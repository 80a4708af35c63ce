import QtQuick 2.5

// Stands in for the AI adjustment workspace: notes when it was made and the
// list of projects the main window hands it.
Item {
    objectName: "standIn"
    property var teffectList: null
    property double loadedAt: 0
    Component.onCompleted: loadedAt = Date.now()
}
