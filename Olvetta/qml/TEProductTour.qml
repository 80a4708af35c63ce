import QtQuick 2.12
import QtQuick.Controls 1.4
import QtQuick.Window 2.12
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Links.js" as Links

// The product tour: numbered slide pictures with navigation, the start-up
// switch and, while the program prepares its data for the first time, a
// progress bar in place of the switch and the Close button.
ModalDialog {
    id: root
    objectName: "TEProductTour"

    property int numberOfSlides: 1
    property string slidePath: ""
    property bool dbSyncing: false
    property double dbSyncProgress: 0.0
    property color bottomBarColor: TC.colorPanelTop
    property int slideHeight: 550
    property double slideRatio: 1.45
    property int currentSlide: 1

    signal close()

    readonly property int shownSlideHeight: Math.min(slideHeight, 0.75 * (Window.height > 0 ? Window.height : slideHeight / 0.75))
    readonly property int shownSlideWidth: shownSlideHeight * slideRatio

    function nextSlide() {
        if (currentSlide < numberOfSlides)
            ++currentSlide
    }
    function previousSlide() {
        if (currentSlide > 1)
            --currentSlide
    }

    boxWidth: shownSlideWidth + 40
    overlayOpacity: 0.75
    focusItem: closeBtn
    // While the data is being prepared the tour cannot be closed.
    onReturnPressed: {
        if (!dbSyncing)
            choose("close")
    }
    onEscapePressed: {
        if (!dbSyncing)
            choose("close")
    }
    onChosen: root.close()
    // The arrows turn the slides (a focused control that uses them, the
    // start-up switch, takes them first).
    Keys.onLeftPressed: previousSlide()
    Keys.onRightPressed: nextSlide()

    Image {
        id: slide
        objectName: "slideImage"
        width: root.shownSlideWidth
        height: root.shownSlideHeight
        fillMode: Image.PreserveAspectFit
        source: root.slidePath !== "" ? root.slidePath + root.currentSlide + ".jpg" : ""

        // The seventh slide points to the maker's places on the web: two
        // columns of three regions.
        Grid {
            objectName: "linkRegions"
            anchors.centerIn: parent
            columns: 2
            columnSpacing: 20
            visible: root.currentSlide === 7
            Repeater {
                model: 6
                delegate: MouseArea {
                    objectName: "linkRegion" + index
                    width: 335
                    height: 110
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Links.open(Links.tourLinks[index])
                }
            }
        }
    }

    Rectangle {
        objectName: "bottomBar"
        width: root.shownSlideWidth
        height: 70
        color: root.bottomBarColor

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            visible: !root.dbSyncing
            Text {
                objectName: "startupText"
                anchors.verticalCenter: parent.verticalCenter
                text: "Show on startup"
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            PmToggleButtonStd {
                objectName: "startupSwitch"
                anchors.verticalCenter: parent.verticalCenter
                leftText: "Yes"
                rightText: "No"
                sliderHeight: 18
                sliderRadius: 180
                value: mainSettings.showProductTourOnStartup ? 0 : 1
                onUpdateValue: mainSettings.showProductTourOnStartup = (value === 0)
            }
        }

        Column {
            objectName: "syncProgress"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            visible: root.dbSyncing
            Text {
                text: "One time configuration in progress..."
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd
            }
            ProgressBar {
                objectName: "syncProgressBar"
                width: 480
                minimumValue: 0
                maximumValue: 100
                value: root.dbSyncProgress
            }
        }

        Row {
            objectName: "navigation"
            anchors.centerIn: parent
            spacing: 10
            visible: root.numberOfSlides > 1
            TToolButton {
                objectName: "previousButton"
                buttonWidth: 30
                buttonHeight: 30
                inColor: TC.velmoraBlue
                gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                iconSource: "qrc:/Olvetta/icons/arrow_left.png"
                enabled: root.currentSlide > 1
                onClicked: root.previousSlide()
            }
            Text {
                objectName: "slideCounter"
                anchors.verticalCenter: parent.verticalCenter
                text: root.currentSlide + " of " + root.numberOfSlides
                color: TC.colorButtonContentRGBA
                font.family: TFonts.fontProximaNovaRegularLoader.name
                font.pointSize: fontSizeStd * 1.1
            }
            TToolButton {
                objectName: "nextButton"
                buttonWidth: 30
                buttonHeight: 30
                inColor: TC.velmoraBlue
                gradientLowColor: Qt.darker(TC.velmoraBlue, 1.2)
                iconSource: "qrc:/Olvetta/icons/arrow_right.png"
                enabled: root.currentSlide < root.numberOfSlides
                onClicked: root.nextSlide()
            }
        }

        TToolButton {
            id: closeBtn
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.dbSyncing
            buttonWidth: 90
            text: "Close"
            iconSource: "qrc:/Olvetta/icons/close.png"
            iconWidth: 14
            iconHeight: 14
            onClicked: root.choose("close")
        }
    }
}
