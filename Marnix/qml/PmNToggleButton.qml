import QtQuick 2.15
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A switch of any number of positions, one per label of model; a click on a
// position asks for its index and an undo point.
Item {
    id: root
    property string labelText: ""
    property var model: ["One", "Two"]
    property int defaultValue: 0
    property int value: defaultValue
    property int sliderWidth: 60 * Math.max(1, count)
    property int sliderHeight: 25
    readonly property int count: model ? model.length : 0

    signal updateValue(int value)
    signal undoPoint()

    width: Math.max(sliderWidth, label.implicitWidth)
    height: 24 + sliderHeight

    Text {
        id: label
        text: root.labelText
        color: TC.colorButtonContentRGBA
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.1
        MouseArea {
            anchors.fill: parent
            onClicked: { root.updateValue(root.defaultValue); root.undoPoint() }
        }
    }
    Rectangle {
        id: track
        objectName: "switch"
        anchors.bottom: parent.bottom
        width: root.sliderWidth
        height: root.sliderHeight
        radius: TC.globalRadius
        color: TC.ddlbBGColor
        border.width: 1
        border.color: TC.colorDivider
        Rectangle {
            visible: root.count > 0
            x: Math.max(0, Math.min(root.count - 1, root.value)) * width
            width: root.count > 0 ? track.width / root.count : 0
            height: track.height
            radius: TC.globalRadius
            color: TC.pmToggleSelectedColor
            Behavior on x { NumberAnimation { duration: 70; easing.type: Easing.InOutQuad } }
        }
        Repeater {
            model: root.model
            Item {
                x: index * width
                width: track.width / root.count
                height: track.height
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: { root.updateValue(index); root.undoPoint() }
                }
            }
        }
    }
}
