import QtQuick 2.12
import QtQuick.Controls 1.4
import TBase 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Save options: format, file name and folder, JPEG quality or TIFF
// compression, colour space, bit depth and size; Save reports them all as one
// map (the option names of the image export).
ModalDialog {
    id: root
    property string fileName: ""
    property string folder: ""
    property int format: 0              // 0 JPEG, 1 PNG, 2 TIFF
    property int jpegQuality: 90        // 0..100
    property int tiffCompression: 1     // 0 none, 1 LZW, 2 Zip
    property int colorSpace: 1          // 0 ProPhoto RGB, 1 sRGB, 2 Adobe RGB (1998), 3 Apple RGB, 4 Wide Gamut RGB
    property int bitsPerSample: 8
    property real sizePercent: 100
    readonly property var formatSuffixes: ["jpg", "png", "tif"]
    readonly property var colorSpaces: ["ProPhoto RGB", "sRGB", "Adobe RGB (1998)", "Apple RGB", "Wide Gamut RGB"]

    signal saveClicked(var options)
    signal cancelClicked()

    function options() {
        return {
            fileName: fileName + "." + formatSuffixes[format],
            folder: folder,
            optJpegCompressionQuality: jpegQuality,
            optTiffCompression: tiffCompression,
            optColorSpace: colorSpace,
            optBitsPerSample: format === 0 ? 8 : bitsPerSample,
            sizePercent: sizePercent
        }
    }

    title: "Save Options"
    boxWidth: 480
    overlayOpacity: 0.4
    focusItem: saveBtn
    onReturnPressed: choose("save")
    onChosen: name === "save" ? root.saveClicked(root.options()) : root.cancelClicked()

    PmTriToggleButtonStd {
        labelText: "Format"
        leftText: "JPEG"
        middleText: "PNG"
        rightText: "TIFF"
        value: root.format
        onUpdateValue: root.format = value
    }
    Row {
        width: parent.width
        spacing: 8
        PanelText { anchors.verticalCenter: parent.verticalCenter; width: 60; text: "Name" }
        TextField {
            width: parent.width - 68
            text: root.fileName
            onEditingFinished: root.fileName = text
        }
    }
    Row {
        width: parent.width
        spacing: 8
        PanelText { anchors.verticalCenter: parent.verticalCenter; width: 60; text: "Folder" }
        PanelText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 178
            text: root.folder
            elide: Text.ElideMiddle
        }
        TToolButton {
            buttonWidth: 100
            text: "Browse..."
            onClicked: {
                var f = TUtils.getFolder(root.folder)
                if (f !== "")
                    root.folder = f
            }
        }
    }
    PmSlider {
        visible: root.format === 0
        text: "Quality"
        minimumValue: 0
        maximumValue: 100
        stepSize: 1
        defaultValue: 90
        value: root.jpegQuality
        onUpdateValue: root.jpegQuality = Math.round(value)
    }
    PmTriToggleButtonStd {
        visible: root.format === 2
        labelText: "Compression"
        leftText: "None"
        middleText: "LZW"
        rightText: "Zip"
        value: root.tiffCompression
        onUpdateValue: root.tiffCompression = value
    }
    TPopupMenu {
        id: spaceMenu
        selections: root.colorSpaces
        checkedIndex: root.colorSpace
        onAccepted: root.colorSpace = index
    }
    Row {
        spacing: 8
        PanelText { anchors.verticalCenter: parent.verticalCenter; width: 60; text: "Colour" }
        Button {
            width: 200
            text: root.colorSpaces[root.colorSpace] !== undefined ? root.colorSpaces[root.colorSpace] : ""
            style: PmComboBoxButtonStyle {}
            onClicked: spaceMenu.popup()
        }
    }
    PmToggleButtonStd {
        visible: root.format !== 0
        labelText: "Bit Depth"
        leftText: "8"
        rightText: "16"
        value: root.bitsPerSample === 16 ? 1 : 0
        onUpdateValue: root.bitsPerSample = value === 1 ? 16 : 8
    }
    PmSlider {
        text: "Size %"
        minimumValue: 1
        maximumValue: 100
        stepSize: 1
        defaultValue: 100
        value: root.sizePercent
        onUpdateValue: root.sizePercent = Math.round(value)
    }
    buttons: [
        TToolButton { text: "Cancel"; onClicked: root.choose("cancel") },
        TToolButton {
            id: saveBtn
            text: "Save"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            iconSource: "qrc:/Olvetta/icons/save.png"
            iconWidth: 16
            iconHeight: 16
            onClicked: root.choose("save")
        }
    ]
}
