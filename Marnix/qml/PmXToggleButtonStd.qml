import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A small on/off toggle with its label at the right.
Item {
    id: root
    property string labelText: ""
    property int defaultValue: 0
    property int value: defaultValue
    property bool disabled: false
    signal updateValue(int value)
    signal undoPoint()

    width: box.width + 8 + label.implicitWidth
    height: 20

    Rectangle {
        id: box
        objectName: "box"
        width: 30
        height: 16
        radius: 8
        anchors.verticalCenter: parent.verticalCenter
        color: root.value === 1 ? (root.disabled ? "#737373" : TC.pmToggleSelectedColor) : TC.ddlbBGColor
        border.width: 1
        border.color: TC.colorDivider
        Rectangle {
            width: 12
            height: 12
            radius: 6
            y: 2
            x: root.value === 1 ? parent.width - width - 2 : 2
            color: TC.sliderHandleColor
            Behavior on x { NumberAnimation { duration: 70 } }
        }
        MouseArea {
            anchors.fill: parent
            enabled: !root.disabled
            onClicked: { root.updateValue(root.value === 1 ? 0 : 1); root.undoPoint() }
        }
    }
    Text {
        id: label
        anchors.left: box.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.labelText
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        MouseArea {
            anchors.fill: parent
            enabled: !root.disabled
            onClicked: { root.updateValue(root.defaultValue); root.undoPoint() }
        }
    }
}
