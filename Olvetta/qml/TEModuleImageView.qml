import QtQuick 2.12

// The effect module's image view: the before/after view tied to an effect,
// which draws its previews into the "after" view and the original into the
// "before" view.
TEModBaseImageView {
    id: root
    property var effect: null

    function attach() {
        if (effect && effect.viewerUid !== undefined)
            effect.viewerUid = afterUid
    }
    onEffectChanged: attach()
    Component.onCompleted: attach()
}
