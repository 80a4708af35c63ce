#include "shell/dialoganswer.h"
#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>

bool vltest::answerFileDialog(QFileDialog* dialog, const QString& path)
{
    if (path.isEmpty()) {
        dialog->reject();
        return !dialog->isVisible();
    }
    // Typed, not selectFile(): that leaves the name box as it is while the box
    // has the keyboard, and the dialog then only opens the folder it shows.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(QFileInfo(path).absoluteFilePath());
    else
        dialog->selectFile(QFileInfo(path).absoluteFilePath());
    QMetaObject::invokeMethod(dialog, "accept");
    return !dialog->isVisible();
}
