import QtQuick 2.15
import QtGraphicalEffects 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"
import "parts/Keyboard.js" as Keyboard

// A titled section of a panel. A click on the header only asks the owner to
// expand or collapse it (headerClicked); the owner sets groupExpanded. The
// header takes the keyboard focus (Tab) and shows it as a ring; Space, Return
// or Enter there ask as a click does. The controls of a collapsed section are
// hidden once it has closed, so that Tab passes them by.
Item {
    id: root
    property string groupName: ""
    property real columnSpacing: 10
    property bool groupExpanded: true
    default property alias content: column.data

    signal headerClicked(bool expanded)

    width: parent ? parent.width : 300
    height: groupExpanded ? header.height + column.height : header.height
    clip: true
    Behavior on height { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    Rectangle {
        id: header
        objectName: "header"
        width: parent.width
        height: TC.collGrpHeaderHeight
        color: TC.colorPanelTop

        activeFocusOnTab: true
        Keys.onShortcutOverride: event.accepted = Keyboard.claimsSpace(event)
        Keys.onPressed: {
            var mine = event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
            if (mine && !event.isAutoRepeat)
                root.headerClicked(!root.groupExpanded)
            event.accepted = mine
        }

        FocusRing {
            shown: header.activeFocus
            spacing: -3
            itemRadius: 0
        }

        Rectangle {
            width: parent.width
            height: 1
            color: TC.colorDivider
        }

        Item {
            id: chevron
            objectName: "chevron"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            rotation: root.groupExpanded ? 0 : 270
            Behavior on rotation {
                RotationAnimation {
                    duration: 100
                    direction: root.groupExpanded ? RotationAnimation.Clockwise : RotationAnimation.Counterclockwise
                }
            }
            Image {
                id: arrow
                anchors.fill: parent
                source: "qrc:/TStyle/icons/arrow_down.png"
                sourceSize: Qt.size(12, 12)
                visible: false
            }
            ColorOverlay {
                anchors.fill: arrow
                source: arrow
                color: TC.colorSubText
            }
        }

        Text {
            objectName: "title"
            anchors.left: chevron.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: root.groupName
            font.bold: true
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd * 1.1
            color: TC.colorButtonContentRGBA
        }

        MouseArea {
            anchors.fill: parent
            onClicked: root.headerClicked(!root.groupExpanded)
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.PointingHandCursor
        }
    }

    Column {
        id: column
        objectName: "content"
        y: header.height
        width: parent.width
        visible: root.groupExpanded || root.height > header.height
        spacing: root.columnSpacing
        topPadding: root.columnSpacing
        bottomPadding: root.columnSpacing
    }
}
