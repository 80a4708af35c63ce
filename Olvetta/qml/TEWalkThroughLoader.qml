import QtQuick 2.12

// Loads the walk-through over the workspace while `show` is set.
Loader {
    id: root
    property bool show: false
    property var steps: []
    signal finished(bool skipped)

    active: show
    sourceComponent: TEWalkThroughPanel {
        steps: root.steps
        onFinished: root.finished(skipped)
    }
}
