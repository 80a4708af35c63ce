import QtQuick 2.12
import Marnix 1.0

// The crop view: the whole image in one colour-managed view with the crop
// frame over it; edits go straight to the effect's crop parameters when an
// effect with them is given.
Item {
    id: root
    property var effect: null
    property real aspect: 0
    readonly property alias view: view
    readonly property alias overlay: overlay

    TGLImageView {
        id: view
        anchors.fill: parent
    }
    TCropOverlay {
        id: overlay
        aspect: root.aspect
        cropRect: root.effect && root.effect.cropRect !== undefined ? root.effect.cropRect : Qt.rect(0, 0, 1, 1)
        angle: root.effect && root.effect.cropAngle !== undefined ? root.effect.cropAngle : 0
        onCropEdited: {
            if (root.effect && root.effect.cropRect !== undefined)
                root.effect.cropRect = cropRect
            else
                overlay.cropRect = cropRect
        }
        onAngleEdited: {
            if (root.effect && root.effect.cropAngle !== undefined)
                root.effect.cropAngle = angle
            else
                overlay.angle = angle
        }
    }
}
