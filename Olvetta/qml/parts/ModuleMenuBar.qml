import QtQuick 2.12
import QtQml 2.12
import QtQuick.Controls 1.4
import TStyle 1.0
import Marnix 1.0
import "qrc:/TStyle/TStyleNova.js" as TC

// A row of menu titles; each opens its pop-up menu of entries
// ({ title, items: [{ name, text, enabled }] }) and reports the entry chosen.
Rectangle {
    id: root
    property var menus: []
    signal triggered(string name)

    width: parent ? parent.width : 400
    height: 28
    color: TC.toolBarBGColor

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 6
        height: parent.height
        Repeater {
            model: root.menus
            delegate: TToolButton {
                id: titleButton
                property var entries: modelData.items
                buttonWidth: 70
                buttonHeight: root.height
                text: modelData.title
                inColor: TC.toolBarBGColor
                gradientLowColor: TC.toolBarBGColor
                onClicked: popup.popup()
                Menu {
                    id: popup
                    Instantiator {
                        model: titleButton.entries
                        delegate: MenuItem {
                            text: modelData.text
                            enabled: modelData.enabled !== false
                            onTriggered: root.triggered(modelData.name)
                        }
                        onObjectAdded: popup.insertItem(index, object)
                        onObjectRemoved: popup.removeItem(object)
                    }
                }
            }
        }
    }
}
