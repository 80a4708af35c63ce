import QtQuick 2.12
import Marnix 1.0

// An icon tool button that shows one of the module's images by name.
TToolButtonIcon {
    property string iconName: ""
    iconSource: iconName !== "" ? "qrc:/Olvetta/icons/" + iconName + ".png" : ""
}
