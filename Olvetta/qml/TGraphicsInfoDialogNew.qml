import QtQuick 2.12
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// "Graphics Information": what the processing server found out about the
// machine, with a button that copies it as text for a support request.
ModalDialog {
    id: root
    objectName: "TGraphicsInfoDialogNew"

    property var impServer: null
    property string appName: ""

    signal close()

    readonly property var info: impServer && impServer.gpuInfo ? impServer.gpuInfo : ({})
    readonly property string appVersionText: appName + " " + "Version" + " "
        + (typeof tAppDelegate !== "undefined" && tAppDelegate ? tAppDelegate.getAppVersion() : "")

    // A value the server has not reported reads as empty, not as "undefined".
    function infoText(key) {
        var v = info[key]
        return v === undefined || v === null ? "" : String(v)
    }
    function megabytes(key) {
        var v = Number(info[key])
        return info[key] === undefined || isNaN(v) ? "" : String(Math.floor(v / 1024))
    }
    function vramText() {
        var total = megabytes("T_glvramTotalKB")
        var used = megabytes("T_glvramAvailableKB")
        return total === "" && used === "" ? "" : total + " MB Total, " + used + " MB In Use"
    }
    function withUnit(value, unit) {
        return value === "" ? "" : value + unit
    }

    readonly property var rows: [
        { label: "Application & Version:", value: appVersionText },
        { label: "Operating System:", value: infoText("T_systemOS") },
        { label: "Graphics Hardware:", value: infoText("GL_RENDERER") },
        { label: "OpenGL Driver:", value: infoText("GL_VERSION") },
        { label: "CPU RAM:", value: withUnit(megabytes("T_CPU_RAM"), " MB") },
        { label: "Video RAM:", value: vramText() },
        { label: "Preview Limit:", value: withUnit(infoText("T_glMaxTextureSize"), " Pixels") },
        { label: "Image Processing:", value: infoText("T_processingEngine") }
    ]

    // The copied text: one line per row; the preview limit copied is the
    // framebuffer size limit the server works with.
    function clipboardText() {
        var t = ""
        for (var i = 0; i < rows.length; ++i) {
            var value = rows[i].value
            if (rows[i].label === "Preview Limit:")
                value = withUnit(infoText("T_fboSizeLimit"), " Pixels")
            t += rows[i].label + " " + value + "\n"
        }
        return t
    }

    function copyToClipboard() {
        clipboardHelper.text = clipboardText()
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
        copiedNote.opacity = 1
        noteTimer.restart()
    }

    boxWidth: 500
    overlayOpacity: 0.25
    title: "Graphics Information"
    focusItem: closeBtn
    onReturnPressed: choose("close")
    onEscapePressed: choose("close")
    onChosen: root.close()

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    // The labels' column is as wide as its widest label, so that none is cut;
    // a value longer than the rest of the row wraps onto further lines.
    FontMetrics {
        id: labelMetrics
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        font.bold: true
    }
    readonly property real labelColumnWidth: {
        var widest = 0
        for (var i = 0; i < rows.length; ++i)
            widest = Math.max(widest, Math.ceil(labelMetrics.advanceWidth(rows[i].label)))
        return widest
    }
    readonly property int columnGap: 12

    Repeater {
        model: root.rows
        delegate: Row {
            width: root.dialogBox.width - 40
            spacing: root.columnGap
            Text {
                objectName: "infoLabel" + index
                width: root.labelColumnWidth
                text: modelData.label
                color: TC.colorButtonContentRGBA
                font: labelMetrics.font
            }
            Text {
                objectName: "infoValue" + index
                width: parent.width - root.labelColumnWidth - root.columnGap
                text: modelData.value
                color: TC.colorSubText
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
                wrapMode: Text.Wrap
            }
        }
    }

    footerLeft: Text {
        id: copiedNote
        objectName: "copiedNote"
        text: "Information copied to clipboard."
        opacity: 0
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Timer {
            id: noteTimer
            interval: 3000
            onTriggered: copiedNote.opacity = 0
        }
    }

    buttons: [
        TToolButton {
            objectName: "copyButton"
            text: "Copy"
            tooltip: "Copy this information to the clipboard"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            iconSource: "qrc:/Olvetta/icons/copy.png"
            iconWidth: 16
            iconHeight: 16
            onClicked: root.copyToClipboard()
        },
        TToolButton {
            id: closeBtn
            objectName: "closeButton"
            text: "Close"
            iconSource: "qrc:/Olvetta/icons/close.png"
            iconWidth: 14
            iconHeight: 14
            onClicked: root.choose("close")
        }
    ]
}
