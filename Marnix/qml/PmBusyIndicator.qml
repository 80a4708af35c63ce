import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A turning spinner with the work's percentage under it while it runs.
Item {
    id: root
    property bool running: false
    property real progress: 0
    property bool showPercentage: true

    width: 64
    height: 64
    visible: running

    Image {
        id: spinner
        objectName: "spinner"
        anchors.centerIn: parent
        width: 40
        height: 40
        source: TC.spinnerImage
        sourceSize: Qt.size(40, 40)
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: TC.spinnerRotationSpeed
            loops: Animation.Infinite
            running: root.running && root.visible
        }
    }
    Text {
        objectName: "percentage"
        anchors.top: spinner.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.showPercentage && root.progress > 0 && root.progress < 1
        text: Math.round(root.progress * 100) + "%"
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
    }
}
