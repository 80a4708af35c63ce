import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls 2.12 as QQC2
import Qt.labs.folderlistmodel 2.12
import TBase 1.0
import TStyle 1.0
import Marnix 1.0
import "qrc:/Marnix/parts"
import "qrc:/Marnix/parts/Keyboard.js" as Keyboard
import "qrc:/TStyle/TStyleNova.js" as TC

// The right column's preset side: the presets of one collection as live
// thumbnails of the open image. A click applies a preset; a second click on
// the current one leads to the controls with the preset's values. The panel
// lists folders and files through folder models, so a preset that is saved,
// deleted or renamed shows up or vanishes by itself.
Rectangle {
    id: root
    objectName: "presetPanel"
    color: TC.colorWorkspaceBG

    property var teffect: null
    property var presetExplorer: null
    property var procView: null
    property var imageArea: null
    property var actions: null
    property int editorMode: 0
    property bool imageOpen: false
    // The file of the preset whose trash button was pressed last.
    property string nextPresetToDelete: ""
    property int collectionIndex: -1
    property int currentPresetIndex: -1
    // Guids whose thumbnail the effect is computing for the current image. An
    // entry made again while its request runs (the folder model reloads) waits
    // for that answer instead of asking a second time.
    property var pendingThumbnails: ({})

    // The user's own collection: new presets go there.
    readonly property string userCollection: "6-My Collection"
    readonly property bool panelShown: typeof mainSettings !== "undefined" && mainSettings
                                       ? mainSettings.showPresetPanel : true
    readonly property string rootFolder: presetExplorer ? presetExplorer.rootPath : ""
    readonly property string chosenCollection: collectionIndex >= 0 && collectionIndex < collectionModel.count
                                               ? collectionModel.get(collectionIndex, "fileName") : ""
    readonly property bool showEmptyText: chosenCollection === userCollection
                                          && presetModel.status === FolderListModel.Ready && presetModel.count === 0
    readonly property alias presetCount: presetList.count

    // false: the user asks for the adjustment controls.
    signal presetButton(bool btnChecked)
    signal editPreset(string path, string name, string metaData)

    // Before another image: an answer still owed for the old one must not
    // fill the emptied cache.
    function unselectCollections() {
        pendingThumbnails = {}
        collectionIndex = -1
    }
    function refreshCollectionIndex() {
        collectionIndex = -1
        collectionIndex = 0
    }

    // A folder's name as the user sees it: without its ordering prefix up to
    // the first dash, unless the name begins with the dash.
    function collectionTitle(folderName) {
        var dash = folderName.indexOf("-")
        return dash > 0 ? folderName.substring(dash + 1) : folderName
    }

    // The user's collection must exist before collections are listed, or the
    // first preset the user saves has nowhere to go.
    function ensureUserCollection() {
        if (presetExplorer && !presetExplorer.containsCollection(userCollection))
            presetExplorer.addCollection(userCollection)
    }

    // Moves the keyboard to the thumbnail of entry `index`, scrolled into
    // view; nothing happens past either end of the list.
    function focusEntry(index) {
        if (index < 0 || index >= presetList.count)
            return
        presetList.positionViewAtIndex(index, ListView.Contain)
        var item = presetList.itemAtIndex(index)
        if (item)
            item.takeKeyboard()
    }

    // Up and Left go to the entry above, Down and Right to the one below;
    // every arrow stays in the list, whose end is where it stops.
    function arrowKey(event, index) {
        var up = event.key === Qt.Key_Up || event.key === Qt.Key_Left
        var down = event.key === Qt.Key_Down || event.key === Qt.Key_Right
        if (up || down)
            focusEntry(up ? index - 1 : index + 1)
        return up || down
    }

    function folderUrl(path) {
        return path === "" ? "" : TUtils.localFilePathToUrl(path)
    }

    onPresetExplorerChanged: ensureUserCollection()
    onCollectionIndexChanged: {
        currentPresetIndex = -1
        chooser.currentIndex = collectionIndex
    }

    Connections {
        target: root.teffect
        ignoreUnknownSignals: true
        function onInputChanged(input) {
            root.pendingThumbnails = {}
            if (input.size.width > 0 && input.size.height > 0) {
                root.ensureUserCollection()
                root.refreshCollectionIndex()
            }
        }
        // Kept even when the entry that asked is gone, so that the next one finds it.
        function onPresetImage(presetId, image) {
            if (!root.pendingThumbnails[presetId])
                return
            delete root.pendingThumbnails[presetId]
            if (image.size.width > 0 && image.size.height > 0)
                root.teffect.setTSMatCache(presetId, image)
        }
        // Any change of the settings after a preset was applied: it is no longer that preset.
        function onParamsDirtyChanged(paramsDirty) {
            if (paramsDirty["preset"] === true)
                root.currentPresetIndex = -1
        }
    }

    FolderListModel {
        id: collectionModel
        folder: root.folderUrl(root.rootFolder)
        showFiles: false
        showDirs: true
        showDotAndDotDot: false
        sortField: FolderListModel.Name
    }

    FolderListModel {
        id: presetModel
        folder: root.chosenCollection !== "" ? root.folderUrl(root.rootFolder + root.chosenCollection) : ""
        showDirs: false
        nameFilters: ["*.tpr"]
        sortField: FolderListModel.Name
    }

    Rectangle {
        id: toolBar
        objectName: "presetToolBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: TC.toolBarHeight
        color: TC.toolBarBGColor

        PmCombobox {
            id: chooser
            objectName: "collectionChooser"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            // 225 wide where the column leaves room beside the "Controls" button.
            width: Math.min(225, controlsButton.x - anchors.leftMargin - 8)
            height: 25
            enabled: root.imageOpen
            opacity: enabled ? 1 : 0.4
            model: collectionModel
            getFileNameRef: function(index) {
                return index < 0 || index >= collectionModel.count ? ""
                                                                    : root.collectionTitle(collectionModel.get(index, "fileName"))
            }
            onCurrentIndexChanged: root.collectionIndex = currentIndex
        }

        Item {
            id: controlsButton
            objectName: "controlsButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: controlsRow.width + 8
            height: 30
            opacity: root.imageOpen ? 1.0 : 0.2

            // From the keyboard: Tab reaches it, Space, Return or Enter press it.
            activeFocusOnTab: true
            Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
            Keys.onPressed: {
                var mine = event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                if (mine && !event.isAutoRepeat)
                    root.presetButton(false)
                event.accepted = mine
            }
            FocusRing {
                shown: controlsButton.activeFocus
            }

            Row {
                id: controlsRow
                anchors.centerIn: parent
                spacing: 6
                Rectangle {
                    width: 26
                    height: 26
                    radius: 13
                    color: TC.stdBtnGray
                    anchors.verticalCenter: parent.verticalCenter
                    Image {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        sourceSize: Qt.size(16, 16)
                        source: "qrc:/TStyle/icons/controls.png"
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Controls"
                    color: TC.colorButtonContentRGBA
                    font.pointSize: fontSizeStd
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u203A"
                    color: TC.colorButtonContentRGBA
                    font.pointSize: fontSizeStd * 1.4
                }
            }
            MouseArea {
                id: controlsArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.presetButton(false)
            }
            QQC2.ToolTip.visible: controlsArea.containsMouse
            QQC2.ToolTip.delay: 500
            QQC2.ToolTip.text: "Show control panel"
        }
    }

    // A trash button that Tab reaches scrolls into view.
    ScrollToFocus {
        scrollView: scroller
    }

    ScrollView {
        id: scroller
        objectName: "presetScroller"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolBar.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 10
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff

        ListView {
            id: presetList
            objectName: "presetList"
            width: scroller.viewport.width
            interactive: false
            spacing: 10
            model: root.chosenCollection !== "" ? presetModel : null
            delegate: presetEntry
        }
    }

    Text {
        id: emptyText
        objectName: "emptyText"
        anchors.fill: scroller
        anchors.margins: 30
        visible: root.showEmptyText
        text: "Looks like you haven\u2019t created any presets yet. To get started, click the \u201CControls\u201D icon and adjust the settings to create your own custom look. See the product tour for more information."
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: TC.colorSubText
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
    }

    Component {
        id: presetEntry

        Item {
            id: entry
            objectName: "presetEntry_" + baseName
            width: presetList.width
            height: box.height
            visible: root.imageOpen

            readonly property string path: filePath
            // The file name without ".tpr" (the model's base name would stop at a dot inside the name).
            readonly property string baseName: fileName.replace(/\.tpr$/, "")
            // The entry's row in the list; -1 once the list has dropped it,
            // while the item waits for the view to let it go.
            readonly property int row: index
            readonly property bool isCurrent: root.currentPresetIndex === index
            readonly property string guid: metaData && metaData["guid"] !== undefined ? String(metaData["guid"]) : ""
            readonly property bool locked: metaData && String(metaData["locked"]) === "true"
            readonly property bool hasThumbnail: thumbnail.tsmat.size.width > 0 && thumbnail.tsmat.size.height > 0
            property var metaData: ({})
            property var paramData: ({})
            property bool waitingForImage: false
            // Why the preset cannot be used, in words; empty while it can.
            property string refusal: ""

            function load() {
                var lines = root.presetExplorer ? root.presetExplorer.loadPreset(filePath) : ["", ""]
                metaData = lines[0] !== "" ? TUtils.stringToPreset(lines[0]) : {}
                paramData = lines[1] !== "" ? TUtils.stringToPreset(lines[1]) : {}
            }

            // The thumbnail comes from the effect's cache or, once per image,
            // from a preset request of the effect.
            function drawThumbnail() {
                if (!root.imageOpen || !root.panelShown || !root.teffect || hasThumbnail || waitingForImage)
                    return
                var cached = root.teffect.getTSMatCache(guid)
                if (cached.size.width > 0 && cached.size.height > 0) {
                    console.log("applying cache")
                    thumbnail.tsmat = cached
                    return
                }
                waitingForImage = true
                if (root.pendingThumbnails[guid])
                    return
                root.pendingThumbnails[guid] = true
                // A file that cannot be read, or whose values its parameters
                // cannot take, is refused by the effect: no picture will come.
                var unreadable = Object.keys(paramData).length === 0
                var refused = unreadable ? "" : root.teffect.procPreset(guid, paramData)
                if (unreadable || refused !== "") {
                    delete root.pendingThumbnails[guid]
                    waitingForImage = false
                    refusal = unreadable ? "This preset file cannot be read."
                                         : "This preset cannot be used. " + refused.replace(/^Preset refused: /, "")
                }
            }

            function takeKeyboard() {
                thumbArea.forceActiveFocus(Qt.TabFocusReason)
            }

            function apply() {
                if (!hasThumbnail)
                    return
                root.teffect.setNoProcPreview(false)
                root.teffect.setPreset(paramData)
                root.teffect.procPreview()
                if (isCurrent) {
                    mainSettings.showPresetPanel = false
                    return
                }
                // Applying marks "preset" dirty, which clears the current entry;
                // only then does this one become current.
                root.currentPresetIndex = index
                root.teffect.setParamsDirty({ "preset": false })
            }

            Component.onCompleted: {
                load()
                drawThumbnail()
            }

            // The folder model changes a row in place when one file takes
            // another's place in a scan: everything read for the old file goes.
            onPathChanged: {
                waitingForImage = false
                refusal = ""
                thumbnail.tsmat = TUtils.tsmat()
                load()
                drawThumbnail()
            }

            Connections {
                target: root
                // An entry made while the controls were shown gets its picture when the panel comes back.
                function onPanelShownChanged() { entry.drawThumbnail() }
                function onImageOpenChanged() { entry.drawThumbnail() }
            }

            Connections {
                target: entry.waitingForImage ? root.teffect : null
                ignoreUnknownSignals: true
                function onPresetImage(presetId, image) {
                    if (presetId !== entry.guid || image.size.width <= 0 || image.size.height <= 0)
                        return
                    entry.waitingForImage = false
                    root.teffect.setTSMatCache(entry.guid, image)
                    thumbnail.tsmat = image
                }
            }

            Rectangle {
                id: box
                objectName: "presetBox"
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.width - 40
                height: thumbArea.height + nameRow.height
                color: "transparent"

                Rectangle {
                    id: thumbArea
                    objectName: "thumbArea"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: root.imageOpen ? 158 : 0
                    color: "black"
                    clip: true

                    // From the keyboard the thumbnail is a button: Tab reaches
                    // it, the arrows move among the entries, and Space, Return
                    // or Enter act as a click does (a second press on the
                    // current preset leads to the controls).
                    activeFocusOnTab: true
                    Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
                    Keys.onPressed: {
                        var press = event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                || event.key === Qt.Key_Enter
                        if (press && !event.isAutoRepeat && event.modifiers === Qt.NoModifier)
                            entry.apply()
                        event.accepted = press || root.arrowKey(event, index)
                    }

                    TSMatView {
                        id: thumbnail
                        objectName: "thumbnail"
                        tsmat: TUtils.tsmat()
                        transformOrigin: Item.TopLeft
                        scale: width > 0 && height > 0 ? Math.min(thumbArea.width / width, thumbArea.height / height) : 1
                        x: (thumbArea.width - width * scale) / 2
                        y: (thumbArea.height - height * scale) / 2
                        visible: entry.hasThumbnail
                    }

                    PmBusyIndicator {
                        objectName: "thumbnailBusy"
                        anchors.centerIn: parent
                        running: !entry.hasThumbnail && root.imageOpen && entry.refusal === ""
                        showPercentage: false
                    }

                    Text {
                        objectName: "refusalText"
                        anchors.fill: parent
                        anchors.margins: 12
                        visible: entry.refusal !== "" && !entry.hasThumbnail
                        text: entry.refusal
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: TC.colorSubText
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd
                    }

                    // The badge that leads to the controls on a second click.
                    Rectangle {
                        objectName: "controlsBadge"
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        radius: 24
                        color: TC.velmoraBlue
                        visible: scale > 0
                        scale: entry.isCurrent ? 1 : 0
                        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutBack } }
                        Image {
                            anchors.centerIn: parent
                            width: 26
                            height: 26
                            sourceSize: Qt.size(26, 26)
                            source: "qrc:/TStyle/icons/controls.png"
                        }
                    }

                    FocusRing {
                        objectName: "thumbnailFocus"
                        shown: thumbArea.activeFocus
                        spacing: -2
                        itemRadius: 0
                    }

                    MouseArea {
                        id: entryArea
                        objectName: "entryArea"
                        anchors.fill: parent
                        enabled: entry.hasThumbnail
                        cursorShape: entry.hasThumbnail ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: entry.apply()
                    }
                }

                Item {
                    id: nameRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: thumbArea.bottom
                    height: 30

                    Text {
                        objectName: "presetName"
                        anchors.left: parent.left
                        anchors.leftMargin: 6
                        anchors.right: trashButton.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.baseName
                        elide: Text.ElideRight
                        font.bold: entry.isCurrent
                        color: TC.colorButtonContentRGBA
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.1
                    }

                    TToolButtonIcon {
                        id: trashButton
                        objectName: "trashButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        buttonWidth: 22
                        buttonHeight: 22
                        iconWidth: 16
                        iconHeight: 16
                        visible: !entry.locked
                        iconSource: "qrc:/Marnix/icons/trash.png"
                        tooltip: "Delete this preset"
                        // The arrows move among the entries from here too,
                        // never on to the window's menu bar.
                        Keys.onUpPressed: root.focusEntry(index - 1)
                        Keys.onLeftPressed: root.focusEntry(index - 1)
                        Keys.onDownPressed: root.focusEntry(index + 1)
                        Keys.onRightPressed: root.focusEntry(index + 1)
                        onClicked: {
                            root.nextPresetToDelete = entry.path
                            if (root.actions)
                                root.actions.actionDeletePreset.trigger()
                        }
                    }
                }

                // The current preset's frame in the highlight colour.
                Rectangle {
                    objectName: "currentFrame"
                    anchors.fill: parent
                    color: "transparent"
                    border.width: 2
                    border.color: TC.velmoraBlue
                    visible: entry.isCurrent
                }
            }
        }
    }

    // Without an image nothing here can be used.
    Rectangle {
        id: shade
        objectName: "presetShade"
        anchors.fill: parent
        color: TC.colorWorkspaceBG
        opacity: 0.75
        visible: !root.imageOpen
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel.accepted = true
        }
    }
}
