import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A blocking busy indicator: while running it takes every mouse event over
// its parent and turns the spinner.
Item {
    id: root
    anchors.fill: parent
    property bool running: false
    property string text: ""
    visible: running

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.3
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }
    Image {
        id: spinner
        anchors.centerIn: parent
        source: TC.spinnerImage
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: TC.spinnerRotationSpeed
            loops: Animation.Infinite
            running: root.running
        }
    }
    Text {
        anchors.top: spinner.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.text !== ""
        text: root.text
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        font.bold: true
    }
}
