import QtQuick 2.15
import QtQuick.Controls 1.4

// The view modes of the image view as one exclusive group; viewModeChosen asks
// the owner to switch (it sets viewMode).
Row {
    id: root
    property string viewMode: "processed"
    signal viewModeChosen(string mode)
    spacing: 2

    ExclusiveGroup { id: modes }
    Repeater {
        model: [
            { mode: "original", label: "Original", icon: "qrc:/Marnix/icons/view_original.png" },
            { mode: "processed", label: "Processed", icon: "qrc:/Marnix/icons/view_processed.png" },
            { mode: "split", label: "Split", icon: "qrc:/Marnix/icons/view_split.png" },
            { mode: "sideBySide", label: "Side by Side", icon: "qrc:/Marnix/icons/view_sidebyside.png" }
        ]
        TViewButton {
            objectName: "view_" + modelData.mode
            viewMode: modelData.mode
            iconSource: modelData.icon
            tooltip: modelData.label
            exclusiveGroup: modes
            checked: root.viewMode === modelData.mode
            onClicked: {
                checked = Qt.binding(function() { return root.viewMode === modelData.mode })
                root.viewModeChosen(modelData.mode)
            }
        }
    }
}
