import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A drop-down list that opens while the pointer rests on it and closes when
// it leaves; activated(index) reports a choice.
Item {
    id: root
    property var model: []
    property int currentIndex: model && model.length > 0 ? 0 : -1
    readonly property string currentText: model && currentIndex >= 0 && currentIndex < model.length ? model[currentIndex] : ""
    signal activated(int index)

    width: 150
    height: 26

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: TC.ddlbBGColor
        border.width: 1
        border.color: hover.containsMouse ? TC.velmoraBlue : TC.ddlbBorderColor
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: root.currentText
            color: TC.ddlbLabelColor
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
        }
    }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        onEntered: openTimer.start()
        onExited: openTimer.stop()
        onClicked: list.open()
    }
    Timer { id: openTimer; interval: 300; onTriggered: list.open() }

    QQC2.Popup {
        id: list
        y: root.height
        width: root.width
        padding: 0
        background: Rectangle { color: TC.ddlbBGColor; border.width: 1; border.color: TC.ddlbBorderColor }
        contentItem: Column {
            MouseArea {
                width: root.width
                height: column.height
                hoverEnabled: true
                onExited: list.close()
                Column {
                    id: column
                    Repeater {
                        model: root.model
                        Rectangle {
                            width: root.width
                            height: root.height
                            color: rowArea.containsMouse ? TC.icoBtnCheckedColor : "transparent"
                            Text {
                                anchors.left: parent.left
                                anchors.leftMargin: 6
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData
                                color: TC.ddlbLabelColor
                                font.family: TFonts.fontProximaNovaRegularLoader.name
                                font.pointSize: fontSizeStd
                            }
                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: {
                                    root.currentIndex = index
                                    root.activated(index)
                                    list.close()
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
