import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A row of radio buttons; choosing one asks for its index and an undo point.
Row {
    id: root
    property var model: []
    property int value: 0
    signal updateValue(int value)
    signal undoPoint()
    spacing: 12

    ExclusiveGroup { id: group }
    Repeater {
        model: root.model
        RadioButton {
            text: modelData
            exclusiveGroup: group
            checked: index === root.value
            onClicked: {
                checked = Qt.binding(function() { return index === root.value })
                if (index !== root.value) {
                    root.updateValue(index)
                    root.undoPoint()
                }
            }
            style: RadioButtonStyle {
                label: Text {
                    text: control.text
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                }
                indicator: Rectangle {
                    implicitWidth: 14
                    implicitHeight: 14
                    radius: 7
                    color: TC.ddlbBGColor
                    border.width: 1
                    border.color: TC.ddlbBorderColor
                    Rectangle {
                        anchors.centerIn: parent
                        width: 6
                        height: 6
                        radius: 3
                        color: TC.velmoraBlue
                        visible: control.checked
                    }
                }
            }
        }
    }
}
