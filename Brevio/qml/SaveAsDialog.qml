import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TBase 1.0
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "qrc:/Olvetta/parts"
import "savedialogs"

// Where and how to save the result: format, name, folder and the format's
// options. It writes nothing itself: after save() the owner reads the outputs
// below and writes the file; an existing file is asked about first.
ModalDialog {
    id: root
    objectName: "saveAsDialog"

    framed: false
    overlayOpacity: 0.4
    focusItem: saveButton

    // Input: the folder of the last Save As in this run, empty before the first.
    property string sessionSaveAsPath: ""
    // The name the proposal starts from: the window's file name.
    property string windowFileName: typeof vmMain !== "undefined" && vmMain ? vmMain.fileName : ""
    // The folder chooser behind "Browse" (the system's); gives "" when cancelled.
    property var chooseFolder: function(startFolder) { return TUtils.getFolder(startFolder) }

    // Outputs, read by the owner after save().
    property int imageQuality: 90
    property int compression: 1
    property int bitDepth: 16
    property int colorSpace: 0
    property string saveFilePath: ""
    property string openFilePath: ""
    // The file saved over is read-only, and the user has said to replace it.
    property bool replacesReadOnly: false

    signal save()
    signal cancel()

    readonly property var formatNames: ["JPG", "JPEG", "TIF", "TIFF", "PNG", "DNG"]
    readonly property var formatExtensions: [".jpg", ".jpeg", ".tif", ".tiff", ".png", ".dng"]
    readonly property var compressionNames: ["None", "LZW", "Zip"]
    readonly property var bitDepthNames: ["8-bit", "16-bit"]
    readonly property var colorProfileNames: ["ProPhoto RGB", "sRGB", "Adobe RGB", "Apple RGB", "Wide-gamut RGB"]
    readonly property string invalidPathText: "Please specify a valid path"
    readonly property string rootFolderText: "Root folder"

    property int formatIndex: 0
    readonly property string formatName: formatNames[formatIndex]
    readonly property bool isJpeg: formatIndex === 0 || formatIndex === 1
    readonly property bool isTiff: formatIndex === 2 || formatIndex === 3
    readonly property bool isPng: formatIndex === 4
    readonly property bool isDng: formatIndex === 5
    property int qualityValue: 10
    property int pngValue: 1
    property string pathText: ""
    readonly property string nameText: nameField.text
    // A name needs something before its extension: ".jpg" alone is a hidden file.
    readonly property bool nameHasBase: /[^.\s]/.test(baseName(nameText.trim()))
    readonly property bool saveEnabled: pathText !== invalidPathText && nameHasBase
    // "saveAs" or "overwrite" while one panel shows, "" between them and after a choice.
    property string panel: "saveAs"

    // The word beside each slider's number.
    function qualityWord(value) {
        return value < 3 ? "Low " : value < 7 ? "Medium " : value < 10 ? "High " : "Maximum "
    }
    function pngWord(value) {
        return value < 5 ? "Fast" : value === 5 ? "Normal" : "Slow"
    }

    // The index of a name's extension among the formats' extensions, -1 for none.
    function extensionIndex(name) {
        var dot = name.lastIndexOf(".")
        return dot < 0 ? -1 : formatExtensions.indexOf(name.substring(dot).toLowerCase())
    }

    // The name without a format's extension.
    function baseName(name) {
        return extensionIndex(name) >= 0 ? name.substring(0, name.lastIndexOf(".")) : name
    }

    // Characters that no file name may hold on every system the files go to.
    function withoutRefused(text) {
        return text.replace(/[<>:"\/\\|?*]/g, "")
    }

    // The proposal's name without its extension. Bytes of it that are not
    // UTF-8 show as \xHH in the field; a name whose part before the
    // extension is still that text is saved with those bytes.
    property string proposedBase: ""

    function typedName(text) {
        var base = baseName(text)
        return base === TUtils.shownName(proposedBase) ? proposedBase + text.substring(base.length) : text
    }

    function proposedName() {
        var base = windowFileName
        var dot = base.lastIndexOf(".")
        if (dot > 0)
            base = base.substring(0, dot)
        // A file that already carries the suffix (the result of an earlier Save
        // As) keeps its name instead of growing another suffix each time.
        var suffix = mainSettings.saveSuffix
        if (suffix !== "" && base.length > suffix.length && base.substring(base.length - suffix.length) === suffix)
            suffix = ""
        return withoutRefused(base + suffix) + formatExtensions[formatIndex]
    }

    // The folder text as the dialog shows it: "Root folder" for "/", a folder
    // that is gone as the request for a valid one.
    function shownFolder(folder, trailingSlash) {
        var clean = TUtils.cleanFilePathString(folder)
        if (clean === "")
            return invalidPathText
        if (clean === "/")
            return rootFolderText
        return trailingSlash ? clean + "/" : clean
    }

    function initialPath() {
        if (sessionSaveAsPath !== "")
            return TUtils.isValidDirectory(sessionSaveAsPath) ? shownFolder(sessionSaveAsPath, false) : invalidPathText
        return shownFolder(mainSettings.openDirPath, true)
    }

    function browse() {
        var start = sessionSaveAsPath !== "" && TUtils.isValidDirectory(sessionSaveAsPath) ? sessionSaveAsPath
                                                                                           : mainSettings.openDirPath
        var chosen = chooseFolder(start)
        if (chosen && chosen !== "")
            pathText = shownFolder(chosen, true)
    }

    function chooseFormat(index) {
        if (index < 0 || index >= formatNames.length)
            return
        var name = nameField.text
        var current = extensionIndex(name)
        if (current >= 0)
            name = name.substring(0, name.lastIndexOf("."))
        formatIndex = index
        nameField.text = name + formatExtensions[index]
        mainSettings.lastFileType = formatNames[index]
    }

    // A stored number as a whole number 0..count-1; fallback when it is no number.
    function storedChoice(value, count, fallback) {
        var n = Number(value)
        return isFinite(n) ? Math.max(0, Math.min(count - 1, Math.round(n))) : fallback
    }

    function chooseColorProfile(index) {
        if (index < 0 || index >= colorProfileNames.length)
            return
        colorSpace = index
        mainSettings.lastColorSpace = index
    }

    function setQuality(value) {
        qualityValue = Math.round(value)
        imageQuality = (qualityValue - 1) * 10
    }

    function setPngCompression(value) {
        pngValue = Math.round(value)
        imageQuality = (pngValue - 1) * 10
    }

    function folder() {
        return pathText === rootFolderText ? "/" : pathText
    }

    function saveClicked() {
        if (!saveEnabled || closing || panel !== "saveAs")
            return
        if (isJpeg) {
            imageQuality = (qualityValue - 1) * 10
            compression = 0
        } else if (isPng) {
            imageQuality = (pngValue - 1) * 10
            compression = 0
        }
        // A name without an image extension still gets the chosen format.
        var name = typedName(nameField.text.trim())
        if (extensionIndex(name) < 0)
            name += formatExtensions[formatIndex]
        var dir = folder()
        // Exactly one "/" between the folder and the name, whatever the folder text ends with.
        saveFilePath = dir.replace(/\/+$/, "") + "/" + name
        openFilePath = dir
        replacesReadOnly = TUtils.isReadOnlyFile(saveFilePath)
        if (!TUtils.fileExists(saveFilePath, true))
            choose("save")
        else
            switchPanel("overwrite")
    }

    function overwriteAnswered(yes) {
        if (closing || panel !== "overwrite")
            return
        if (yes)
            choose("save")
        else
            switchPanel("saveAs")
    }

    function cancelClicked() {
        if (!closing)
            choose("cancel")
    }

    // The shown panel fades out; the other one appears 125 ms later.
    function switchPanel(next) {
        d.nextPanel = next
        panel = ""
        panelTimer.restart()
    }

    QtObject {
        id: d
        property string nextPanel: ""
    }

    Timer {
        id: panelTimer
        interval: 125
        onTriggered: {
            root.panel = d.nextPanel
            if (root.panel === "saveAs")
                saveButton.forceActiveFocus()
            else
                overwriteYesButton.forceActiveFocus()
        }
    }

    onChosen: name === "save" ? root.save() : root.cancel()

    // Keys stay in the dialog (the workspace's own keys would act behind it);
    // Tab moves on between the controls. Return saves, or in the overwrite
    // panel answers Yes (its focused button); Escape cancels the dialog, or in
    // the overwrite panel answers No.
    onReturnPressed: {
        if (panel === "overwrite")
            overwriteAnswered(true)
        else
            saveClicked()
    }
    onEscapePressed: {
        if (panel === "overwrite")
            overwriteAnswered(false)
        else if (panel === "saveAs")
            cancelClicked()
    }
    Keys.onReleased: event.accepted = true

    Component.onCompleted: {
        var stored = formatNames.indexOf(mainSettings.lastFileType)
        formatIndex = stored >= 0 && stored < 5 ? stored : 5
        // Stored choices come from a settings file anyone can edit: each is
        // brought into what its menu offers, so the dialog shows what the
        // writer will use.
        compression = storedChoice(mainSettings.lastTIFCompression, compressionNames.length, 1)
        bitDepth = storedChoice(mainSettings.lastTIFBitDepth, 17, 16) <= 8 ? 8 : 16
        colorSpace = storedChoice(mainSettings.lastColorSpace, colorProfileNames.length, 0)
        var proposed = proposedName()
        proposedBase = baseName(proposed)
        nameField.text = TUtils.shownName(proposed)
        pathText = initialPath()
        // The Save button is enabled only now that the name and folder are in.
        saveButton.forceActiveFocus()
    }

    TPopupMenu {
        id: formatMenu
        objectName: "formatMenu"
        selections: root.formatNames
        checkedIndex: root.formatIndex
        onAccepted: root.chooseFormat(index)
    }
    TPopupMenu {
        id: compressionMenu
        objectName: "compressionMenu"
        selections: root.compressionNames
        checkedIndex: root.compression
        onAccepted: root.compression = index
    }
    TPopupMenu {
        id: bitDepthMenu
        objectName: "bitDepthMenu"
        selections: root.bitDepthNames
        checkedIndex: root.bitDepth === 8 ? 0 : 1
        onAccepted: root.bitDepth = (index + 1) * 8
    }
    TPopupMenu {
        id: colorProfileMenu
        objectName: "colorProfileMenu"
        selections: root.colorProfileNames
        checkedIndex: root.colorSpace
        onAccepted: root.chooseColorProfile(index)
    }

    panels: [
        SavePanel {
            id: saveAsPanel
            objectName: "saveAsPanel"
            width: 475
            height: 400
            title: "Save Image As"
            shown: root.panel === "saveAs"

            Column {
                anchors.fill: parent
                spacing: 4

                OptionRow {
                    label: "File Format"
                    Button {
                        id: formatButton
                        objectName: "formatButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        text: root.formatName
                        style: PmComboBoxButtonStyle {}
                        onClicked: formatMenu.popup(formatButton)
                    }
                }
                OptionRow {
                    label: "Name"
                    TextField {
                        id: nameField
                        objectName: "nameField"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        validator: RegExpValidator { regExp: /[^<>:"\/\\|?*]*/ }
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.2
                        style: TextFieldStyle {
                            textColor: TC.colorButtonContentRGBA
                            selectionColor: TC.velmoraBlue
                            selectedTextColor: "white"
                            background: Rectangle {
                                implicitHeight: 26
                                radius: 3
                                color: TC.ddlbBGColor
                                border.width: 1
                                border.color: control.activeFocus ? TC.velmoraBlue : TC.ddlbBorderColor
                            }
                        }
                        // The name without its extension is what a user retypes;
                        // selected once the click that gave the focus has placed the cursor.
                        onActiveFocusChanged: {
                            if (activeFocus)
                                selectNameTimer.restart()
                        }
                        Timer {
                            id: selectNameTimer
                            objectName: "selectNameTimer"
                            interval: 0
                            onTriggered: {
                                var dot = nameField.text.lastIndexOf(".")
                                nameField.select(0, dot >= 0 ? dot : nameField.text.length)
                            }
                        }
                    }
                }
                Text {
                    objectName: "nameHint"
                    visible: !root.nameHasBase
                    leftPadding: 110
                    text: "Please enter a name before the extension."
                    color: TC.colorSubText
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd * 1.1
                }
                OptionRow {
                    label: "Path"
                    Text {
                        objectName: "pathText"
                        anchors.left: parent.left
                        anchors.right: browseButton.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.pathText
                        elide: Text.ElideMiddle
                        color: root.pathText === root.invalidPathText ? TC.colorSubText : TC.colorButtonContentRGBA
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.2
                    }
                    TToolButton {
                        id: browseButton
                        objectName: "browseButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        buttonWidth: 90
                        buttonHeight: 26
                        text: "Browse"
                        tooltip: "Browse for a folder to save output images to"
                        onClicked: root.browse()
                    }
                }
                OptionRow {
                    objectName: "qualityRow"
                    label: "Quality"
                    visible: root.isJpeg
                    PmSlider {
                        id: qualitySliderItem
                        objectName: "qualitySlider"
                        anchors.left: parent.left
                        anchors.right: qualityWordText.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        height: 24
                        minimumValue: 1
                        maximumValue: 10
                        stepSize: 1
                        defaultValue: 10
                        enableValueBox: false
                        textFieldWidth: 20
                        value: root.qualityValue
                        onUpdateValue: root.setQuality(value)
                    }
                    Text {
                        id: qualityWordText
                        objectName: "qualityWord"
                        anchors.right: parent.right
                        // Level with the slider's groove, which sits at the bottom of its item.
                        anchors.verticalCenter: qualitySliderItem.bottom
                        anchors.verticalCenterOffset: -TC.pmSliderHeight / 2
                        width: 64
                        text: root.qualityWord(root.qualityValue)
                        color: TC.colorButtonContentRGBA
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.2
                    }
                }
                OptionRow {
                    objectName: "compressionRow"
                    label: "Compression"
                    visible: root.isTiff
                    Button {
                        id: compressionButton
                        objectName: "compressionButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        text: root.compressionNames[root.compression] !== undefined ? root.compressionNames[root.compression] : ""
                        style: PmComboBoxButtonStyle {}
                        onClicked: compressionMenu.popup(compressionButton)
                    }
                }
                OptionRow {
                    objectName: "bitDepthRow"
                    label: "Bit Depth"
                    visible: root.isTiff
                    Button {
                        id: bitDepthButton
                        objectName: "bitDepthButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        text: root.bitDepth === 8 ? "8-bit" : "16-bit"
                        style: PmComboBoxButtonStyle {}
                        onClicked: bitDepthMenu.popup(bitDepthButton)
                    }
                }
                OptionRow {
                    objectName: "pngCompressionRow"
                    label: "Compression"
                    visible: root.isPng
                    PmSlider {
                        id: pngSliderItem
                        objectName: "pngSlider"
                        anchors.left: parent.left
                        anchors.right: pngWordText.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        height: 24
                        minimumValue: 1
                        maximumValue: 10
                        stepSize: 1
                        defaultValue: 1
                        enableValueBox: false
                        textFieldWidth: 20
                        value: root.pngValue
                        onUpdateValue: root.setPngCompression(value)
                    }
                    Text {
                        id: pngWordText
                        objectName: "pngWord"
                        anchors.right: parent.right
                        // Level with the slider's groove, which sits at the bottom of its item.
                        anchors.verticalCenter: pngSliderItem.bottom
                        anchors.verticalCenterOffset: -TC.pmSliderHeight / 2
                        width: 64
                        text: root.pngWord(root.pngValue)
                        color: TC.colorButtonContentRGBA
                        font.family: TFonts.fontProximaNovaRegularLoader.name
                        font.pointSize: fontSizeStd * 1.2
                    }
                }
                OptionRow {
                    objectName: "colorProfileRow"
                    label: "Color Profile"
                    visible: !root.isDng
                    Button {
                        id: colorProfileButton
                        objectName: "colorProfileButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 200
                        text: root.colorProfileNames[root.colorSpace] !== undefined ? root.colorProfileNames[root.colorSpace] : ""
                        style: PmComboBoxButtonStyle {}
                        onClicked: colorProfileMenu.popup(colorProfileButton)
                    }
                }
            }

            buttons: [
                TToolButton {
                    id: saveButton
                    objectName: "saveButton"
                    text: "Save"
                    enabled: root.saveEnabled
                    dimWhenDisabled: true
                    inColor: TC.velmoraBlue
                    gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                    iconSource: "qrc:/Olvetta/icons/save.png"
                    onClicked: root.saveClicked()
                },
                TToolButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    iconSource: "qrc:/Olvetta/icons/close.png"
                    iconWidth: 14
                    iconHeight: 14
                    onClicked: root.cancelClicked()
                }
            ]
        },

        SavePanel {
            id: overwritePanel
            objectName: "overwritePanel"
            width: 450
            height: 200
            title: "Overwrite File"
            icon: "question"
            shown: root.panel === "overwrite"

            Text {
                id: overwriteMessage
                objectName: "overwriteMessage"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                text: root.replacesReadOnly
                      ? "An image with the same name already exists and is read-only. Do you want to overwrite it with this image? It stays read-only."
                      : "An image with the same name already exists. Do you want to overwrite the current image with this image?"
                wrapMode: Text.WordWrap
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.2
            }
            // The file that exists, which a Yes replaces.
            Text {
                objectName: "overwriteFile"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: overwriteMessage.bottom
                anchors.topMargin: 8
                text: root.saveFilePath
                elide: Text.ElideMiddle
                color: TC.colorSubText
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }

            buttons: [
                TToolButton {
                    id: overwriteYesButton
                    objectName: "yesButton"
                    text: "Yes"
                    inColor: TC.velmoraBlue
                    gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                    iconSource: "qrc:/Olvetta/icons/check.png"
                    onClicked: root.overwriteAnswered(true)
                },
                TToolButton {
                    objectName: "noButton"
                    text: "No"
                    iconSource: "qrc:/Olvetta/icons/close.png"
                    iconWidth: 14
                    iconHeight: 14
                    onClicked: root.overwriteAnswered(false)
                }
            ]
        }
    ]
}
