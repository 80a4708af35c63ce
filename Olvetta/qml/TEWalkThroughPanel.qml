import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A walk-through call-out: a bubble beside the item a step explains (each step
// { title, text, target }), with its progress and buttons.
Item {
    id: root
    anchors.fill: parent

    property var steps: []
    property int current: 0
    readonly property var step: steps.length > current ? steps[current] : null

    signal finished(bool skipped)

    function go(delta) {
        var n = current + delta
        if (n >= steps.length)
            finished(false)
        else if (n >= 0)
            current = n
    }

    Rectangle {
        id: bubble
        objectName: "walkThroughBubble"
        visible: root.step !== null
        width: 300
        height: content.height + 24
        radius: TC.globalRadius
        color: TC.colorPanelTop
        border.color: TC.velmoraBlue
        x: {
            var t = root.step && root.step.target ? root.step.target : null
            if (!t)
                return (root.width - width) / 2
            var p = t.mapToItem(root, t.width, 0)
            return Math.max(0, Math.min(root.width - width, p.x + 10))
        }
        y: {
            var t = root.step && root.step.target ? root.step.target : null
            if (!t)
                return (root.height - height) / 2
            var p = t.mapToItem(root, 0, 0)
            return Math.max(0, Math.min(root.height - height, p.y))
        }
        Column {
            id: content
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            TEWalkThroughText {
                width: parent.width
                title: root.step ? root.step.title : ""
                text: root.step ? root.step.text : ""
            }
            TEWalkThroughProgress {
                count: root.steps.length
                current: root.current
            }
            TEWalkThroughPanelBottom {
                width: parent.width
                current: root.current
                count: root.steps.length
                onSkip: root.finished(true)
                onBack: root.go(-1)
                onNext: root.go(1)
            }
        }
    }
}
