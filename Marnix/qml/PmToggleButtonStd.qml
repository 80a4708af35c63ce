import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Keyboard.js" as Keyboard

// A two-position switch. A click, a drag that ends on the other side or a click
// on the label asks the owner for the new value (updateValue, then undoPoint);
// the indicator follows value. Unless disabled it takes the keyboard focus
// (Tab) and shows it as a ring; Space toggles, the left and right arrows ask
// for that side.
Item {
    id: root
    property string labelText: ""
    property int defaultValue: 0
    property int value: defaultValue
    property string leftText: ""
    property string rightText: ""
    property int sliderWidth: 75
    property int sliderHeight: 36
    property real sliderRadius: TC.globalRadius
    property bool showSideLabel: false
    property bool disabled: false

    signal updateValue(int value)
    signal undoPoint()

    width: showSideLabel ? sideLabel.width + 10 + sliderWidth : Math.max(sliderWidth, topLabel.implicitWidth)
    height: 24 + sliderHeight

    function toggle() {
        updateValue(value === 1 ? 0 : 1)
        undoPoint()
    }

    function restoreDefault() {
        updateValue(defaultValue)
        undoPoint()
    }

    function chooseSide(v) {
        if (!disabled && value !== v) {
            updateValue(v)
            undoPoint()
        }
    }

    activeFocusOnTab: !disabled
    Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
    Keys.onSpacePressed: {
        if (!disabled && !event.isAutoRepeat)
            toggle()
    }
    Keys.onLeftPressed: chooseSide(0)
    Keys.onRightPressed: chooseSide(1)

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
            enabled: !root.disabled
            onClicked: root.restoreDefault()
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
            enabled: !root.disabled
            onClicked: root.restoreDefault()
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
            id: indicator
            objectName: "indicator"
            readonly property real restX: root.value === 1 ? track.width - width : 0
            x: restX
            width: track.width / 2
            height: track.height
            radius: root.sliderRadius
            color: root.disabled ? "#737373" : TC.pmToggleSelectedColor
            Behavior on x {
                enabled: !switchArea.drag.active
                NumberAnimation { duration: 70; easing.type: Easing.InOutQuad }
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: (parent.width / 2 - width) / 2
            text: root.leftText
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: parent.width / 2 + (parent.width / 2 - width) / 2
            text: root.rightText
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
        }

        MouseArea {
            id: switchArea
            anchors.fill: parent
            enabled: !root.disabled
            drag.target: indicator
            drag.axis: Drag.XAxis
            drag.minimumX: 1
            drag.maximumX: track.width - indicator.width
            property real pressX: 0
            property bool dragged: false
            onPressed: {
                pressX = mouse.x
                dragged = false
            }
            onPositionChanged: {
                if (Math.abs(mouse.x - pressX) >= 4)
                    dragged = true
            }
            // A drag decides by where the indicator came to rest; a click
            // (no drag) always toggles.
            onReleased: {
                if (!dragged)
                    return
                var restsRight = indicator.x + indicator.width / 2 > track.width / 2
                if (restsRight !== (root.value === 1))
                    root.toggle()
                indicator.x = Qt.binding(function() { return indicator.restX })
            }
            onClicked: {
                if (!dragged)
                    root.toggle()
            }
        }
    }
}
