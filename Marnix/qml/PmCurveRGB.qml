import QtQuick 2.15
import QtQuick.Controls 1.4
import "qrc:/TStyle/TStyleNova.js" as TC

// Tone curves of the luminance and of the red, green and blue channels, one
// shown at a time; edits ask for (channel, points).
Column {
    id: root
    property var curves: ({ "rgb": [Qt.point(0, 0), Qt.point(1, 1)], "red": [Qt.point(0, 0), Qt.point(1, 1)],
                            "green": [Qt.point(0, 0), Qt.point(1, 1)], "blue": [Qt.point(0, 0), Qt.point(1, 1)] })
    property string channel: "rgb"
    signal updateValue(string channel, var points)
    signal undoPoint()

    spacing: 6
    width: curve.width

    Row {
        spacing: 2
        ExclusiveGroup { id: tabs }
        Repeater {
            model: [{ key: "rgb", label: "RGB" }, { key: "red", label: "Red" },
                    { key: "green", label: "Green" }, { key: "blue", label: "Blue" }]
            Button {
                text: modelData.label
                checkable: true
                exclusiveGroup: tabs
                checked: root.channel === modelData.key
                style: PmTabButtonStyle {}
                onClicked: root.channel = modelData.key
            }
        }
    }
    PmCurve {
        id: curve
        points: root.curves && root.curves[root.channel] ? root.curves[root.channel] : [Qt.point(0, 0), Qt.point(1, 1)]
        curveColor: root.channel === "red" ? "#e0473e" : root.channel === "green" ? "#4cbb5a"
                  : root.channel === "blue" ? "#3d7fe0" : TC.colorButtonContentRGBA
        onUpdateValue: root.updateValue(root.channel, points)
        onUndoPoint: root.undoPoint()
    }
}
