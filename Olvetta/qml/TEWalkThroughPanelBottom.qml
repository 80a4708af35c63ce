import QtQuick 2.12
import QtQuick.Controls 1.4

// The buttons under a call-out: skip the walk-through, go back, go on (the
// last step says "Done").
Item {
    id: root
    property int current: 0
    property int count: 0
    signal skip()
    signal back()
    signal next()

    height: 30
    Button {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: "Skip"
        visible: root.current < root.count - 1
        style: TEWalkThroughButtonStyle {}
        onClicked: root.skip()
    }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Button {
            text: "Back"
            enabled: root.current > 0
            style: TEWalkThroughButtonStyle {}
            onClicked: root.back()
        }
        Button {
            text: root.current >= root.count - 1 ? "Done" : "Next"
            style: TEWalkThroughButtonStyle { accent: true }
            onClicked: root.next()
        }
    }
}
