import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Canvas size: width and height in pixels (the ratio locked on request, or
// taken from a preset chosen from a pop-up list), the side the image keeps
// to, and the colour of the added canvas.
Column {
    id: root
    width: TC.widthRightPan
    spacing: 10

    property int canvasWidth: 0
    property int canvasHeight: 0
    property bool lockRatio: true
    property color canvasColor: "#ffffff"
    // 0..8: top-left to bottom-right, 4 is the centre.
    property int anchorIndex: 4
    property var presets: ["Custom", "1 : 1", "4 : 3", "3 : 2", "16 : 9"]
    property var presetRatios: [0, 1, 4 / 3, 3 / 2, 16 / 9]

    signal sizeEdited(int width, int height)
    signal applyClicked()

    function setWidth(w) {
        var h = lockRatio && canvasWidth > 0 ? Math.round(w * canvasHeight / canvasWidth) : canvasHeight
        sizeEdited(w, h)
    }
    function setHeight(h) {
        var w = lockRatio && canvasHeight > 0 ? Math.round(h * canvasWidth / canvasHeight) : canvasWidth
        sizeEdited(w, h)
    }

    SectionTitle { text: "Canvas" }
    TPopupMenu {
        id: presetMenu
        selections: root.presets
        checkedIndex: 0
        onCheckedIndexChanged: {
            var r = root.presetRatios[checkedIndex]
            if (r > 0 && root.canvasWidth > 0)
                root.sizeEdited(root.canvasWidth, Math.round(root.canvasWidth / r))
        }
    }
    Button {
        width: parent.width - 20
        text: root.presets[presetMenu.checkedIndex] !== undefined ? root.presets[presetMenu.checkedIndex] : ""
        style: PmComboBoxButtonStyle {}
        onClicked: presetMenu.popup()
    }
    Row {
        spacing: 8
        PanelText { text: "W"; anchors.verticalCenter: parent.verticalCenter }
        PmTextField {
            width: 70
            minimumValue: 1
            maximumValue: 65000
            stepSize: 1
            value: String(root.canvasWidth)
            onUpdateValue: root.setWidth(Math.round(value))
        }
        PanelText { text: "H"; anchors.verticalCenter: parent.verticalCenter }
        PmTextField {
            width: 70
            minimumValue: 1
            maximumValue: 65000
            stepSize: 1
            value: String(root.canvasHeight)
            onUpdateValue: root.setHeight(Math.round(value))
        }
    }
    PmToggleButtonStd {
        labelText: "Lock ratio"
        leftText: "On"
        rightText: "Off"
        value: root.lockRatio ? 0 : 1
        onUpdateValue: root.lockRatio = (value === 0)
    }
    Grid {
        columns: 3
        spacing: 2
        Repeater {
            model: 9
            delegate: Rectangle {
                width: 20
                height: 20
                color: index === root.anchorIndex ? TC.velmoraBlue : TC.stdBtnGray
                MouseArea { anchors.fill: parent; onClicked: root.anchorIndex = index }
            }
        }
    }
    TToolButton {
        text: "Apply"
        inColor: TC.velmoraBlue
        gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
        onClicked: root.applyClicked()
    }
}
