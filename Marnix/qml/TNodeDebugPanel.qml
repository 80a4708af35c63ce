import QtQuick 2.15
import QtQuick.Controls 1.4
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A window-less debug panel listing a node's state: every readable property
// of the node (or of stateMap when given) as name and value.
Rectangle {
    id: root
    property var node: null
    property var stateMap: null
    readonly property var rows: {
        var source = stateMap ? stateMap : node
        var out = []
        if (!source)
            return out
        for (var key in source) {
            var v = source[key]
            if (typeof v === "function" || key === "objectName")
                continue
            out.push({ key: key, value: (typeof v === "object" && v !== null) ? JSON.stringify(v) : String(v) })
        }
        return out
    }

    width: 360
    height: 400
    color: TC.colorPanelTop
    border.width: 1
    border.color: TC.colorDivider

    Text {
        id: heading
        x: 10
        y: 8
        text: "Node State"
        font.bold: true
        font.family: TFonts.fontProximaNovaRegularLoader.name
        font.pointSize: fontSizeStd * 1.2
        color: TC.colorButtonContentRGBA
    }
    ScrollView {
        anchors.fill: parent
        anchors.topMargin: 34
        anchors.margins: 6
        style: TScrollViewStyle {}
        ListView {
            objectName: "rows"
            model: root.rows
            delegate: Row {
                spacing: 8
                Text {
                    width: 120
                    text: modelData.key
                    elide: Text.ElideRight
                    font.bold: true
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                    color: TC.colorSubText
                }
                Text {
                    width: 200
                    text: modelData.value
                    elide: Text.ElideRight
                    font.family: TFonts.fontProximaNovaRegularLoader.name
                    font.pointSize: fontSizeStd
                    color: TC.colorButtonContentRGBA
                }
            }
        }
    }
}
