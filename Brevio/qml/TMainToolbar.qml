import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import TStyle 1.0
import Marnix 1.0
import Olvetta 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// The bar above the image: the program's icon, name and version, the view
// switches and the zoom controls. It only triggers the image view's actions
// and sets its zoom; the workspace owns everything else.
Rectangle {
    id: toolbar

    property var imagePreviewRef: null
    property var actions: null
    property string appName: ""
    property Timer waitTimerRef: null
    readonly property real zoom: imagePreviewRef ? imagePreviewRef.zoom : 0
    property bool showPresets: typeof mainSettings !== "undefined" && mainSettings ? mainSettings.showPresetPanel : false
    readonly property bool imageOpen: imagePreviewRef !== null && imagePreviewRef.imageSize.width > 0
                                      && imagePreviewRef.imageSize.height > 0
    readonly property var viewActions: imagePreviewRef ? imagePreviewRef.previewActions : null

    // The slider steps by 0.01, but a preview per step would flood the
    // effect while dragging: only a move of more than 0.1 away from the
    // current zoom changes it.
    readonly property real zoomSliderThreshold: 0.1

    function applySliderZoom(value) {
        if (!imagePreviewRef || Math.abs(value - zoom) <= zoomSliderThreshold)
            return
        if (waitTimerRef)
            waitTimerRef.restart()
        imagePreviewRef.setZoom(value)
        imagePreviewRef.computeROI()
    }

    height: TC.toolBarHeight
    color: TC.toolBarBGColor

    // Clicks that no control takes stop here instead of reaching the image.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }

    // Every control fits beside the adjustment panel down to a 768-pixel
    // window (a 1024 x 768 screen). Where room is short the zoom slider gives
    // up its room first, down to its minimum, so that the name shows whole;
    // only then is the name cut. The buttons' own padding keeps them apart,
    // so the row adds little space of its own.
    readonly property int zoomSliderMinimum: 60
    readonly property int zoomSliderMaximum: 130
    // The row's width taken by everything but the name and the zoom slider:
    // the items, their margins and the spacing between all of them.
    readonly property real fixedControlsWidth: appIcon.Layout.preferredWidth
        + leftDivider.Layout.preferredWidth + leftDivider.Layout.leftMargin + leftDivider.Layout.rightMargin
        + dualButton.width + splitButton.width + originalButton.width
        + rightDivider.Layout.preferredWidth + rightDivider.Layout.leftMargin + rightDivider.Layout.rightMargin
        + fitButton.width + zoom100Button.width
        + zoomReadout.Layout.preferredWidth + zoomReadout.Layout.leftMargin
        + title.Layout.leftMargin + zoomSlider.Layout.leftMargin
        // eleven items, ten gaps
        + row.spacing * 10
    readonly property real zoomSliderWidth: Math.max(zoomSliderMinimum, Math.min(zoomSliderMaximum,
        // the layout places items on whole pixels
        row.width - fixedControlsWidth - Math.ceil(appNameText.implicitWidth)))

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 2

        Image {
            id: appIcon
            objectName: "appIcon"
            source: "qrc:/Icons/lumetra.png"
            Layout.preferredWidth: toolbar.height - 10
            Layout.preferredHeight: toolbar.height - 10
            sourceSize: Qt.size(toolbar.height - 10, toolbar.height - 10)
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
        // The name and version in the room the view and zoom controls leave:
        // in a narrow window the version goes first, then the name is elided.
        Item {
            id: title
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 4
            clip: true

            Text {
                id: appNameText
                objectName: "appName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, title.width)
                text: toolbar.appName
                font.bold: true
                font.family: TFonts.fontProximaNovaSemiboldLoader.name
                font.pointSize: fontSizeStd * 1.5
                color: TC.colorButtonContentRGBA
                elide: Text.ElideRight
            }
            Text {
                objectName: "appVersion"
                anchors.left: appNameText.right
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                visible: appNameText.implicitWidth + anchors.leftMargin + implicitWidth <= title.width
                text: "v" + (typeof tAppDelegate !== "undefined" && tAppDelegate ? tAppDelegate.getAppVersion() : "")
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
                color: TC.colorSubText
            }
        }
        Rectangle {
            id: leftDivider
            Layout.preferredWidth: 1
            Layout.preferredHeight: toolbar.height - 16
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            color: TC.colorDivider
        }

        TToolButtonIcon {
            id: dualButton
            objectName: "dualButton"
            action: toolbar.viewActions ? toolbar.viewActions.actionSideBySide : null
            text: "Dual"
            iconSource: "qrc:/Marnix/icons/view_sidebyside.png"
            activeFocusOnPress: false
            Layout.preferredWidth: width
            Layout.preferredHeight: height
        }
        TToolButtonIcon {
            id: splitButton
            objectName: "splitButton"
            action: toolbar.viewActions ? toolbar.viewActions.actionSplit : null
            text: "Split"
            iconSource: "qrc:/Marnix/icons/view_split.png"
            activeFocusOnPress: false
            Layout.preferredWidth: width
            Layout.preferredHeight: height
        }
        TToolButtonIcon {
            id: originalButton
            objectName: "originalButton"
            action: toolbar.viewActions ? toolbar.viewActions.actionOriginal : null
            text: "Original"
            iconSource: "qrc:/Marnix/icons/view_original.png"
            activeFocusOnPress: false
            Layout.preferredWidth: width
            Layout.preferredHeight: height
        }

        Rectangle {
            id: rightDivider
            Layout.preferredWidth: 1
            Layout.preferredHeight: toolbar.height - 16
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            color: TC.colorDivider
        }

        TToolButtonIcon {
            id: fitButton
            objectName: "fitButton"
            action: toolbar.viewActions ? toolbar.viewActions.actionFit : null
            text: "Fit"
            iconSource: "qrc:/Olvetta/icons/zoom_fit.png"
            showChecked: false
            activeFocusOnPress: false
            Layout.preferredWidth: width
            Layout.preferredHeight: height
        }
        TToolButtonIcon {
            id: zoom100Button
            objectName: "zoom100Button"
            action: toolbar.viewActions ? toolbar.viewActions.actionZoom100 : null
            text: "100%"
            iconSource: "qrc:/Marnix/icons/search.png"
            showChecked: false
            activeFocusOnPress: false
            Layout.preferredWidth: width
            Layout.preferredHeight: height
        }

        Slider {
            id: zoomSlider
            objectName: "zoomSlider"
            Layout.minimumWidth: toolbar.zoomSliderMinimum
            Layout.preferredWidth: toolbar.zoomSliderWidth
            Layout.maximumWidth: toolbar.zoomSliderMaximum
            Layout.leftMargin: 6
            minimumValue: 0.1
            maximumValue: 4.0
            stepSize: 0.01
            enabled: toolbar.imageOpen
            activeFocusOnPress: false
            style: PmSliderStyle { defaultValue: 0.1 }
            onValueChanged: toolbar.applySliderZoom(value)
        }

        // Read-only: the zoom in percent.
        Rectangle {
            id: zoomReadout
            objectName: "zoomReadout"
            Layout.preferredWidth: 54
            Layout.leftMargin: 4
            Layout.preferredHeight: 24
            radius: TC.globalRadius
            color: TC.ddlbBGColor
            border.width: 1
            border.color: TC.ddlbBorderColor
            opacity: toolbar.imageOpen ? 1 : 0.4
            Text {
                id: zoomText
                objectName: "zoomText"
                anchors.centerIn: parent
                text: Math.round(toolbar.zoom * 100) + "%"
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
                color: TC.ddlbLabelColor
            }
        }
    }

    // The slider follows the zoom however it changes (wheel, actions,
    // navigator); a value set here that lies within the threshold does not
    // come back as a zoom change.
    onZoomChanged: zoomSlider.value = zoom
    Component.onCompleted: zoomSlider.value = zoom
}
