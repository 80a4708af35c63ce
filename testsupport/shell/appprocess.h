#pragma once
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariant>
#include <QtGui/QImage>
#include <functional>
#include <memory>

// The program as a user starts it, each home its own: a temporary folder that
// holds the run's TMPDIR (where the instance lock, segment and socket live),
// HOME, the XDG folders and the settings file, with LANG=C.UTF-8 and the
// test program's X server.
class AppHome
{
public:
    AppHome();
    bool isValid() const { return m_root.isValid(); }
    QString path(const QString& sub = QString()) const;
    QString program() const;
    QString settingsFile() const;
    QString appDataFolder() const;
    void setSetting(const QString& key, const QVariant& value) const;
    QVariant setting(const QString& key) const;
    // The "-Main" log files the file logger wrote, read whole.
    QString mainLog() const;

    // Starts the program with the arguments in the working folder (the home's
    // own when empty).
    std::unique_ptr<QProcess> start(const QStringList& args, const QString& workingFolder = QString()) const;

    // The same, keeping what the program writes to its error output for
    // readAllStandardError.
    std::unique_ptr<QProcess> startReadingErrors(const QStringList& args) const;

    // The same with argument 0 set to name, as another program may start it.
    std::unique_ptr<QProcess> startAs(const QString& name, const QStringList& args) const;

    // The same as the user of these ids, in no other group (through setpriv,
    // so the process is the program's): the home becomes theirs first.
    std::unique_ptr<QProcess> startAsUser(uint uid, uint gid, const QStringList& args) const;

private:
    std::unique_ptr<QProcess> launch(const QString& program, const QStringList& args, const QString& workingFolder,
                                     QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel) const;

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// A top-level window a process shows on the X server.
struct AppWindow
{
    unsigned long id = 0;
    QString title;
    QSize size;
};

// The mapped top-level windows of the process (through the vl_xwin tool).
QList<AppWindow> windowsOf(qint64 pid);
// Waits until the process shows a window of at least minWidth; null id after ms.
AppWindow waitForWindow(QProcess& process, int minWidth = 0, int ms = 60000);
// Asks the process's windows to close, as a window manager's close button does.
bool closeWindows(qint64 pid);
// Presses a key in the window through xdotool.
bool pressKey(unsigned long id, const QString& key);
// Clicks a point of the window (window coordinates) through xdotool.
bool clickAt(unsigned long window, const QPoint& at);
// The window's picture as it shows now.
QImage windowPicture(unsigned long window);
// Whether the style's accent blue is at a point of the picture: a focused,
// chosen or enabled control.
bool accentAt(const QImage& picture, const QPoint& at);
// Waits until the window shows what shown() asks and its picture then stays
// the same over five looks 0.4 s apart: what a click started has ended on
// screen (the busy window's spinner turns while anything runs).
bool waitUntilShownAndSettled(unsigned long window, const std::function<bool(const QImage&)>& shown, int ms);
// Waits for the process to end; its exit code as the shell sees it, -1 when it
// did not end in time (it is killed then).
int waitForExit(QProcess& process, int ms = 60000);
