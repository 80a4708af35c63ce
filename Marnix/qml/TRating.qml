import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// Zero to five stars; a click on star n asks for n, a click on the current
// last star for 0.
Row {
    id: root
    property int value: 0
    property int maximum: 5
    property int starSize: 14
    signal updateValue(int value)
    spacing: 2

    Repeater {
        model: root.maximum
        Image {
            objectName: "star" + (index + 1)
            width: root.starSize
            height: root.starSize
            source: index < root.value ? "qrc:/Marnix/icons/star_on.png" : "qrc:/Marnix/icons/star_off.png"
            sourceSize: Qt.size(root.starSize, root.starSize)
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.updateValue(root.value === index + 1 ? 0 : index + 1)
            }
        }
    }
}
