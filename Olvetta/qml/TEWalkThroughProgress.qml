import QtQuick 2.12
import "qrc:/TStyle/TStyleNova.js" as TC

// One dot per walk-through step, the current one in the accent colour.
Row {
    id: root
    property int count: 0
    property int current: 0
    spacing: 6
    Repeater {
        model: root.count
        delegate: Rectangle {
            width: 8
            height: 8
            radius: 4
            color: index === root.current ? TC.velmoraBlue : TC.colorDivider
        }
    }
}
