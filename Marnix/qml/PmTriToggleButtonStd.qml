import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// A three-position switch: a click on a third asks for its value (0, 1 or 2)
// and an undo point, even when that third is already chosen; a click on the
// label asks for the default. It takes the keyboard focus (Tab), shows it as a
// ring, and the left and right arrows ask for the neighbouring position.
Item {
    id: root
    property string labelText: ""
    property int defaultValue: 0
    property int value: defaultValue
    property string leftText: "Low"
    property string middleText: "Medium"
    property string rightText: "High"
    property int sliderWidth: 200
    property int sliderHeight: 25
    property real sliderRadius: TC.globalRadius
    property bool showSideLabel: false

    signal updateValue(int value)
    signal undoPoint()

    width: showSideLabel ? sideLabel.width + 10 + sliderWidth : Math.max(sliderWidth, topLabel.implicitWidth)
    height: 24 + sliderHeight

    function choose(v) {
        updateValue(v)
        undoPoint()
    }

    activeFocusOnTab: true
    Keys.onLeftPressed: {
        if (value > 0)
            choose(value - 1)
    }
    Keys.onRightPressed: {
        if (value < 2)
            choose(value + 1)
    }

    Text {
        id: topLabel
        objectName: "topLabel"
        visible: !root.showSideLabel && text !== ""
        text: root.labelText
        anchors.left: parent.left
        anchors.bottom: track.top
        anchors.bottomMargin: 6
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        MouseArea {
            anchors.fill: parent
            onClicked: root.choose(root.defaultValue)
        }
    }

    Text {
        id: sideLabel
        objectName: "sideLabel"
        visible: root.showSideLabel && text !== ""
        width: visible ? implicitWidth : 0
        text: root.labelText
        anchors.left: parent.left
        anchors.verticalCenter: track.verticalCenter
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        MouseArea {
            anchors.fill: parent
            onClicked: root.choose(root.defaultValue)
        }
    }

    Rectangle {
        id: track
        objectName: "switch"
        x: root.showSideLabel ? sideLabel.width + 10 : 0
        anchors.bottom: parent.bottom
        width: root.sliderWidth
        height: root.sliderHeight
        radius: root.sliderRadius
        color: TC.ddlbBGColor
        border.width: 1
        border.color: TC.colorDivider

        FocusRing {
            shown: root.activeFocus
            itemRadius: root.sliderRadius
        }

        Rectangle {
            objectName: "indicator"
            x: Math.max(0, Math.min(2, root.value)) * width
            width: track.width / 3
            height: track.height
            radius: root.sliderRadius
            color: TC.pmToggleSelectedColor
            Behavior on x { NumberAnimation { duration: 70; easing.type: Easing.InOutQuad } }
        }

        Repeater {
            model: [root.leftText, root.middleText, root.rightText]
            Item {
                x: index * track.width / 3
                width: track.width / 3
                height: track.height
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.choose(index)
                }
            }
        }
    }
}
