import QtQuick 2.15
import QtQuick.Dialogs 1.3

// The older message box: the platform's message dialog with a title, a text
// and standard buttons. (Where Olvetta is imported after Marnix, the name
// TMessageDialog means Olvetta's in-window dialog instead.)
MessageDialog {
    property string message: ""
    title: "Message"
    text: message
    icon: StandardIcon.Information
    standardButtons: StandardButton.Ok
}
