// The open dialog in a folder of names that are not all UTF-8: it lists each
// file under the filters and gives back the one chosen by the bytes of its name.
#include "corvane/platform/filenames.h"
#include "corvane/qmlmodules/tutils.h"
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <gtest/gtest.h>

namespace {

struct Chosen
{
    QStringList listed;
    QString path;
};

// Opens the dialog on folder and, once its list shows expected rows, chooses
// the row named choice; when the list falls short for 5 s, it takes what is
// listed, and cancels when choice is not among it, so that a wrong listing
// fails the test rather than holds it.
Chosen choose(const QString& folder, const QString& filter, int expected, const QString& choice)
{
    Chosen chosen;
    QTimer look;
    look.setInterval(50);
    int looks = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* view = dialog ? dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")) : nullptr;
        if (!view)
            return;
        QAbstractItemModel* model = view->model();
        QStringList listed;
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            listed << model->index(row, 0, view->rootIndex()).data().toString();
        // The folder is read in a thread.
        if (listed.size() < expected && ++looks < 100)
            return;
        look.stop();
        const int row = listed.indexOf(choice);
        listed.sort();
        chosen.listed = listed;
        if (row < 0) {
            dialog->reject();
            return;
        }
        view->setCurrentIndex(model->index(row, 0, view->rootIndex()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    look.start();
    chosen.path = TUtils::getOpenFileName(QUrl::fromLocalFile(folder).toString(), filter);
    return chosen;
}

TEST(OpenDialog, ListsANameThatIsNotUtf8AndGivesBackItsBytes)
{
    ASSERT_TRUE(FileNames::install());
    QTemporaryDir dir;
    const QString latin1 = "caf" + QString(QChar(0xDCE9)) + ".jpg";
    const QString replaced = "caf" + QString(QChar(QChar::ReplacementCharacter)) + ".jpg";
    const QString latin1Text = "caf" + QString(QChar(0xDCE9)) + ".txt";
    for (const QString& name : {latin1, replaced, latin1Text, QStringLiteral("plain.jpg")}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(name);
        f.write(name.toUtf8());
    }
    ASSERT_TRUE(QFile::exists(QString::fromLocal8Bit(QFile::encodeName(dir.path() + "/" + latin1))));

    struct Case
    {
        const char* what;
        QString filter;
        QStringList listed;
    };
    const Case cases[] = {
        {"the images' filter", "Images (*.jpg *.png);;", {latin1, "plain.jpg", replaced}},
        {"every file", QString(), {latin1, latin1Text, "plain.jpg", replaced}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList listed = c.listed;
        listed.sort();
        for (const QString& pick : {latin1, replaced}) {
            const Chosen chosen = choose(dir.path(), c.filter, listed.size(), pick);
            EXPECT_EQ(chosen.listed, listed);
            EXPECT_EQ(QFile::encodeName(chosen.path), QFile::encodeName(dir.path() + "/" + pick));
            QFile opened(chosen.path);
            ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
            EXPECT_EQ(opened.readAll(), pick.toUtf8());
        }
    }
}

}
