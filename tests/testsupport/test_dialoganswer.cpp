// The shell support's answer to a file dialog: the QML tests of opening a photo
// wait inside the dialog's own event loop until it is answered, so an answer
// that leaves the dialog open holds the test for ever.
#include "core/testpaths.h"
#include "shell/dialoganswer.h"
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <gtest/gtest.h>

namespace {

struct Answered {
    int result = -1;
    QStringList files;
};

// Opens a modal file dialog on folder, and once whenReady says so, answers it
// with path on every look until it closes. A dialog still open after 20 s is
// cancelled, so that a wrong answer fails the test rather than holds it.
Answered run(const QString& folder, const QString& path, const std::function<bool(QFileDialog&)>& whenReady)
{
    QFileDialog dialog(nullptr, "Open", folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QTimer look;
    look.setInterval(50);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (dialog.isVisible() && whenReady(dialog) && vltest::answerFileDialog(&dialog, path))
            look.stop();
    });
    QObject::connect(&giveUp, &QTimer::timeout, &dialog, &QDialog::reject);
    look.start();
    giveUp.start(20000);
    Answered answered;
    answered.result = dialog.exec();
    if (answered.result == QDialog::Accepted)
        answered.files = dialog.selectedFiles();
    return answered;
}

}

TEST(DialogAnswer, AFileDialogTakesThePathWhereverItsKeyboardIs)
{
    QTemporaryDir dir;
    const QString photo = dir.path() + "/photo.png";
    ASSERT_TRUE(QFile::copy(vltest::photo("coffee.png"), photo));
    const QString elsewhere = QDir::homePath();

    struct Case {
        const char* name;
        QString folder;
        std::function<bool(QFileDialog&)> whenReady;
    };
    const Case cases[] = {
        {"at once, in the photo's folder", dir.path(), [](QFileDialog&) { return true; }},
        {"at once, from another folder", elsewhere, [](QFileDialog&) { return true; }},
        // The order a loaded machine gives: the window has taken the keyboard
        // and its name box has it before the answer comes.
        {"once the name box has the keyboard", elsewhere,
         [](QFileDialog& d) {
             d.activateWindow();
             auto* name = d.findChild<QLineEdit*>("fileNameEdit");
             return name && name->hasFocus();
         }},
    };
    for (const Case& c : cases) {
        const Answered answered = run(c.folder, photo, c.whenReady);
        EXPECT_EQ(answered.result, QDialog::Accepted) << c.name;
        EXPECT_EQ(answered.files.join(", ").toStdString(), photo.toStdString()) << c.name;
    }
    const Answered cancelled = run(dir.path(), QString(), [](QFileDialog&) { return true; });
    EXPECT_EQ(cancelled.result, QDialog::Rejected);
}
