// The update check as a user meets it: manifests served from a local server,
// the boxes it shows (answered here), and the updater it starts on Yes.
#include "commonapp/vmupdatechecker.h"
#include "core/eventwait.h"
#include "core/messagelog.h"
#include "shell/shelltestenv.h"
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using shelltest::ModalAnswerer;
using vltest::waitUntil;

namespace {

class ShellEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        shelltest::prepareShellEnvironment();
        // The local server is reached directly, whatever proxy the machine sets.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(v);
    }
};
// Registration happens while statics are initialised, before main, so that RUN_ALL_TESTS finds the
// environment. GoogleTest owns the object and deletes it; the constant exists to allow the call at
// namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnv);

// Answers every request with one status and body, and records the paths asked for.
class ManifestServer : public QObject
{
public:
    // The system picks a free port, so parallel runs do not collide. Requests are handled by the
    // event loop of the test's own thread, so an answer goes out only while a test is waiting.
    ManifestServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in pieces. They are gathered per socket until the blank
                    // line that ends the headers.
                    m_pending[s] += s->readAll();
                    if (!m_pending[s].contains("\r\n\r\n"))
                        return;
                    // The request line is method, path and protocol, so the second word is the
                    // path: "GET /a.xml HTTP/1.1" records /a.xml.
                    paths << QString::fromLatin1(m_pending[s].split(' ').value(1));
                    const QByteArray body = this->body.toUtf8();
                    // Content-Length counts UTF-8 bytes, which is why the size is taken from the
                    // converted body and not from the QString.
                    s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt sends the bytes still waiting before it closes the connection, so the
                    // reply is not cut off.
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Tests change status and body between checks. Both are read when a reply is written, so a
    // change applies from the next request on.
    QByteArray status = "200 OK";
    QString body;
    QStringList paths;

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// Builds the server's answer with the packages after the head. The default head has three
// children, which puts the first package in fourth place; a test passes another head to move
// packages forward, because their position matters to the checker.
QString manifest(const QString& packages, const QString& head = QStringLiteral(
                                                    "<ApplicationName>Velmora Lumetra</ApplicationName>"
                                                    "<ApplicationVersion>1.0.0</ApplicationVersion>"
                                                    "<Checksum>true</Checksum>"))
{
    return QStringLiteral("<Updates>") + head + packages + QStringLiteral("</Updates>");
}

// The values go in without XML escaping, so callers must pass text free of markup characters. The
// three-argument form of arg fills the places in one pass, so a percent sign in a value is not
// taken for a place.
QString offered(const QString& name, const QString& version, const QString& description)
{
    return QStringLiteral("<PackageUpdate><Name>%1</Name><Version>%2</Version><Description>%3</Description>"
                          "</PackageUpdate>")
        .arg(name, version, description);
}

// Builds the text of components.xml from name and version pairs, with the two header elements in
// the order the checker accepts. An empty list gives a file with the header alone.
QString installed(const QList<QPair<QString, QString>>& packages)
{
    QString xml = QStringLiteral("<Packages><ApplicationName>Velmora Lumetra</ApplicationName>"
                                 "<ApplicationVersion>1.0.0</ApplicationVersion>");
    for (const auto& p : packages)
        xml += QStringLiteral("<Package><Name>%1</Name><Version>%2</Version></Package>").arg(p.first, p.second);
    return xml + QStringLiteral("</Packages>");
}

// Each test gets its own server, program folder and cleared settings. A test writes
// components.xml, sets the server's reply, makes a checker for the folder and runs it through
// check, which returns the boxes shown.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings outlive a single test, so leftovers such as an updater path go first. The
        // server address is then written anew because its port differs per fixture.
        shelltest::clearSettings();
        QSettings().setValue(QStringLiteral("Update/downloadServer"), server.address());
        QSettings().setValue(QStringLiteral("Update/supportAddress"), QStringLiteral("help@velmora.invalid"));
    }

    void writeComponents(const QString& xml)
    {
        // A failed assertion here leaves only this helper, and the calling test goes on. Leaving
        // the function also closes the file, so the checker reads the complete text.
        QFile f(app.filePath(QStringLiteral("components.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }

    // Runs one check to its end, answering its boxes; returns them.
    QList<ModalAnswerer::Box> check(VmUpdateChecker& checker, bool silent, bool standalone,
                                    QMessageBox::StandardButton answer = QMessageBox::No)
    {
        // The answerer and the spy are set up before the check starts, so a box or a finish signal
        // that comes during the call is not missed. Every box of the check gets the same answer.
        ModalAnswerer answerer([answer](const ModalAnswerer::Box&) { return answer; });
        QSignalSpy finished(&checker, &VmUpdateChecker::checkFinished);
        checker.checkForUpdate(silent, standalone);
        // The wait runs the event loop, which the local server needs to reply. A check that does
        // not finish within 15 seconds fails the test, but the boxes seen so far are still
        // returned.
        EXPECT_TRUE(waitUntil([&] { return finished.size() == 1; }, 15000));
        return answerer.boxes();
    }

    // The checker is a QObject and can be neither copied nor moved. Returning an unnamed temporary
    // builds it directly in the caller's variable; returning a named local would not compile.
    VmUpdateChecker makeChecker()
    {
        return VmUpdateChecker(QStringLiteral("Velmora Lumetra"), QStringLiteral("1.0.0"));
    }

    ManifestServer server;
    QTemporaryDir app;
};

// The question also records its answer: a call that finds a check due stores today's date, so
// asking again the same day gives false.
TEST(UpdateSchedule, AtMostOneAutomaticCheckADay)
{
    shelltest::prepareShellEnvironment();
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    struct Case
    {
        QString stored; // empty: none
        bool due;
    };
    // Yesterday is due and today is not. A date three days ahead, as after a clock was set back,
    // counts as already checked, while text that is no date counts as never checked.
    const Case cases[] = {
        {QString(), true},
        {QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")), true},
        {today, false},
        {QDate::currentDate().addDays(3).toString(QStringLiteral("yyyyMMdd")), false},
        {QStringLiteral("not a date"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        shelltest::clearSettings();
        if (!c.stored.isEmpty())
            QSettings().setValue(QStringLiteral("LAST_AUTOUPD"), c.stored);
        EXPECT_EQ(VmUpdateChecker::isTimeToCheckUpdate(), c.due);
        // When no check is due the stored value stays as it was, so a future date is not pulled
        // back to today.
        EXPECT_EQ(QSettings().value(QStringLiteral("LAST_AUTOUPD")).toString(), c.due ? today : c.stored);
        EXPECT_FALSE(VmUpdateChecker::isTimeToCheckUpdate());
    }
}

TEST(UpdateVersions, ComparedPartByPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 1.0.10 is above 1.0.9 although it sorts lower as text. When the
    // shared parts are equal the longer version wins, so 1.2.0 is above 1.2. A part that is no
    // number counts as 0, which makes 1.x equal to 1.0 and an empty version equal to 0.
    const Case cases[] = {{"1.0.10", "1.0.9", 1}, {"1.2.0", "1.2", 1},  {"1.9.9", "2.0", -1}, {"1.x", "1.0", 0},
                          {"1.0.0", "1.0.0", 0},  {"1.0", "1.0.0", -1}, {"10", "9", 1},      {"", "0", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(VmUpdateChecker::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
}

TEST_F(UpdateTest, InstalledPackagesFile)
{
    struct Case
    {
        const char* name;
        const char* xml; // nullptr: no file
        bool ok;
        QMap<QString, QString> packages;
    };
    // The header is checked by position: ApplicationName must come first, and a Package in second
    // place is refused, yet ApplicationName alone is enough. In the last case the later of two
    // Version elements wins (1.1), entries with an empty name or version are dropped, the second
    // docs entry replaces the first (2.5), and the unknown element is passed over.
    const Case cases[] = {
        {"missing", nullptr, false, {}},
        {"not XML", "<Packages><Package>", false, {}},
        {"wrong root", "<Components/>", false, {}},
        {"wrong first child", "<Packages><Package><Name>a</Name><Version>1</Version></Package></Packages>", false, {}},
        {"wrong second child", "<Packages><ApplicationName/><Package/></Packages>", false, {}},
        {"header only", "<Packages><ApplicationName/></Packages>", true, {}},
        {"packages",
         "<Packages><ApplicationName/><ApplicationVersion/><Other/>"
         "<Package><Name>core</Name><Version>1.0</Version><Version>1.1</Version></Package>"
         "<Package><Name></Name><Version>3</Version></Package>"
         "<Package><Name>models</Name><Version></Version></Package>"
         "<Package><Name>docs</Name><Version>2</Version></Package>"
         "<Package><Name>docs</Name><Version>2.5</Version></Package></Packages>",
         true,
         {{"core", "1.1"}, {"docs", "2.5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case would read the file left by the one before it, and the missing case
        // needs no file at all.
        QFile::remove(app.filePath(QStringLiteral("components.xml")));
        if (c.xml)
            writeComponents(QString::fromLatin1(c.xml));
        VmUpdateChecker checker = makeChecker();
        checker.setApplicationFolder(app.path());
        // The log has to exist before the call to catch what the call prints.
        vltest::MessageLog log;
        EXPECT_EQ(checker.getPkgInfoOfInstalledVersion(), c.ok);
        EXPECT_EQ(checker.installedPackages(), c.packages);
        if (QByteArray(c.name) == "wrong root") {
            EXPECT_TRUE(log.contains(QStringLiteral("root.tagName() Components")));
        }
    }
}

// Each case runs one complete check against a manifest and compares the request, the update flag
// and the box shown. Every box is answered No, so no updater is started.
TEST_F(UpdateTest, ManifestCases)
{
    const QString newerCore = offered(QStringLiteral("core"), QStringLiteral("1.0.10"), QStringLiteral("Faster core"));
    struct Case
    {
        const char* name;
        QList<QPair<QString, QString>> installed;
        QString manifest;
        bool silent;
        bool update;
        QString text; // of the one box expected, empty: none
        QString informative;
    };
    const QString latest = QStringLiteral("You are running the latest version of the software.");
    // A check from the menu asks with this long warning, an automatic one with the short question
    // alone.
    const QString longAsk = QStringLiteral("Do you want to install the updates now? This will terminate the Velmora "
                                           "Lumetra program. Make sure that you have saved all changes.");
    // An update needs a higher version of a package that is installed: 1.0.10 over 1.0.9 counts,
    // 1.9.9 under 2.0 does not, and neither does a new package. Automatic checks show a box only
    // for an update. With the shorter head, core 2 lands in third place and is passed over,
    // although 2 is above 1.0. A wrong first child ends even a menu check without a box.
    const Case cases[] = {
        {"1.0.9 to 1.0.10", {{"core", "1.0.9"}}, manifest(newerCore), false, true, "Updates Available", longAsk},
        {"1.0.9 to 1.0.10, automatic", {{"core", "1.0.9"}}, manifest(newerCore), true, true, "Updates Available",
         "Do you want to install the updates now?"},
        {"1.2 to 1.2.0", {{"core", "1.2"}}, manifest(offered("core", "1.2.0", "d")), false, true,
         "Updates Available", longAsk},
        {"2.0 offered 1.9.9", {{"core", "2.0"}}, manifest(offered("core", "1.9.9", "d")), false, false,
         "Updates Not Available", latest},
        {"2.0 offered 1.9.9, automatic", {{"core", "2.0"}}, manifest(offered("core", "1.9.9", "d")), true, false, "",
         ""},
        {"only packages not installed", {{"core", "1.0"}}, manifest(offered("extras", "9", "New extras")), false,
         false, "Updates Not Available", latest},
        {"third child is not looked at", {{"core", "1.0"}},
         manifest(QString(), QStringLiteral("<ApplicationName/><ApplicationVersion/>") + offered("core", "2", "d")),
         false, false, "Updates Not Available", latest},
        {"not XML", {{"core", "1.0"}}, QStringLiteral("<html><body>oops"), false, false, "Updates Not Available",
         "Failed to read XML file from server."},
        {"not XML, automatic", {{"core", "1.0"}}, QStringLiteral("<html>"), true, false, "", ""},
        {"wrong root", {{"core", "1.0"}}, QStringLiteral("<Packages/>"), false, false, "Updates Not Available",
         "Update file is corrupted. Unable to update."},
        {"wrong first child", {{"core", "1.0"}},
         manifest(offered("core", "2", "d"), QStringLiteral("<Name/><ApplicationVersion/><X/>")), false, false, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeComponents(installed(c.installed));
        server.body = c.manifest;
        server.paths.clear();
        VmUpdateChecker checker = makeChecker();
        checker.setApplicationFolder(app.path());
        const auto boxes = check(checker, c.silent, true);
        // The folder name is the application name in lower case without its space. Comparing the
        // whole list also proves that one check makes exactly one request.
        EXPECT_EQ(server.paths, QStringList{QStringLiteral("/packages/win/velmoralumetra/Updates.xml")});
        EXPECT_EQ(checker.updateAvailable(), c.update);
        // This must stop the test on a mismatch, because boxes[0] is read next.
        ASSERT_EQ(boxes.size(), c.text.isEmpty() ? 0 : 1);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(boxes[0].text, c.text);
            EXPECT_EQ(boxes[0].informativeText, c.informative);
        }
        if (QByteArray(c.name) == "1.0.9 to 1.0.10") {
            EXPECT_EQ(boxes[0].detailedText, QStringLiteral("Faster core\n"));
        }
        // A package that is not installed is no update, but its description and version are still
        // collected.
        if (QByteArray(c.name) == "only packages not installed") {
            EXPECT_EQ(checker.releaseNotes(), QStringLiteral("New extras\n"));
            EXPECT_EQ(checker.offeredPackages().value(QStringLiteral("extras")), QStringLiteral("9"));
        }
    }
}

TEST_F(UpdateTest, NetworkErrorsAndMissingSettings)
{
    writeComponents(installed({{"core", "1.0"}}));
    server.status = "404 Not Found";
    {
        VmUpdateChecker checker = makeChecker();
        checker.setApplicationFolder(app.path());
        // The same failure is run twice, first as an automatic check that stays silent, then as a
        // menu check that explains it.
        EXPECT_TRUE(check(checker, true, true).isEmpty());
        const auto boxes = check(checker, false, true);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Network Error"));
        // Code 203 is Qt's ContentNotFoundError, which a 404 reply produces. The address in the
        // text is the one SetUp stored in the settings.
        EXPECT_EQ(boxes[0].informativeText,
                  QStringLiteral("Failed to get reply from server. \nError code:  203\nPlease email us at "
                                 "help@velmora.invalid for assistance."));
    }
    // Without a server nothing is requested.
    server.paths.clear();
    QSettings().remove(QStringLiteral("Update/downloadServer"));
    VmUpdateChecker checker = makeChecker();
    checker.setApplicationFolder(app.path());
    EXPECT_TRUE(check(checker, true, true).isEmpty());
    const auto boxes = check(checker, false, true);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].informativeText, QStringLiteral("No update server is set."));
    EXPECT_TRUE(server.paths.isEmpty());
    // A check from the menu says why it ends, also without a server and
    // without the installed-package file; an automatic one says nothing.
    QFile::remove(app.filePath(QStringLiteral("components.xml")));
    // Server and package file are now both absent, and the server is the reason given, so that
    // order of the tests inside the checker shows to the user.
    const auto noServer = check(checker, false, true);
    ASSERT_EQ(noServer.size(), 1);
    EXPECT_EQ(noServer[0].text, QStringLiteral("Updates Not Available"));
    EXPECT_EQ(noServer[0].informativeText, QStringLiteral("No update server is set."));
    // The checker made while no server was set picks the address up now, so the setting must be
    // read at each check and not once at construction.
    QSettings().setValue(QStringLiteral("Update/downloadServer"), server.address());
    EXPECT_TRUE(check(checker, true, true).isEmpty());
    const auto noPackages = check(checker, false, true);
    ASSERT_EQ(noPackages.size(), 1);
    EXPECT_EQ(noPackages[0].text, QStringLiteral("Updates Not Available"));
    EXPECT_EQ(noPackages[0].informativeText, QStringLiteral("The list of installed packages cannot be read:\n")
                                                 + app.filePath(QStringLiteral("components.xml")));
    // An unreadable package list ends the check before anything is requested, even though the
    // server is set again.
    EXPECT_TRUE(server.paths.isEmpty());
}

TEST_F(UpdateTest, OutsideStandaloneOnlyHintsForTheRestOfTheRun)
{
    writeComponents(installed({{"core", "1.0.9"}}));
    server.body = manifest(offered(QStringLiteral("core"), QStringLiteral("1.0.10"), QStringLiteral("d")));
    VmUpdateChecker checker = makeChecker();
    checker.setApplicationFolder(app.path());
    // One checker runs both rounds on purpose. After a check with standalone false it keeps to the
    // hint, even when the next call passes true. Answering Yes leads to no second box.
    for (bool standalone : {false, true}) {
        const auto boxes = check(checker, false, standalone, QMessageBox::Yes);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Updates Available!"));
        EXPECT_EQ(boxes[0].informativeText, QStringLiteral("To update, please run it as a standalone application.\n"));
    }
}

// Three answers are played in turn on one visible window: Yes with an updater that cannot start,
// No, and Yes with a working one. The order matters, since the last closes the window and creates
// the arguments file that must be absent before.
TEST_F(UpdateTest, YesStartsTheUpdaterAndClosesTheWindowOnlyIfItStarted)
{
    writeComponents(installed({{"core", "1.0.9"}}));
    server.body = manifest(offered(QStringLiteral("core"), QStringLiteral("1.0.10"), QStringLiteral("d")));
    const QString argsFile = app.filePath(QStringLiteral("updater-args.txt"));
    const QString updater = app.filePath(QStringLiteral("UpdateManager"));
    {
        QFile script(updater);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The place marker %1 is filled with the path wherever it occurs, while %s is left for
        // printf. The script writes a temporary file and renames it, so the wait for argsFile
        // cannot see a half-written one.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(argsFile)
                         .toUtf8());
        // Closing writes out the buffered text, and Linux refuses to run a file that is still open
        // for writing.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    QQuickWindow window;
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }, 5000));

    // A failing updater leaves the window and says why.
    {
        // This setting takes precedence over the UpdateManager in the program's folder, so the
        // working script is not used here. Removing it later brings the script back into play.
        QSettings().setValue(QStringLiteral("Update/updaterPath"), app.filePath(QStringLiteral("missing/Updater")));
        VmUpdateChecker checker = makeChecker();
        checker.setApplicationFolder(app.path());
        checker.setMainWindow(&window);
        const auto boxes = check(checker, false, true, QMessageBox::Yes);
        // The first box is the question, the second the failure report.
        ASSERT_EQ(boxes.size(), 2);
        EXPECT_EQ(boxes[1].text, QStringLiteral("Update Failed"));
        // A close could be queued, so the event loop gets a moment to carry it out before the
        // window is checked.
        QTest::qWait(100);
        EXPECT_TRUE(window.isVisible());
    }
    // No keeps everything as it is.
    QSettings().remove(QStringLiteral("Update/updaterPath"));
    VmUpdateChecker checker = makeChecker();
    checker.setApplicationFolder(app.path());
    checker.setMainWindow(&window);
    check(checker, false, true, QMessageBox::No);
    QTest::qWait(100);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(QFileInfo::exists(argsFile));
    // Yes: the updater in the program's folder gets "--updater", the window closes.
    check(checker, true, true, QMessageBox::Yes);
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 5000));
    // The updater is a separate process and may write its file after the window has closed, hence
    // a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(argsFile); }, 10000));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The script prints one line per argument, so this also proves that no other argument was
    // passed.
    EXPECT_EQ(args.readAll(), QByteArray("--updater\n"));
}

}
