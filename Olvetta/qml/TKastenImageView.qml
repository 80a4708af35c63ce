import QtQuick 2.12
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The layer-editing module's image view: the before/after view with the
// selected layer's outline drawn over it while a layer is being transformed.
TEModBaseImageView {
    id: root
    property var effect: null
    property bool showLayerBounds: false
    // The selected layer's rectangle in view coordinates (0..1).
    property rect layerRect: Qt.rect(0, 0, 1, 1)

    Component.onCompleted: {
        if (effect && effect.viewerUid !== undefined)
            effect.viewerUid = afterUid
    }

    Rectangle {
        objectName: "layerBounds"
        visible: root.showLayerBounds
        x: root.layerRect.x * root.width
        y: root.layerRect.y * root.height
        width: root.layerRect.width * root.width
        height: root.layerRect.height * root.height
        color: "transparent"
        border.width: 1
        border.color: TC.velmoraBlue
    }
}
