import QtQuick 2.15
import QtQuick.Dialogs 1.3
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A labelled colour swatch; a click opens the colour dialog and a chosen
// colour is asked for with updateValue and an undo point.
Item {
    id: root
    property string labelText: ""
    property color value: "white"
    property color defaultValue: "white"
    property bool showAlpha: false

    signal updateValue(color value)
    signal undoPoint()

    width: 200
    height: 28

    Text {
        id: label
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.labelText
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (!Qt.colorEqual(root.value, root.defaultValue)) {
                    root.updateValue(root.defaultValue)
                    root.undoPoint()
                }
            }
        }
    }
    Rectangle {
        id: swatch
        objectName: "swatch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 20
        radius: 3
        color: root.value
        border.width: 1
        border.color: TC.ddlbBorderColor
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: dialogLoader.active = true
        }
    }
    Loader {
        id: dialogLoader
        active: false
        sourceComponent: ColorDialog {
            title: root.labelText !== "" ? root.labelText : "Choose a Colour"
            color: root.value
            showAlphaChannel: root.showAlpha
            Component.onCompleted: open()
            onAccepted: {
                root.updateValue(color)
                root.undoPoint()
                dialogLoader.active = false
            }
            onRejected: dialogLoader.active = false
        }
    }
}
