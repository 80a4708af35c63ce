import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// Luminance zones from black to white as a row of grey boxes; a click turns a
// zone on or off and asks for the new bit mask (bit k = zone k).
Item {
    id: root
    property int zoneCount: 11
    property int value: 0
    signal updateValue(int value)
    signal undoPoint()

    width: zoneCount * 24
    height: 34

    Row {
        Repeater {
            model: root.zoneCount
            Rectangle {
                objectName: "zone" + index
                readonly property bool selected: (root.value & (1 << index)) !== 0
                width: 24
                height: 24
                color: Qt.rgba(index / (root.zoneCount - 1), index / (root.zoneCount - 1), index / (root.zoneCount - 1), 1)
                border.width: selected ? 2 : 1
                border.color: selected ? TC.velmoraBlue : TC.colorDivider
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.updateValue(root.value ^ (1 << index))
                        root.undoPoint()
                    }
                }
            }
        }
    }
    Text {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        text: "Shadows"
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 0.8
    }
    Text {
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        text: "Highlights"
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 0.8
    }
}
