import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The heading of the effect browser with the count shown and the collapse
// chevron.
Rectangle {
    id: root
    property string title: "Effects"
    property int count: 0
    property bool expanded: true
    signal toggled(bool expanded)

    width: TC.widthRightPan
    height: TC.collGrpHeaderHeight
    color: TC.colorPanelTop
    Image {
        id: chevron
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        source: "qrc:/TStyle/icons/arrow_down.png"
        rotation: root.expanded ? 0 : 270
    }
    SectionTitle {
        anchors.left: chevron.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.title + (root.count > 0 ? " (" + root.count + ")" : "")
    }
    MouseArea { anchors.fill: parent; onClicked: root.toggled(!root.expanded) }
}
