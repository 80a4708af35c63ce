import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/TStyle/TStyleNova.js" as TC

// Scroll bars of the panels: a dark track, a rounded handle, no arrow buttons.
ScrollViewStyle {
    transientScrollBars: false
    scrollBarBackground: Rectangle {
        implicitWidth: 16
        implicitHeight: 12
        color: TC.scrollBarBGColor
    }
    handle: Item {
        implicitWidth: 15
        implicitHeight: 12
        Rectangle {
            anchors.centerIn: parent
            width: parent.width - 7
            height: parent.height - 2
            radius: width / 2
            color: styleData.hovered ? TC.scrollBarHandleHoverColor : TC.scrollBarHandleColor
        }
    }
    incrementControl: Item { implicitWidth: 0; implicitHeight: 0 }
    decrementControl: Item { implicitWidth: 0; implicitHeight: 0 }
}
