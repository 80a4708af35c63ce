import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// One texture in the browser's grid: its picture, its name, an accent frame
// while it is the chosen one.
Item {
    id: root
    property string name: ""
    property url source: ""
    property bool selected: false
    property int thumbSize: 72
    signal clicked()

    width: thumbSize
    height: thumbSize + 18

    Rectangle {
        width: root.thumbSize
        height: root.thumbSize
        color: TC.ddlbBGColor
        border.width: root.selected ? 2 : 1
        border.color: root.selected ? TC.velmoraBlue : TC.colorDivider
        Image {
            anchors.fill: parent
            anchors.margins: 3
            source: root.source
            sourceSize: Qt.size(root.thumbSize, root.thumbSize)
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
    }
    Text {
        y: root.thumbSize + 2
        width: root.thumbSize
        text: root.name
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 0.9
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
