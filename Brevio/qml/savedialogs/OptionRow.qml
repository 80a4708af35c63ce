import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// One row of the save dialog: its label in a fixed column, the control to the
// right of it, vertically centred.
Item {
    id: row
    property string label: ""
    property int labelWidth: 110
    default property alias control: controlArea.data

    width: parent ? parent.width : 400
    height: 34
    visible: true

    Text {
        objectName: "rowLabel"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: row.labelWidth
        text: row.label
        elide: Text.ElideRight
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
    }

    Item {
        id: controlArea
        anchors.left: parent.left
        anchors.leftMargin: row.labelWidth
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }
}
