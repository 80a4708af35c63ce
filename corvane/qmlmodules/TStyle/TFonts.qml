pragma Singleton
import QtQuick 2.5

// The interface's two type faces. Their family names come from the loaded
// fonts (a free face carried with the program), so text looks the same
// whichever fonts the system has.
QtObject {
    property FontLoader fontProximaNovaRegularLoader: FontLoader { source: "qrc:/TStyle/fonts/regular.ttf" }
    property FontLoader fontProximaNovaSemiboldLoader: FontLoader { source: "qrc:/TStyle/fonts/semibold.ttf" }
}
