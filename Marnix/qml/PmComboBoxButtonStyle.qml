import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// Makes a Button look like a drop-down list (its menu is a pop-up menu), with
// a ring while it has the keyboard focus.
ButtonStyle {
    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 26
        radius: 3
        color: TC.ddlbBGColor
        border.width: 1
        border.color: TC.ddlbBorderColor
        Image {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            source: "qrc:/TStyle/icons/ddlb_arrow.png"
            sourceSize: Qt.size(10, 10)
            opacity: control.enabled ? 1 : 0.2
        }
        FocusRing {
            shown: control.activeFocus
            itemRadius: 3
        }
    }
    label: Item {
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 5
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            elide: Text.ElideRight
            font.bold: true
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.2
            color: control.enabled ? TC.ddlbLabelColor : TC.ddlbDisabledLabelColor
        }
    }
}
