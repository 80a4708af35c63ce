import QtQuick 2.12
import QtQuick.Dialogs 1.3

// The save-as action: asks for a file with the dialog of the chosen format
// (JPEG, PNG or TIFF) and reports the file and format chosen; the owner
// writes the image.
Item {
    id: root
    property url folder: ""
    property string suggestedName: ""
    readonly property var formats: [
        { name: "JPEG", filter: "JPEG images (*.jpg *.jpeg)", suffix: "jpg" },
        { name: "PNG", filter: "PNG images (*.png)", suffix: "png" },
        { name: "TIFF", filter: "TIFF images (*.tif *.tiff)", suffix: "tif" }
    ]
    property int format: 0

    signal saveRequested(url fileUrl, string format)
    signal cancelled()

    function saveAs(formatIndex) {
        format = Math.max(0, Math.min(formats.length - 1, formatIndex === undefined ? format : formatIndex))
        dialog.nameFilters = [formats[format].filter]
        if (folder != "")
            dialog.folder = folder
        dialog.open()
    }

    FileDialog {
        id: dialog
        title: "Save As"
        selectExisting: false
        selectMultiple: false
        onAccepted: root.saveRequested(fileUrl, root.formats[root.format].name)
        onRejected: root.cancelled()
    }
}
