#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <functional>
#include <memory>

namespace shelltest {

// Gives the test program a home, data, config and cache folder of its own
// (settings and application data land there) and the program's identity.
// Call once from main or a GoogleTest environment, after the application
// object exists and before the first settings are read.
void prepareShellEnvironment();
// The private home folder.
QString homeFolder();
// Removes every settings key.
void clearSettings();

// Answers the modal boxes that appear while it lives: each one is recorded and
// closed with the button that the answer function picks (the default: OK, Yes,
// else the first button). Dialogs that are not message boxes are rejected.
class ModalAnswerer
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        QString detailedText;
        QString className;
    };
    using Answer = std::function<QMessageBox::StandardButton(const Box&)>;

    explicit ModalAnswerer(Answer answer = Answer());
    ~ModalAnswerer();
    const QList<Box>& boxes() const { return m_boxes; }

private:
    void poll();

    Answer m_answer;
    QList<Box> m_boxes;
    QTimer m_timer;
};

}
