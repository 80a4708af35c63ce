import QtQuick 2.12
import QtQuick.Window 2.12
import TBase 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The in-window modal dialog the components share: it fills its parent, blocks
// all mouse input underneath, fades in over 100 ms, and after a button choice
// fades out and reports the choice 125 ms later. It never destroys itself: its
// owner unloads it in the handler of the result. It keeps the keyboard as a
// desktop dialog does: Return and Enter ask for the default choice, Escape for
// the cancelling one, Tab and Backtab move between its controls and never out
// of it, the focus comes back to it when anything underneath takes it, and no
// shortcut or menu mnemonic of the window acts while it shows.
FocusScope {
    id: dialog
    anchors.fill: parent
    opacity: 0

    property int boxWidth: 450
    property real overlayOpacity: 0
    property string title: ""
    // The header row (title, and whatever sits at its right) shows when there is a title.
    property bool showHeader: title !== ""
    // The item that takes the keyboard focus when the dialog opens.
    property Item focusItem: null
    default property alias content: contentColumn.data
    property alias headerRight: headerRightHolder.data
    property alias buttons: buttonRow.data
    property alias footerLeft: footerLeftHolder.data
    property alias dialogBox: box
    // false: the dialog draws its own framed panels (in `panels`) and the
    // shared box stays hidden.
    property bool framed: true
    property alias panels: panelLayer.data
    // The box follows a change of its content's height in this many ms (0: at once).
    property int boxResizeDuration: 0
    readonly property bool closing: d.chosen !== ""

    // Return or Enter was pressed; the component clicks its default button.
    signal returnPressed()
    // Escape was pressed; the component cancels or closes, or does nothing
    // where nothing may end it.
    signal escapePressed()
    // 125 ms after choose(name): the component emits its result signal.
    signal chosen(string name)

    // Starts the fade-out; a dialog that is already closing ignores further choices,
    // so one dialog gives one result.
    function choose(name) {
        if (closing)
            return false
        d.chosen = name
        dialog.opacity = 0
        resultTimer.start()
        return true
    }

    // Whether the item lies in this dialog.
    function holds(item) {
        for (var p = item; p; p = p.parent) {
            if (p === dialog)
                return true
        }
        return false
    }

    // Gives the keyboard focus to the item that takes it when the dialog opens.
    function takeFocus() {
        if (focusItem && focusItem.visible && focusItem.enabled)
            focusItem.forceActiveFocus()
        else
            dialog.forceActiveFocus()
    }

    // The focus left the dialog: Tab past its last control (or Backtab past
    // its first) wraps around inside it; anything else gives it back to where
    // it was in the dialog.
    function keepFocus() {
        var focused = Window.activeFocusItem
        if (closing || !visible || !focused || holds(focused))
            return
        var last = d.lastFocused
        if (!last || !holds(last) || !last.visible) {
            takeFocus()
            return
        }
        var forward = last.nextItemInFocusChain(true) === focused
        var backward = last.nextItemInFocusChain(false) === focused
        if (!forward && !backward) {
            last.forceActiveFocus()
            return
        }
        var item = focused
        // The focus chain is the window's: follow it until it comes back in.
        for (var i = 0; i < 10000 && item && !holds(item); ++i)
            item = item.nextItemInFocusChain(forward)
        if (item && holds(item))
            item.forceActiveFocus()
        else
            takeFocus()
    }

    // The item that takes the focus may change once the dialog is made (a
    // box's owner names its buttons after it is created): while the dialog
    // itself holds the keyboard, or a control of it that is gone, the new
    // one takes it and shows its ring.
    onFocusItemChanged: Qt.callLater(retakeFocus)
    function retakeFocus() {
        var focused = Window.activeFocusItem
        if (closing || !visible)
            return
        if (!focused || focused === dialog || !holds(focused) || !focused.visible)
            takeFocus()
    }

    readonly property Item windowFocusItem: Window.activeFocusItem
    onWindowFocusItemChanged: {
        if (windowFocusItem && holds(windowFocusItem))
            d.lastFocused = windowFocusItem
        else
            Qt.callLater(keepFocus)
    }

    QtObject {
        id: d
        property string chosen: ""
        // The item in the dialog that had the focus last.
        property Item lastFocused: null
    }

    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.Linear } }

    Component.onCompleted: {
        TUtils.holdShortcuts(dialog)
        dialog.forceActiveFocus()
        takeFocus()
        dialog.opacity = 1
    }

    // Every key stays in the dialog; Tab and Backtab move on between its
    // controls (the focus chain's own step, kept inside by keepFocus).
    Keys.onPressed: {
        if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
            // From the dialog itself the step goes to its first (or last) control.
            if (Window.activeFocusItem === dialog) {
                var next = dialog.nextItemInFocusChain(event.key === Qt.Key_Tab)
                if (next && holds(next))
                    next.forceActiveFocus()
                event.accepted = true
                return
            }
            event.accepted = false
            return
        }
        event.accepted = true
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !closing)
            dialog.returnPressed()
        else if (event.key === Qt.Key_Escape && !closing)
            dialog.escapePressed()
    }

    Timer {
        id: resultTimer
        objectName: "resultTimer"
        interval: 125
        onTriggered: dialog.chosen(d.chosen)
    }

    Rectangle {
        objectName: "overlay"
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: dialog.overlayOpacity
    }

    // Takes every mouse event so nothing underneath reacts while the dialog is up.
    MouseArea {
        objectName: "inputBlocker"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onPressed: mouse.accepted = true
        onWheel: wheel.accepted = true
    }

    Rectangle {
        id: box
        objectName: "dialogBox"
        anchors.centerIn: parent
        width: dialog.boxWidth
        height: layout.height + 40
        color: TC.colorPanelTop
        border.width: 1
        border.color: TC.colorDivider
        radius: TC.globalRadius
        visible: dialog.framed
        Behavior on height {
            enabled: dialog.boxResizeDuration > 0
            NumberAnimation { duration: dialog.boxResizeDuration; easing.type: Easing.InOutQuad }
        }

        Column {
            id: layout
            y: 20
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 40
            spacing: 14

            Item {
                width: parent.width
                height: Math.max(titleText.implicitHeight, headerRightHolder.childrenRect.height)
                visible: dialog.showHeader
                Text {
                    id: titleText
                    objectName: "dialogTitle"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.title
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd * 1.75
                    font.bold: true
                }
                Item {
                    id: headerRightHolder
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: childrenRect.width
                    height: childrenRect.height
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: TC.colorDivider
                visible: dialog.showHeader
            }
            Column {
                id: contentColumn
                width: parent.width
                spacing: 10
            }
            Item {
                width: parent.width
                height: Math.max(buttonRow.height, footerLeftHolder.childrenRect.height)
                Item {
                    id: footerLeftHolder
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: childrenRect.width
                    height: childrenRect.height
                }
                Row {
                    id: buttonRow
                    objectName: "buttonRow"
                    anchors.right: parent.right
                    spacing: 10
                }
            }
        }
    }

    Item {
        id: panelLayer
        anchors.fill: parent
    }
}
