import QtQuick 2.15
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The image-size dialog (in the window): width and height in pixels or
// percent, the aspect ratio locked or free. OK reports accepted(width, height)
// in pixels, Cancel rejected().
Item {
    id: root
    property int originalWidth: 6000
    property int originalHeight: 4000
    property bool percent: false
    property bool lockAspect: true
    property int outWidth: originalWidth
    property int outHeight: originalHeight
    signal accepted(int width, int height)
    signal rejected()

    anchors.fill: parent

    function setWidth(v) {
        var w = Math.max(1, Math.round(percent ? originalWidth * v / 100 : v))
        outWidth = w
        if (lockAspect && originalWidth > 0)
            outHeight = Math.max(1, Math.round(w * originalHeight / originalWidth))
    }
    function setHeight(v) {
        var h = Math.max(1, Math.round(percent ? originalHeight * v / 100 : v))
        outHeight = h
        if (lockAspect && originalHeight > 0)
            outWidth = Math.max(1, Math.round(h * originalWidth / originalHeight))
    }
    function shown(pixels, original) {
        return percent ? (original > 0 ? (pixels * 100 / original).toFixed(1) : "0") : String(pixels)
    }

    Rectangle {
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.4
        MouseArea { anchors.fill: parent; hoverEnabled: true; onWheel: wheel.accepted = true }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 340
        height: 220
        color: TC.colorPanelTop
        radius: TC.globalRadius
        border.width: 1
        border.color: TC.colorDivider

        Column {
            x: 16
            y: 12
            spacing: 10
            Text {
                text: "Image Size"
                font.bold: true
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.75
                color: TC.colorButtonContentRGBA
            }
            Repeater {
                model: [{ key: "width", label: "Width" }, { key: "height", label: "Height" }]
                Row {
                    spacing: 10
                    Text {
                        width: 60
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        color: TC.colorButtonContentRGBA
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.1
                    }
                    PmTextField {
                        objectName: modelData.key
                        width: 90
                        minimumValue: root.percent ? 0.1 : 1
                        maximumValue: root.percent ? 1000 : 65535
                        stepSize: root.percent ? 0.1 : 1
                        value: modelData.key === "width" ? root.shown(root.outWidth, root.originalWidth)
                                                         : root.shown(root.outHeight, root.originalHeight)
                        onUpdateValue: modelData.key === "width" ? root.setWidth(value) : root.setHeight(value)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.percent ? "%" : "px"
                        color: TC.colorSubText
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd
                    }
                }
            }
            Row {
                spacing: 16
                PmXToggleButtonStd {
                    objectName: "lockAspect"
                    labelText: "Keep aspect ratio"
                    value: root.lockAspect ? 1 : 0
                    onUpdateValue: root.lockAspect = value === 1
                }
                PmXToggleButtonStd {
                    objectName: "percent"
                    labelText: "Percent"
                    value: root.percent ? 1 : 0
                    onUpdateValue: root.percent = value === 1
                }
            }
        }
        Row {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 8
            TDialogButton {
                objectName: "cancel"
                text: "Cancel"
                onClicked: root.rejected()
            }
            TDialogButton {
                objectName: "ok"
                accent: true
                text: "OK"
                onClicked: root.accepted(root.outWidth, root.outHeight)
            }
        }
    }
}
