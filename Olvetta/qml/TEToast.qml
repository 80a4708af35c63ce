import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A short notification at the bottom of the workspace that fades in, stays
// and fades out by itself.
Item {
    id: root
    anchors.fill: parent
    property int duration: 2500
    property string text: ""
    readonly property bool showing: toast.opacity > 0

    function show(message, ms) {
        root.text = message
        hideTimer.interval = ms !== undefined ? ms : duration
        toast.opacity = 1
        hideTimer.restart()
    }

    Rectangle {
        id: toast
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: toastText.implicitWidth + 40
        height: toastText.implicitHeight + 20
        radius: TC.globalRadius
        color: TC.colorPanelTop
        border.color: TC.colorDivider
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Text {
            id: toastText
            anchors.centerIn: parent
            text: root.text
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
        }
    }
    Timer {
        id: hideTimer
        interval: root.duration
        onTriggered: toast.opacity = 0
    }
}
