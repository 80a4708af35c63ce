import QtQuick 2.15
import Marnix 1.0
import Olvetta 1.0

// The workspace's start area, as the program places it.
Rectangle {
    color: "#1b1c1f"
    TOpenImageDropArea {
        anchors.fill: parent
    }
}
