import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// The keyboard focus of a control: a ring in the accent colour around the
// item it is placed in, `spacing` pixels outside its edges (inside for a
// negative spacing), while `shown` is true.
Rectangle {
    property bool shown: false
    property real spacing: 2
    // The rounding of the item the ring goes around.
    property real itemRadius: TC.globalRadius

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -(spacing + border.width)
    radius: Math.max(0, itemRadius + spacing + border.width)
    color: "transparent"
    border.width: 2
    border.color: TC.velmoraBlue
    visible: shown
}
