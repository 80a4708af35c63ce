import QtQuick 2.12
import QtQuick.Window 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The older graphics-information dialog, as a window of its own: the facts
// the processing server reports about the graphics hardware.
Window {
    id: root
    property var impServer: null
    property string appName: ""
    readonly property var info: impServer && impServer.gpuInfo ? impServer.gpuInfo : ({})
    title: "Graphics Information"
    width: 520
    height: 260
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: TC.colorPanelTop

    function value(key) { return info[key] !== undefined ? String(info[key]) : "" }

    Column {
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 6
        Repeater {
            model: [
                { label: "Operating System:", key: "T_systemOS" },
                { label: "Graphics Hardware:", key: "GL_RENDERER" },
                { label: "OpenGL Driver:", key: "GL_VERSION" },
                { label: "Preview Limit:", key: "T_glMaxTextureSize" }
            ]
            delegate: Row {
                width: parent.width
                PanelText { width: parent.width * 0.3; text: modelData.label; font.bold: true }
                PanelText { width: parent.width * 0.7; text: root.value(modelData.key) }
            }
        }
    }
    TToolButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        text: "Close"
        onClicked: root.close()
    }
}
