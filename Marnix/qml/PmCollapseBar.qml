import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A side bar that folds to a thin strip with its toggle; the owner decides
// (collapseClicked) and sets collapsed.
Rectangle {
    id: root
    property bool collapsed: false
    property bool onLeftSide: false
    property int expandedWidth: TC.widthRightPan
    property int collapsedWidth: 14
    default property alias content: holder.data

    signal collapseClicked(bool collapse)

    width: collapsed ? collapsedWidth : expandedWidth
    height: parent ? parent.height : 400
    color: TC.colorPanelTop
    clip: true
    Behavior on width { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: root.onLeftSide ? 0 : root.collapsedWidth
        anchors.rightMargin: root.onLeftSide ? root.collapsedWidth : 0
        visible: !root.collapsed
    }

    Rectangle {
        id: strip
        objectName: "strip"
        width: root.collapsedWidth
        height: parent.height
        anchors.left: root.onLeftSide ? undefined : parent.left
        anchors.right: root.onLeftSide ? parent.right : undefined
        color: stripArea.containsMouse ? TC.colorDivider : TC.toolBarBGColor
        Image {
            anchors.centerIn: parent
            width: 10
            height: 10
            source: "qrc:/TStyle/icons/arrow_down.png"
            sourceSize: Qt.size(10, 10)
            rotation: (root.collapsed !== root.onLeftSide) ? 90 : 270
        }
        MouseArea {
            id: stripArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.collapseClicked(!root.collapsed)
        }
    }
}
