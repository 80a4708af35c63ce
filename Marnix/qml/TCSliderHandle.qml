import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The slider's handle: a small rounded square with the value shown above it
// while the slider is held, and a ring around it while the slider has the
// keyboard focus.
Item {
    id: handle
    property string valueText: ""
    property bool pressed: false
    property bool focused: false

    width: 21
    height: 21

    Rectangle {
        anchors.centerIn: parent
        width: 13
        height: 13
        radius: 6
        border.width: 2
        color: TC.sliderHandleColor
        border.color: TC.sliderHandleBorderColor

        FocusRing {
            shown: handle.focused
            spacing: 1
            itemRadius: 6
        }
    }

    Text {
        id: caption
        objectName: "valueCaption"
        visible: handle.pressed
        text: handle.valueText
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.top
        anchors.bottomMargin: 10 - (parent.height - 13) / 2
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
    }
}
