import QtQuick 2.15
import QtQuick.Controls 1.4
import Marnix 1.0
import Brevio 1.0
import TStyle 1.0
import "qrc:/Marnix/parts"
import "qrc:/TStyle/TStyleNova.js" as TC

// The right-hand column of the AI adjustment: a small tool bar, the navigator,
// the network switch with its strength and six collapsible groups of sliders.
// Every control writes its parameter into the effect itself and asks for a
// preview; the workspace only hands in the effect, its actions and its wait
// timer.
Rectangle {
    id: root

    // Set by the workspace.
    property var teffect: null
    property size viewPortSize: Qt.size(0, 0)
    property size imageSize: Qt.size(0, 0)
    property real zoom: 0
    property real fitZoom: 1
    property var procView: null
    property var imageArea: null
    property var actions: null
    property var editorMode: 0
    property bool imageOpen: false
    property bool previewUpdateAvailable: false
    property var waitTimerRef: null
    property int secondarySliderIndent: 35

    // The navigator, for the workspace to follow its pan.
    readonly property alias navArea: navLoader.item

    // The controls take input only with an image open and the preset panel
    // put away; otherwise an overlay below the tool bar swallows the mouse.
    readonly property bool controlsActive: imageOpen && !mainSettings.showPresetPanel

    signal navPanned()
    signal presetButton(bool btnChecked)
    signal reset()

    // A binding function that reads one of the panel's properties.
    function follow(name) {
        return function() { return root[name] }
    }

    function resetControls() {
        if (teffect)
            teffect.resetParams()
    }

    width: TC.widthRightPan
    color: TC.colorPanelTop

    Keys.onPressed: handleKeyPressedEvent(event)
    Keys.onReleased: handleKeyReleasedEvent(event)

    readonly property string sliderImages: "qrc:/Marnix/icons/"

    // The sliders of each group: label, parameter, an optional background
    // picture, the indent of the "Boost" rows, and whether the row writes on
    // every change of its value (the split-tone rows). A slider's range is its
    // parameter's, from the effect's table.
    readonly property var brightnessRows: [
        { text: "Exposure", key: "brightness", image: "Slider-black to white.png" },
        { text: "Contrast", key: "contrast" },
        { text: "Highlight", key: "highlight", image: "Slider-shadows.png" },
        { text: "Shadow", key: "shadow" },
        { text: "White", key: "white" },
        { text: "Black", key: "black" }
    ]
    readonly property var colorRows: [
        { text: "Temperature", key: "temperature", image: "Slider-temp.png" },
        { text: "Tint", key: "tint", image: "Slider-tint.png" },
        { text: "Saturation", key: "saturation" }
    ]
    readonly property var clarityRows: [
        { text: "Micro", key: "contrast_micro" },
        { text: "Low", key: "contrast_low" },
        { text: "Medium", key: "contrast_medium" },
        { text: "High", key: "contrast_high" }
    ]
    readonly property var detailRows: [
        { text: "Small Detail", key: "detailSmall" },
        { text: "Boost", key: "dboostSmall", indent: true },
        { text: "Medium Detail", key: "detailMedium" },
        { text: "Boost", key: "dboostMedium", indent: true },
        { text: "Large Detail", key: "detailLarge" },
        { text: "Boost", key: "dboostLarge", indent: true },
        { text: "Sharpen", key: "deblur" },
        { text: "Reduce Artifacts", key: "denoise" }
    ]
    readonly property var splitToneRows: [
        { text: "Highlight Saturation", key: "hlSat", everyChange: true },
        { text: "Highlight Hue", key: "hlHue", image: "Slider-hue.png", everyChange: true },
        { text: "Shadow Saturation", key: "sdSat", everyChange: true },
        { text: "Shadow Hue", key: "sdHue", image: "Slider-hue.png", everyChange: true },
        { text: "Balance", key: "midPoint", everyChange: true }
    ]
    readonly property var grainRows: [
        { text: "Strength", key: "filmgrain_strength" },
        { text: "Size", key: "filmgrain_size" }
    ]

    Component {
        id: rowComponent
        TParamSlider {
            readonly property int indent: modelData.indent ? root.secondarySliderIndent : 0
            x: 22 + indent
            width: parent.width - 44 - indent
            text: modelData.text
            paramKey: modelData.key
            minimumValue: BrevioParams.minimum(modelData.key)
            maximumValue: BrevioParams.maximum(modelData.key)
            backgroundImage: modelData.image ? root.sliderImages + modelData.image : ""
            writeOnEveryChange: modelData.everyChange === true
            teffect: root.teffect
            waitTimerRef: root.waitTimerRef
        }
    }

    TToolBar {
        id: toolBar
        objectName: "toolBar"
        z: 2

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            TToolButton {
                objectName: "presetsButton"
                anchors.verticalCenter: parent.verticalCenter
                buttonWidth: 96
                text: "Presets"
                iconSource: "qrc:/Brevio/icons/arrow_left.png"
                iconTextSpacing: 6
                tooltip: "Return to preset panel"
                onClicked: root.presetButton(true)
            }
            TToolButtonIcon {
                objectName: "addPresetButton"
                action: root.actions ? root.actions.actionAddPreset : null
                iconSource: "qrc:/Brevio/icons/add_preset.png"
            }
            TToolButtonIcon {
                objectName: "undoButton"
                action: root.actions ? root.actions.actionUndo : null
                iconSource: "qrc:/Brevio/icons/undo.png"
            }
            TToolButtonIcon {
                objectName: "redoButton"
                action: root.actions ? root.actions.actionRedo : null
                iconSource: "qrc:/Brevio/icons/redo.png"
            }
        }

        TToolButton {
            objectName: "resetButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            buttonWidth: 64
            text: "Reset"
            tooltip: "Reset all parameters"
            onClicked: root.reset()
        }
    }

    Item {
        id: content
        objectName: "content"
        anchors.top: toolBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: root.controlsActive

        // The navigator, loaded by file name: the panel's controls do not
        // depend on it to load.
        Loader {
            id: navLoader
            objectName: "navLoader"
            width: parent.width
            source: "NavPanel.qml"
            onLoaded: {
                item.objectName = "navPanel"
                for (const name of ["teffect", "viewPortSize", "imageSize", "zoom", "fitZoom", "imageArea",
                                    "imageOpen", "waitTimerRef", "actions"])
                    item[name] = Qt.binding(root.follow(name))
            }
        }
        Connections {
            target: navLoader.item
            ignoreUnknownSignals: true
            function onPanInProgressChanged() { root.navPanned() }
        }

        // Tab moves through the rows; the one it reaches scrolls into view.
        ScrollToFocus {
            scrollView: scroller
        }

        ScrollView {
            id: scroller
            objectName: "scroller"
            anchors.top: navLoader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            style: TScrollViewStyle {}

            Column {
                id: controls
                width: scroller.viewport.width
                topPadding: 12
                bottomPadding: 20
                spacing: 8

                PmTriToggleButtonStd {
                    id: modelSwitch
                    objectName: "modelSwitch"
                    // An undo point only for a real change: clicking the
                    // chosen position again asks for nothing.
                    property bool changed: false
                    x: (parent.width - width) / 2
                    labelText: "Auto Lumetra"
                    leftText: "Off"
                    middleText: "Standard"
                    rightText: "HDR Style"
                    sliderWidth: 280
                    sliderHeight: 22
                    value: root.teffect ? root.teffect.modelType : 0
                    defaultValue: root.teffect ? Number(root.teffect.defaultValue("modelType")) : 0
                    // The network runs at once, without the wait timer, so the
                    // busy window shows while it works.
                    onUpdateValue: {
                        changed = false
                        if (!root.teffect || root.teffect.modelType === value)
                            return
                        root.teffect.modelType = value
                        root.teffect.procPreview()
                        changed = true
                    }
                    onUndoPoint: {
                        if (changed && root.teffect)
                            root.teffect.setUndoPoint()
                        changed = false
                    }
                }

                TParamSlider {
                    x: 22
                    text: "Strength"
                    paramKey: "aistrength"
                    minimumValue: BrevioParams.minimum(paramKey)
                    maximumValue: BrevioParams.maximum(paramKey)
                    isEnabled: root.teffect ? root.teffect.modelType !== 0 : false
                    teffect: root.teffect
                    waitTimerRef: root.waitTimerRef
                }

                PmCollapsibleGroup {
                    objectName: "groupBrightness"
                    groupName: "BRIGHTNESS"
                    groupExpanded: mainSettings.showBasicAdjustmentsSection
                    onHeaderClicked: mainSettings.showBasicAdjustmentsSection = expanded
                    Repeater { model: root.brightnessRows; delegate: rowComponent }
                }
                PmCollapsibleGroup {
                    objectName: "groupColor"
                    groupName: "COLOR"
                    groupExpanded: mainSettings.showColorAdjustmentsSection
                    onHeaderClicked: mainSettings.showColorAdjustmentsSection = expanded
                    Repeater { model: root.colorRows; delegate: rowComponent }
                }
                PmCollapsibleGroup {
                    objectName: "groupClarity"
                    groupName: "CLARITY"
                    groupExpanded: mainSettings.showClaritySection
                    onHeaderClicked: mainSettings.showClaritySection = expanded
                    Repeater { model: root.clarityRows; delegate: rowComponent }
                }
                PmCollapsibleGroup {
                    objectName: "groupDetail"
                    groupName: "DETAIL"
                    groupExpanded: mainSettings.showPrecisionDetailSection
                    onHeaderClicked: mainSettings.showPrecisionDetailSection = expanded
                    Repeater { model: root.detailRows; delegate: rowComponent }
                }
                PmCollapsibleGroup {
                    objectName: "groupSplitTone"
                    groupName: "SPLIT TONE"
                    groupExpanded: mainSettings.showSplitToneSection
                    onHeaderClicked: mainSettings.showSplitToneSection = expanded
                    Repeater { model: root.splitToneRows; delegate: rowComponent }
                }
                PmCollapsibleGroup {
                    objectName: "groupGrain"
                    groupName: "GRAIN"
                    groupExpanded: mainSettings.showGrainSection
                    onHeaderClicked: mainSettings.showGrainSection = expanded
                    Repeater { model: root.grainRows; delegate: rowComponent }

                    PmToggleButtonStd {
                        id: grainType
                        objectName: "grainType"
                        property bool changed: false
                        x: 22
                        labelText: "Grain Type"
                        leftText: "Gray"
                        rightText: "Color"
                        showSideLabel: true
                        sliderWidth: 85
                        sliderHeight: 15
                        // Position 0 is "Gray" (luminance only), 1 is "Color".
                        value: root.teffect && !root.teffect.filmgrain_lumOnly ? 1 : 0
                        defaultValue: root.teffect && !root.teffect.defaultValue("filmgrain_lumOnly") ? 1 : 0
                        onUpdateValue: {
                            changed = false
                            var lumOnly = value === 0
                            if (!root.teffect || root.teffect.filmgrain_lumOnly === lumOnly)
                                return
                            root.teffect.filmgrain_lumOnly = lumOnly
                            if (root.waitTimerRef)
                                root.waitTimerRef.restart()
                            root.teffect.procPreview()
                            changed = true
                        }
                        onUndoPoint: {
                            if (changed && root.teffect)
                                root.teffect.setUndoPoint()
                            changed = false
                        }
                    }
                }
            }
        }
    }

    // Half-transparent, in the workspace's colour, over everything below the
    // tool bar; it takes every press, hover and wheel event.
    Rectangle {
        id: overlay
        objectName: "inputOverlay"
        anchors.top: toolBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 1
        visible: !root.controlsActive
        color: TC.colorWorkspaceBG
        opacity: 0.5

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel.accepted = true
        }
    }
}
