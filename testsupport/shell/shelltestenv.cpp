/*
 * Keeps a test program's settings and data away from the user's, and answers modal boxes that
 * would otherwise block a test. prepareShellEnvironment() creates one temporary home for the
 * process and sets the environment and program names that clearSettings() relies on, so it comes
 * first. ModalAnswerer works by a timer, because a modal box runs its own event loop, in which the
 * timer still fires.
 */
#include "shell/shelltestenv.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

namespace {
// Held in a function static, so the folder is removed when the program ends; it is null until
// prepareShellEnvironment() runs.
std::unique_ptr<QTemporaryDir>& home()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
}

void shelltest::prepareShellEnvironment()
{
    if (home())
        return;
    home() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vl-shell-XXXXXX"));
    const QString root = home()->path();
    for (const char* sub : {"data", "config", "cache"})
        QDir(root).mkpath(QLatin1String(sub));
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

QString shelltest::homeFolder()
{
    return home() ? home()->path() : QString();
}

void shelltest::clearSettings()
{
    QSettings().clear();
}

shelltest::ModalAnswerer::ModalAnswerer(Answer answer) : m_answer(std::move(answer))
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start(20);
}

shelltest::ModalAnswerer::~ModalAnswerer() = default;

void shelltest::ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    Box box;
    box.title = modal->windowTitle();
    box.className = QString::fromLatin1(modal->metaObject()->className());
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
        box.text = message->text();
        box.informativeText = message->informativeText();
        box.detailedText = message->detailedText();
        // Recorded before the answer function runs, so boxes() already counts this box when it is
        // called.
        m_boxes << box;
        QMessageBox::StandardButton choice = m_answer ? m_answer(box) : QMessageBox::NoButton;
        // button() gives null for a button the box does not have: an answer of Cancel to a Yes/No
        // box falls through Ok to Yes.
        QAbstractButton* button = choice != QMessageBox::NoButton ? message->button(choice) : nullptr;
        if (!button)
            button = message->button(QMessageBox::Ok);
        if (!button)
            button = message->button(QMessageBox::Yes);
        if (!button && !message->buttons().isEmpty())
            button = message->buttons().first();
        if (button)
            button->click();
        return;
    }
    m_boxes << box;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}
