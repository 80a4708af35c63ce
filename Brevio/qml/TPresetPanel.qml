import QtQuick 2.12
import QtQuick.Controls 1.4
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The right column's preset side. For now it only leads back to the controls;
// the collections and the live preset thumbnails come with the preset browser.
Rectangle {
    id: root
    objectName: "presetPanel"
    color: TC.colorWorkspaceBG

    property var teffect: null
    property var presetExplorer: null
    property var procView: null
    property var imageArea: null
    property var actions: null
    property int editorMode: 0
    property bool imageOpen: false
    // The file of the preset whose trash button was pressed last.
    property string nextPresetToDelete: ""
    property int collectionIndex: -1

    // false: the user asks for the adjustment controls.
    signal presetButton(bool btnChecked)
    signal editPreset(string path, string name, string metaData)

    function unselectCollections() {
        collectionIndex = -1
    }
    function refreshCollectionIndex() {
        collectionIndex = -1
        collectionIndex = 0
    }

    Rectangle {
        id: toolBar
        objectName: "presetToolBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: TC.toolBarHeight
        color: TC.toolBarBGColor

        Item {
            id: controlsButton
            objectName: "controlsButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: controlsRow.width + 8
            height: 30
            opacity: root.imageOpen ? 1.0 : 0.2

            Row {
                id: controlsRow
                anchors.centerIn: parent
                spacing: 6
                Rectangle {
                    width: 26
                    height: 26
                    radius: 13
                    color: TC.stdBtnGray
                    anchors.verticalCenter: parent.verticalCenter
                    Image {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        sourceSize: Qt.size(16, 16)
                        source: "qrc:/TStyle/icons/controls.png"
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Controls"
                    color: TC.colorButtonContentRGBA
                    font.pointSize: fontSizeStd
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u203A"
                    color: TC.colorButtonContentRGBA
                    font.pointSize: fontSizeStd * 1.4
                }
            }
            MouseArea {
                id: controlsArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.presetButton(false)
            }
        }
    }
}
