import QtQuick 2.12
import QtQml 2.12
import QtQuick.Controls 1.4

// The pop-up menu of adjustments that can be added to the stack
// ({ className, title } each); reports the class chosen.
Menu {
    id: root
    property var adjustments: []
    signal addNode(string className)

    title: "Add Adjustment"
    Instantiator {
        model: root.adjustments
        delegate: MenuItem {
            text: modelData.title
            onTriggered: root.addNode(modelData.className)
        }
        onObjectAdded: root.insertItem(index, object)
        onObjectRemoved: root.removeItem(object)
    }
}
