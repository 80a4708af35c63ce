import QtQuick 2.12
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The healing-brush panel: brush size and the patch size it searches with,
// plus undoing the last stroke or all of them.
Column {
    id: root
    property real brushSize: 40
    property real patchSize: 4
    property int strokeCount: 0
    signal brushSizeEdited(real size)
    signal patchSizeEdited(real size)
    signal undoLastStroke()
    signal clearStrokes()
    width: TC.widthRightPan
    spacing: 8

    SectionTitle { text: "Healing Brush" }
    PmSlider {
        text: "Size"
        minimumValue: 2
        maximumValue: 500
        stepSize: 1
        defaultValue: 40
        value: root.brushSize
        onUpdateValue: root.brushSizeEdited(Math.round(value))
    }
    PmSlider {
        text: "Patch"
        minimumValue: 2
        maximumValue: 16
        stepSize: 1
        defaultValue: 4
        value: root.patchSize
        onUpdateValue: root.patchSizeEdited(Math.round(value))
    }
    Row {
        spacing: 10
        TToolButton { buttonWidth: 120; text: "Undo Stroke"; enabled: root.strokeCount > 0; onClicked: root.undoLastStroke() }
        TToolButton { buttonWidth: 120; text: "Clear All"; enabled: root.strokeCount > 0; onClicked: root.clearStrokes() }
    }
}
