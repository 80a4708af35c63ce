import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A colour-range button of the HSL editors: a dot of the range's colour (or
// its picture), ringed while chosen.
Item {
    id: root
    property string rangeName: "all"
    property color rangeColor: "#808080"
    property string imageSource: "qrc:/Marnix/hslchs/" + rangeName + ".png"
    property bool checked: false
    property string tooltip: rangeName
    signal clicked()

    width: 24
    height: 24

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: root.checked ? 2 : 0
        border.color: TC.velmoraBlue
    }
    Image {
        anchors.centerIn: parent
        width: 16
        height: 16
        source: root.imageSource
        sourceSize: Qt.size(16, 16)
        opacity: area.containsMouse || root.checked ? 1 : 0.8
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}
