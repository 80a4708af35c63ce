import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// The frame of an adjustment node's panel: title with reset and edit buttons
// above the panel's own content. node is the adjustment node (a layer of the
// effect's tree), or null; a node's name is its "name" property.
Rectangle {
    id: root
    property var node: null
    property string title: node && node.name !== undefined ? node.name : "Adjustment"
    property bool showEdit: false
    default property alias content: body.data
    signal resetClicked()
    signal editClicked()

    width: parent ? parent.width : TC.widthRightPan
    height: titleRow.height + body.height
    color: TC.colorWorkspaceBG

    TParamTitle {
        id: titleRow
        width: root.width
        title: root.title
        showEdit: root.showEdit
        onResetClicked: root.resetClicked()
        onEditClicked: root.editClicked()
    }
    Column {
        id: body
        y: titleRow.height
        width: root.width
        spacing: 4
    }
}
