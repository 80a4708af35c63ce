import QtQuick 2.15
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A small button that opens the search, with its criterion as text.
Rectangle {
    id: root
    property string text: "Search"
    property bool checked: false
    signal clicked()

    width: Math.max(60, label.implicitWidth + 34)
    height: 24
    radius: height / 2
    color: checked ? TC.icoBtnCheckedColor : TC.ddlbBGColor
    border.width: 1
    border.color: checked ? TC.velmoraBlue : TC.ddlbBorderColor

    Image {
        id: glass
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        source: "qrc:/Marnix/icons/search.png"
        sourceSize: Qt.size(12, 12)
    }
    Text {
        id: label
        anchors.left: glass.right
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
