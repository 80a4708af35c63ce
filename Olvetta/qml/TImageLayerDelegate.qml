import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// One image layer: visibility, thumbnail, name and opacity.
Rectangle {
    id: root
    property string name: ""
    property var thumbnail: null
    property bool layerVisible: true
    property real layerOpacity: 1
    property bool selected: false
    signal clicked()
    signal visibilityToggled(bool visible)

    width: parent ? parent.width : 300
    height: 52
    color: selected ? TC.icoBtnCheckedColor : "transparent"
    border.width: selected ? 1 : 0
    border.color: TC.icoBtnCheckedBorder

    MouseArea { anchors.fill: parent; onClicked: root.clicked() }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 4
        spacing: 6
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            buttonWidth: 26; buttonHeight: 26
            iconName: "eye"
            opacity: root.layerVisible ? 1 : 0.4
            onClicked: root.visibilityToggled(!root.layerVisible)
        }
        TSMatView {
            id: thumb
            width: 56
            height: 42
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            SectionTitle { width: root.width - 110; text: root.name }
            PanelText { text: Math.round(root.layerOpacity * 100) + "%" }
        }
    }
    Binding {
        target: thumb
        property: "tsmat"
        value: root.thumbnail
        when: root.thumbnail !== null && root.thumbnail !== undefined
    }
}
