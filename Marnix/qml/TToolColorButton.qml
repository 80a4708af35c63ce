import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A button that is a colour: a swatch, ringed while chosen.
Rectangle {
    id: root
    property color buttonColor: "white"
    property bool checked: false
    signal clicked()

    width: 22
    height: 22
    radius: TC.globalRadius
    color: "transparent"
    border.width: checked ? 2 : 1
    border.color: checked ? TC.velmoraBlue : TC.ddlbBorderColor

    Rectangle {
        anchors.fill: parent
        anchors.margins: 3
        radius: 2
        color: root.buttonColor
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
