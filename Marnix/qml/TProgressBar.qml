import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// An indeterminate progress bar that shows only when the work lasts longer
// than showDelay, so short work does not flicker.
Item {
    id: root
    property bool running: false
    property int showDelay: 500
    readonly property bool shown: running && delay.elapsed

    width: 200
    height: 4
    visible: shown
    clip: true

    Timer {
        id: delay
        property bool elapsed: false
        interval: root.showDelay
        running: root.running
        onTriggered: elapsed = true
    }
    onRunningChanged: if (!running) delay.elapsed = false

    Rectangle {
        anchors.fill: parent
        color: TC.scrollBarBGColor
    }
    Rectangle {
        id: runner
        width: parent.width / 3
        height: parent.height
        color: TC.velmoraBlue
        NumberAnimation on x {
            from: -runner.width
            to: root.width
            duration: 1200
            loops: Animation.Infinite
            running: root.shown
        }
    }
}
