import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A search field with its magnifier and a clear button; reports the text as
// it is typed.
Rectangle {
    id: root
    property alias searchText: field.text
    property string placeholder: "Search"
    width: 200
    height: 28
    radius: TC.globalRadius
    color: TC.ddlbBGColor
    border.color: field.activeFocus ? TC.velmoraBlue : TC.ddlbBorderColor

    function clear() { field.text = "" }

    Image {
        id: magnifier
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        source: "qrc:/Olvetta/icons/search.png"
        layer.enabled: true
        layer.effect: ColorOverlay { color: TC.colorSubText }
    }
    TextField {
        id: field
        objectName: "searchField"
        anchors.left: magnifier.right
        anchors.right: clearButton.left
        anchors.verticalCenter: parent.verticalCenter
        placeholderText: root.placeholder
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd
        style: TextFieldStyle {
            textColor: TC.ddlbLabelColor
            placeholderTextColor: TC.ddlbDisabledLabelColor
            background: Item {}
        }
    }
    Image {
        id: clearButton
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        visible: field.text !== ""
        source: "qrc:/Olvetta/icons/close.png"
        MouseArea { anchors.fill: parent; onClicked: root.clear() }
    }
}
