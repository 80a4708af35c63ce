import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The busy spinner over the image while a file opens or a result is computed,
// with its text and, during a computation, the percentage done.
Item {
    id: root
    objectName: "TLoadingWindow"
    anchors.fill: parent

    property bool running: false
    property string loadingText: ""
    property double progress: 0.0
    // The hosting workspace's own busy flag (it may be busy before the spinner
    // is asked to run); the percentage shows while either is set.
    property bool showBusy: false

    readonly property bool percentShown: (running || showBusy) && progress !== 0 && progress !== 1

    Image {
        id: spinner
        objectName: "spinner"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -20
        visible: root.running
        source: TC.spinnerImage
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: TC.spinnerRotationSpeed
            loops: Animation.Infinite
            running: root.running
        }
    }

    Rectangle {
        anchors.centerIn: label
        width: label.width + 20
        height: label.height + 8
        visible: label.visible
        color: TC.spinnerBGColor
        radius: TC.spinnerBGRadius
        opacity: TC.spinnerBGOpacity
    }
    Text {
        id: label
        objectName: "loadingText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: spinner.bottom
        anchors.topMargin: 12
        visible: root.running
        text: root.loadingText
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.25
        font.bold: true
    }
    Text {
        objectName: "percentText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: label.bottom
        anchors.topMargin: 8
        visible: root.percentShown
        text: Math.round(root.progress * 100) + "%"
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
    }
}
