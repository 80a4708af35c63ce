import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A pop-up list with a search field: typing narrows the entries; a click
// reports the entry (triggered) and closes the list.
QQC2.Popup {
    id: root
    property var model: []
    property string filterText: ""
    readonly property var shown: {
        var out = []
        var f = filterText.toLowerCase()
        for (var i = 0; model && i < model.length; ++i)
            if (f === "" || String(model[i]).toLowerCase().indexOf(f) >= 0)
                out.push(model[i])
        return out
    }
    signal triggered(string item, int index)

    width: 220
    height: Math.min(320, 34 + shown.length * 26)
    padding: 0
    focus: true
    onOpened: { filterText = ""; search.text = ""; search.forceActiveFocus() }
    onClosed: loseFocus()

    background: Rectangle { color: TC.colorPanelTop; border.width: 1; border.color: TC.colorDivider; radius: TC.globalRadius }

    contentItem: Column {
        QQC2.TextField {
            id: search
            width: root.width
            height: 30
            placeholderText: "Search"
            color: TC.colorButtonContentRGBA
            font.family: TFonts.fontProximaNovaRegularLoader.name
            font.pointSize: fontSizeStd
            onTextChanged: root.filterText = text
            background: Rectangle { color: TC.ddlbBGColor }
        }
        ListView {
            width: root.width
            height: root.height - 34
            clip: true
            model: root.shown
            delegate: Rectangle {
                width: root.width
                height: 26
                color: area.containsMouse ? TC.icoBtnCheckedColor : "transparent"
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData
                    color: TC.colorButtonContentRGBA
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        root.triggered(modelData, root.model.indexOf(modelData))
                        root.close()
                    }
                }
            }
        }
    }
}
