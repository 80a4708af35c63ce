/*
 * Gives each test run of the program a folder tree and environment of its own, starts the program
 * there as a separate process, then watches and drives its windows from outside. The start methods
 * end in launch(), which applies the environment built once in the constructor. windowsOf() lists
 * a process's windows and waitForWindow() polls it; the ids they return feed the key, click and
 * picture functions. The waiting functions look again and again until a condition holds or time
 * runs out.
 */
#include "shell/appprocess.h"
#include "core/eventwait.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

AppHome::AppHome()
{
    for (const char* sub : {"tmp", "home", "config", "data", "cache", "share", "run"})
        QDir().mkpath(path(sub));
    // The XDG rules ask that the runtime folder be open to its owner alone, mode 0700.
    QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("TMPDIR", path("tmp"));
    m_env.insert("HOME", path("home"));
    m_env.insert("XDG_CONFIG_HOME", path("config"));
    m_env.insert("XDG_DATA_HOME", path("data"));
    m_env.insert("XDG_CACHE_HOME", path("cache"));
    m_env.insert("XDG_DATA_DIRS", path("share"));
    m_env.insert("XDG_RUNTIME_DIR", path("run"));
    m_env.insert("LANG", "C.UTF-8");
    // LC_ALL outranks LANG, so one inherited from the system would undo the line above.
    m_env.remove("LC_ALL");
    m_env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    m_env.insert("QT_QPA_PLATFORM", "xcb");
}

QString AppHome::path(const QString& sub) const
{
    return sub.isEmpty() ? m_root.path() : m_root.path() + "/" + sub;
}

QString AppHome::program() const
{
    return QCoreApplication::applicationDirPath() + "/VelmoraLumetra";
}

QString AppHome::settingsFile() const
{
    return path("config") + "/Velmora Labs/Velmora Lumetra.conf";
}

QString AppHome::appDataFolder() const
{
    return path("data") + "/Velmora Labs/Velmora Lumetra";
}

void AppHome::setSetting(const QString& key, const QVariant& value) const
{
    // The object lives for this call only: its destructor writes the value out, so a program
    // started next reads it from the file.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QVariant AppHome::setting(const QString& key) const
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    return settings.value(key);
}

QString AppHome::mainLog() const
{
    QString text;
    QDirIterator it(appDataFolder() + "/Logs", {"*-Main.vmlog"}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

std::unique_ptr<QProcess> AppHome::start(const QStringList& args, const QString& workingFolder) const
{
    return launch(program(), args, workingFolder);
}

std::unique_ptr<QProcess> AppHome::launch(const QString& program, const QStringList& args,
                                          const QString& workingFolder, QProcess::ProcessChannelMode errors) const
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_env);
    p->setWorkingDirectory(workingFolder.isEmpty() ? path("home") : workingFolder);
    p->setProcessChannelMode(errors);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(program, args);
    p->waitForStarted(10000);
    return p;
}

std::unique_ptr<QProcess> AppHome::startReadingErrors(const QStringList& args) const
{
    return launch(program(), args, QString(), QProcess::SeparateChannels);
}

// bash takes the first word after the script as $0 and the rest as $@, so name becomes argument 0
// and the program with its arguments follows. exec replaces bash, so the process id is the
// program's.
std::unique_ptr<QProcess> AppHome::startAs(const QString& name, const QStringList& args) const
{
    // bash's exec sets argument 0 freely.
    return launch("bash", QStringList{"-c", "exec -a \"$0\" \"$@\"", name, program()} + args, QString());
}

std::unique_ptr<QProcess> AppHome::startAsUser(uint uid, uint gid, const QStringList& args) const
{
    // The folders were made by the test's user, and run is closed to others, so ownership moves
    // before the start; uid 1000 and gid 100 give "1000:100".
    QProcess::execute("chown", {"-R", QString("%1:%2").arg(uid).arg(gid), path()});
    return launch("setpriv",
                  QStringList{QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(gid), "--clear-groups", "--",
                              program()}
                      + args,
                  QString());
}

namespace {

QString xwin()
{
    return QCoreApplication::applicationDirPath() + "/../tools/vl_xwin";
}

} // namespace

QList<AppWindow> windowsOf(qint64 pid)
{
    QList<AppWindow> found;
    QProcess tool;
    tool.start(xwin(), {"list", QString::number(pid)});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return found;
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ');
        // A line holds id, width, height and title: "77 800 600 My Window" gives id 77, 800x600
        // and "My Window". The title may hold spaces, so the parts from the fourth on are joined
        // again.
        if (parts.size() >= 3)
            found << AppWindow{parts[0].toULong(), parts.mid(3).join(' '), QSize(parts[1].toInt(), parts[2].toInt())};
    }
    return found;
}

AppWindow waitForWindow(QProcess& process, int minWidth, int ms)
{
    AppWindow result;
    vltest::waitUntil(
        [&] {
            // A program that has ended will show no window: the wait stops early and the id stays
            // 0.
            if (process.state() == QProcess::NotRunning)
                return true;
            for (const AppWindow& w : windowsOf(process.processId()))
                if (w.size.width() >= minWidth) {
                    result = w;
                    return true;
                }
            return false;
        },
        ms);
    return result;
}

bool closeWindows(qint64 pid)
{
    return QProcess::execute(xwin(), {"close", QString::number(pid)}) == 0;
}

bool pressKey(unsigned long id, const QString& key)
{
    // Focus first: keys typed through the X test extension go to the focus.
    return QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(id)}) == 0
           && QProcess::execute("xdotool", {"key", key}) == 0;
}

bool clickAt(unsigned long window, const QPoint& at)
{
    return QProcess::execute("xdotool", {"mousemove", "--sync", "--window", QString::number(window),
                                         QString::number(at.x()), QString::number(at.y()), "click", "1"}) == 0;
}

QImage windowPicture(unsigned long window)
{
    return QGuiApplication::primaryScreen()->grabWindow(WId(window)).toImage();
}

bool accentAt(const QImage& picture, const QPoint& at)
{
    if (!picture.rect().contains(at))
        return false;
    const QColor c = picture.pixelColor(at);
    // Strong blue alone is not enough, since white has it too: (255, 255, 255) fails with a
    // difference of 0, while (0, 120, 215) passes with 215.
    return c.blue() > 180 && c.blue() - c.red() > 100;
}

bool waitUntilShownAndSettled(unsigned long window, const std::function<bool(const QImage&)>& shown, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QImage last;
    int same = 0;
    while (clock.elapsed() < ms) {
        const QImage now = windowPicture(window);
        if (now.isNull())
            return false;
        // Counts repeats, not looks: the first picture of a run gives 0 and four equal ones after
        // it give 4. A changed picture, or one that shown() declines, starts the count again.
        same = (shown(now) && now == last) ? same + 1 : 0;
        if (same >= 4)
            return true;
        last = now;
        // The condition never holds, so this is a plain pause of 0.4 s in which the test's events
        // are still handled.
        vltest::waitUntil([] { return false; }, 400);
    }
    return false;
}

int waitForExit(QProcess& process, int ms)
{
    // The test's own event loop keeps running: it may be serving the program.
    if (!vltest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    // A crash gives -1 as well, since its exit code means nothing.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
