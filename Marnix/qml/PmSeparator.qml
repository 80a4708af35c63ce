import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A divider line with an optional caption at its left.
Item {
    id: root
    property string text: ""

    width: parent ? parent.width : 200
    height: Math.max(label.implicitHeight, 1) + 6

    Text {
        id: label
        objectName: "caption"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        visible: root.text !== ""
        text: root.text
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
    }
    Rectangle {
        anchors.left: label.visible ? label.right : parent.left
        anchors.leftMargin: label.visible ? 8 : 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: TC.colorDivider
    }
}
