import QtQuick 2.15
import "qrc:/TStyle/TStyleNova.js" as TC

// A plain bar; its user lays out the children.
Rectangle {
    width: parent ? parent.width : 0
    height: TC.toolBarHeight
    color: TC.toolBarBGColor
}
