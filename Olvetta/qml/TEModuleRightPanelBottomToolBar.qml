import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The bar under a module's right panel: reset on the left, cancel and apply
// (or save) on the right.
TToolBar {
    id: root
    property bool hostMode: false
    signal resetClicked()
    signal cancelClicked()
    signal applyClicked()

    TToolButton {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        buttonWidth: 80
        text: "Reset"
        onClicked: root.resetClicked()
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        TToolButton {
            buttonWidth: 80
            visible: root.hostMode
            text: "Cancel"
            onClicked: root.cancelClicked()
        }
        TToolButton {
            buttonWidth: 80
            text: root.hostMode ? "Apply" : "Save"
            inColor: TC.velmoraBlue
            gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
            onClicked: root.applyClicked()
        }
    }
}
