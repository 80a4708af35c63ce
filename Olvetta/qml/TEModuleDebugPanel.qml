import QtQuick 2.12
import QtQuick.Window 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// A window listing the parameter state of an effect (its preset map), for
// finding out what a module holds while developing it.
Window {
    id: root
    property var effect: null
    title: "Parameter state"
    width: 420
    height: 520
    color: TC.colorWorkspaceBG

    function entries() {
        if (!effect || typeof effect.getPreset !== "function")
            return []
        var preset = effect.getPreset()
        var list = []
        for (var key in preset)
            list.push({ key: key, value: JSON.stringify(preset[key]) })
        list.sort(function(a, b) { return a.key < b.key ? -1 : 1 })
        return list
    }

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 10
        clip: true
        model: root.visible ? root.entries() : []
        delegate: Row {
            width: list.width
            PanelText { width: parent.width * 0.4; text: modelData.key; font.bold: true }
            PanelText { width: parent.width * 0.6; text: modelData.value }
        }
    }
    Timer {
        interval: 1000
        repeat: true
        running: root.visible
        onTriggered: list.model = root.entries()
    }
}
