import QtQuick 2.12
import QtQuick.Controls 1.4
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Crop settings: an aspect-ratio preset chosen from a pop-up list (or a custom
// ratio typed in), the straightening angle, and reset/apply.
Column {
    id: root
    width: TC.widthRightPan
    spacing: 10

    // The ratios offered; 0 is free, -1 the image's own ratio, -2 custom.
    property var presets: [
        { name: "Free", ratio: 0 }, { name: "Original", ratio: -1 }, { name: "Custom", ratio: -2 },
        { name: "1 : 1", ratio: 1 }, { name: "4 : 3", ratio: 4 / 3 }, { name: "3 : 2", ratio: 3 / 2 },
        { name: "16 : 9", ratio: 16 / 9 }, { name: "5 : 4", ratio: 5 / 4 }, { name: "7 : 5", ratio: 7 / 5 }
    ]
    property int presetIndex: 0
    property real imageAspect: 1.5
    property real customWidth: 1
    property real customHeight: 1
    property real angle: 0
    property bool portrait: false
    readonly property real aspect: {
        var r = presets[presetIndex] ? presets[presetIndex].ratio : 0
        if (r === -1)
            r = imageAspect
        else if (r === -2)
            r = customHeight > 0 ? customWidth / customHeight : 0
        return portrait && r > 0 ? 1 / r : r
    }

    signal angleEdited(real angle)
    signal resetClicked()
    signal applyClicked()

    function presetNames() {
        var names = []
        for (var i = 0; i < presets.length; ++i)
            names.push(presets[i].name)
        return names
    }

    SectionTitle { text: "Crop" }

    TPopupMenu {
        id: ratioMenu
        selections: root.presetNames()
        checkedIndex: root.presetIndex
        onCheckedIndexChanged: root.presetIndex = checkedIndex
    }
    Button {
        objectName: "ratioButton"
        width: parent.width - 20
        text: root.presets[root.presetIndex] ? root.presets[root.presetIndex].name : ""
        style: PmComboBoxButtonStyle {}
        onClicked: ratioMenu.popup()
    }
    Row {
        spacing: 8
        visible: root.presets[root.presetIndex] !== undefined && root.presets[root.presetIndex].ratio === -2
        PmTextField {
            width: 60
            minimumValue: 0.01
            maximumValue: 100
            stepSize: 1
            value: String(root.customWidth)
            onUpdateValue: root.customWidth = value
        }
        PanelText { text: ":"; anchors.verticalCenter: parent.verticalCenter }
        PmTextField {
            width: 60
            minimumValue: 0.01
            maximumValue: 100
            stepSize: 1
            value: String(root.customHeight)
            onUpdateValue: root.customHeight = value
        }
    }
    PmToggleButtonStd {
        labelText: "Orientation"
        leftText: "Landscape"
        rightText: "Portrait"
        sliderWidth: 160
        sliderHeight: 24
        value: root.portrait ? 1 : 0
        onUpdateValue: root.portrait = (value === 1)
    }
    PmSlider {
        text: "Straighten"
        minimumValue: -45
        maximumValue: 45
        stepSize: 0.1
        value: root.angle
        onUpdateValue: root.angleEdited(Number(value.toFixed(3)))
    }
    Row {
        spacing: 10
        TToolButton { buttonWidth: 90; text: "Reset"; onClicked: root.resetClicked() }
        TToolButton {
            buttonWidth: 90
            text: "Apply"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.applyClicked()
        }
    }
}
