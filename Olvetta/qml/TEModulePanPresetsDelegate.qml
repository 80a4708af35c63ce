import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// One effect of the browser: its thumbnail (a CPU image drawn by TSMatView),
// name, favourite star and like count.
Rectangle {
    id: root
    property var thumbnail: null
    property string name: ""
    property bool favourite: false
    property bool liked: false
    property int likes: 0
    property bool selected: false

    signal clicked()
    signal favouriteToggled(bool favourite)
    signal likeToggled(bool liked)

    width: 140
    height: 130
    radius: TC.globalRadius
    color: selected ? TC.icoBtnCheckedColor : "transparent"
    border.width: selected ? 2 : 0
    border.color: TC.velmoraBlue

    TSMatView {
        id: view
        x: 6
        y: 6
        width: parent.width - 12
        height: 90
    }
    Binding {
        target: view
        property: "tsmat"
        value: root.thumbnail
        when: root.thumbnail !== null && root.thumbnail !== undefined
    }
    MouseArea { anchors.fill: parent; onClicked: root.clicked() }
    PanelText {
        x: 6
        anchors.top: view.bottom
        anchors.topMargin: 4
        width: parent.width - 60
        text: root.name
        color: TC.colorButtonContentRGBA
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.top: view.bottom
        IconButton {
            buttonWidth: 22; buttonHeight: 22; iconWidth: 14; iconHeight: 14
            iconName: "star"
            checked: root.favourite
            onClicked: root.favouriteToggled(!root.favourite)
        }
        IconButton {
            buttonWidth: 22; buttonHeight: 22; iconWidth: 14; iconHeight: 14
            iconName: "heart"
            checked: root.liked
            text: root.likes > 0 ? String(root.likes) : ""
            onClicked: root.likeToggled(!root.liked)
        }
    }
}
