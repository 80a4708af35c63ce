import QtQuick 2.12

// Loads the welcome screen while `show` is set, and drops it afterwards so it
// costs nothing while an image is being edited.
Loader {
    id: root
    property bool show: false
    property string appName: ""

    signal browse()
    signal openUrls(var urls)
    signal takeTour()

    active: show
    sourceComponent: TEStartupBase {
        appName: root.appName
        onBrowse: root.browse()
        onOpenUrls: root.openUrls(urls)
        onTakeTour: root.takeTour()
    }
}
