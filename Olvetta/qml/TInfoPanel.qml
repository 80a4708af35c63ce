import QtQuick 2.12
import Marnix 1.0
import TStyle 1.0
import "qrc:/TStyle/TStyleNova.js" as TC
import "parts"

// The information panel: the navigator thumbnail of the image and its
// histogram, RGB or HSL, chosen by tab buttons; "Off" stops the histogram
// (nothing is counted while it is not looked at).
Column {
    id: root
    property var image: null
    // THistogram.RGB, THistogram.HSL or THistogram.NONE
    property int histogramType: THistogram.RGB
    readonly property alias histogram: histogram
    readonly property alias navigator: navigator
    spacing: 6
    width: TC.widthRightPan

    TSMatView {
        id: navigator
        objectName: "navigator"
        width: parent.width
        height: width * 0.66
    }
    Row {
        spacing: 4
        anchors.horizontalCenter: parent.horizontalCenter
        Repeater {
            model: [ { title: "RGB", type: THistogram.RGB }, { title: "HSL", type: THistogram.HSL },
                     { title: "Off", type: THistogram.NONE } ]
            delegate: TToolButton {
                objectName: "histogramTab" + modelData.title
                buttonWidth: 60
                buttonHeight: 24
                text: modelData.title
                checked: root.histogramType === modelData.type
                onClicked: root.histogramType = modelData.type
            }
        }
    }
    THistogram {
        id: histogram
        objectName: "histogram"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 256
        height: 171
        brightness: 0.75
        type: root.histogramType
    }
    Binding {
        target: navigator
        property: "tsmat"
        value: root.image
        when: root.image !== null && root.image !== undefined
    }
    Binding {
        target: histogram
        property: "tsmat"
        value: root.image
        when: root.image !== null && root.image !== undefined
    }
}
