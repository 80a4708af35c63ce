// The program as a process, the way a user starts it: which command lines
// open the main window, the box for an unsupported file, one instance per
// user with later starts handing their files over, a crashed instance
// that must not block the next start, files the reader refuses, and a
// read-only, hard-linked file of another user saved over by "Apply".
#include "shell/appprocess.h"
#include "core/eventwait.h"
#include "shell/usagerecorder.h"
#include "core/testpaths.h"
#include "imageio/filesystems.h"
#include "corvane/platform/filenames.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QLockFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

namespace {

// The main window is wide; the box for an unsupported file is not.
constexpr int kMainWindowWidth = 900;

QString instanceKey()
{
    return QString::fromLatin1(QCryptographicHash::hash("Velmora Lumetra", QCryptographicHash::Md5).toHex());
}

// A stored window size puts the controls where these say (window
// coordinates): "Standard" and "Apply" of the adjustment panel, and the "OK"
// of a box that refuses the image.
const QSize kBoxWindow(1280, 760);
const QPoint kStandard(1111, 357);
// Where the accent shows the chosen "Off" or "Standard" and an enabled "Apply".
const QPoint kOffShown(985, 350), kStandardShown(1075, 350), kApplyShown(1140, 722);
const QPoint kApply(1192, 732);
const QPoint kRefusalOk(745, 430);
// "Yes" (in the accent colour) and "No" (focused) of the question before a
// read-only file is replaced.
const QPoint kReadOnlyYes(670, 432);
const QPoint kReadOnlyNo(790, 432);

// "Yes" (in the accent colour) and "No" of the question about unsaved changes.
const QPoint kNotSavedYes(598, 432);
const QPoint kNotSavedNo(670, 424);

// Settings that put the adjustment panel's controls and the boxes where the
// positions above say, with the file log on.
void setUpForClicks(const AppHome& home)
{
    home.setSetting("appMain/fileLoggingEnabled", true);
    home.setSetting("appMain/showProductTourOnStartup", false);
    home.setSetting("appMain/showPresetPanel", false);
    home.setSetting("appMain/vmMain_width", kBoxWindow.width());
    home.setSetting("appMain/vmMain_height", kBoxWindow.height());
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool click(const AppWindow& window, const QPoint& at)
{
    return clickAt(window.id, at);
}

// The accent colour of a box's focused button at `at`.
bool boxShownAt(const AppWindow& window, const QPoint& at)
{
    return accentAt(windowPicture(window.id), at);
}

// Closes the main window as a user does and returns the exit code.
// Waits for the photo to show, clicks "Standard" and waits until its result
// shows and "Apply" can be clicked (nothing runs any more).
::testing::AssertionResult chooseStandard(const AppWindow& window)
{
    if (!waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000))
        return ::testing::AssertionFailure() << "the workspace did not show the photo";
    if (!click(window, kStandard))
        return ::testing::AssertionFailure() << "no click on \"Standard\"";
    if (!waitUntilShownAndSettled(
            window.id, [](const QImage& p) { return accentAt(p, kStandardShown) && accentAt(p, kApplyShown); }, 120000))
        return ::testing::AssertionFailure() << "\"Standard\" chosen and \"Apply\" enabled did not show";
    return ::testing::AssertionSuccess();
}

int closeAndWait(QProcess& process, const AppWindow& window)
{
    EXPECT_NE(window.id, 0u);
    EXPECT_TRUE(closeWindows(process.processId()));
    return waitForExit(process);
}

struct ModeCase
{
    const char* name;
    QStringList args;
    bool opensWindow;
    // The exit code once the window is closed: an external editor's run that
    // wrote nothing back does not end as applied.
    int closedExitCode = 0;
};

class ProgramStart : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(ProgramStart, OpensTheWindowOrRefusesTheFileWithABox)
{
    const ModeCase& c = GetParam();
    AppHome home;
    ASSERT_TRUE(home.isValid());
    // "home/NAME": a sound photograph copied into the home under that name.
    QStringList args = c.args;
    for (QString& arg : args) {
        if (!arg.startsWith("home/"))
            continue;
        arg = home.path(arg.mid(5));
        ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), arg));
    }
    auto app = home.start(args);
    ASSERT_EQ(app->state(), QProcess::Running);

    const AppWindow first = waitForWindow(*app);
    ASSERT_NE(first.id, 0u) << "no window; exit code " << app->exitCode();
    EXPECT_EQ(first.title, QString("Velmora Lumetra"));
    if (c.opensWindow) {
        const AppWindow main = first.size.width() >= kMainWindowWidth ? first : waitForWindow(*app, kMainWindowWidth);
        ASSERT_NE(main.id, 0u);
        EXPECT_EQ(closeAndWait(*app, main), c.closedExitCode);
        // Standalone and external-editor runs note where the program lives.
        EXPECT_EQ(home.setting("InstallPath").toString(), QFileInfo(home.program()).absolutePath());
    } else {
        EXPECT_LT(first.size.width(), kMainWindowWidth) << "the main window opened";
        EXPECT_TRUE(pressKey(first.id, "Return"));
        EXPECT_EQ(waitForExit(*app), 255);
        EXPECT_FALSE(home.setting("appMain/machineID").isValid()) << "the interface was loaded";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProgramStart,
    ::testing::Values(ModeCase{"NoFile", {}, true}, ModeCase{"OneJpgInCapitals", {"home/holiday.JPG"}, true, 1},
                      ModeCase{"ZipArchive", {"/photos/holiday.zip"}, false},
                      ModeCase{"GoodThenUnsupported", {"/photos/a.png", "/photos/b.txt"}, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Started as by the Photoshop plug-in (argument 0 "Velmora_Lumetra") but
// without its channels: the run ends with -1 without a window, also beside a
// running instance, to which it sends nothing.
TEST(PluginStart, EndsWithMinusOneWithoutAWindow)
{
    AppHome home;
    auto first = home.start({});
    const AppWindow window = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    home.setSetting("appMain/fileLoggingEnabled", true);
    auto plugin = home.startAs("Velmora_Lumetra", {"/photos/a.jpg"});
    EXPECT_EQ(waitForExit(*plugin), 255);
    EXPECT_FALSE(home.mainLog().contains("new instance")) << home.mainLog().toStdString();
    EXPECT_EQ(closeAndWait(*first, window), 0);
}

// A later start in the same home while the first runs. One with a file the
// program does not read (a folder, a text file beside a photo, an archive
// after the external-editor switch) refuses it as a first start does, in the
// box naming it, and ends with -1 once the box is answered; nothing of it is
// handed over.
TEST(SecondStart, HandsItsAbsolutePathsToTheFirstAndEnds)
{
    AppHome home;
    home.setSetting("appMain/fileLoggingEnabled", true);
    auto first = home.start({});
    const AppWindow window = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);

    const QString cwd = home.path("home/pictures");
    QDir().mkpath(cwd);
    const QString unicode = QString::fromUtf8("/photos/Grüße aus Kraków – 東京.jpg");
    auto second = home.start({"relative/shot.JPG", unicode}, cwd);
    EXPECT_EQ(waitForExit(*second), 0);
    auto third = home.start({});
    EXPECT_EQ(waitForExit(*third), 0);

    const QString expected = home.program() + "|" + cwd + "/relative/shot.JPG|" + unicode;
    EXPECT_TRUE(vltest::waitUntil([&] { return home.mainLog().contains(expected); }, 10000))
        << home.mainLog().toStdString();
    EXPECT_TRUE(home.mainLog().contains("new instance: " + home.program() + "\n"))
        << "the start without arguments sends its program path alone";

    for (const QStringList& args : {QStringList{cwd}, QStringList{"/photos/a.png", "/photos/notes.txt"},
                                    QStringList{"--lightroom", "/photos/b.zip"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        auto refused = home.start(args);
        const AppWindow box = waitForWindow(*refused);
        ASSERT_NE(box.id, 0u) << "no box; exit code " << refused->exitCode();
        EXPECT_LT(box.size.width(), kMainWindowWidth);
        EXPECT_TRUE(pressKey(box.id, "Return"));
        EXPECT_EQ(waitForExit(*refused), 255);
    }
    EXPECT_EQ(waitForExit(*home.start({"/photos/c.jpg"})), 0);
    EXPECT_TRUE(vltest::waitUntil([&] { return home.mainLog().contains("|/photos/c.jpg"); }, 10000));
    for (const QString& refused : {cwd + "\n", QString("/photos/a.png"), QString("/photos/notes.txt"), QString("/photos/b.zip")})
        EXPECT_FALSE(home.mainLog().contains(refused)) << refused.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(closeAndWait(*first, window), 0);
}

// The second start's side alone, against a first instance the test plays:
// the message must arrive whole and be acknowledged within ten seconds (a
// first instance may still be loading its window), else the start fails.
// A system segment under the instance's key that the first start cannot make
// (Qt derives the key from a file's inode in the temporary folder, which can
// match another folder's file of a program running meanwhile): the first
// instance holds the lock all the same, and a later start hands it its path.
TEST(SecondStart, ASegmentTheFirstCannotMakeDoesNotTurnLaterStartsAway)
{
    AppHome home;
    home.setSetting("appMain/fileLoggingEnabled", true);
    qputenv("TMPDIR", home.path("tmp").toLocal8Bit());
    QSharedMemory other(instanceKey());
    const bool made = other.create(1);
    qunsetenv("TMPDIR");
    ASSERT_TRUE(made) << other.errorString().toStdString();
    auto first = home.start({});
    const AppWindow window = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    auto second = home.start({"/photos/a.jpg"});
    EXPECT_EQ(waitForExit(*second), 0);
    EXPECT_TRUE(vltest::waitUntil([&] { return home.mainLog().contains("|/photos/a.jpg"); }, 10000))
        << home.mainLog().toStdString();
    EXPECT_EQ(closeAndWait(*first, window), 0);
}

TEST(SecondStart, EndsWithOneOnlyWhenTheMessageDidNotArrive)
{
    struct Case {
        const char* name;
        int answerAfterMs; // < 0: never
        QByteArray answer;
        int exitCode;
        // What the start's error output then says.
        const char* says;
    };
    const QByteArray ack("\x06", 1);
    const QByteArray refusal = QByteArray("\x15it is closing", 14) + '\0';
    for (const Case& c : {Case{"answering first instance", 0, ack, 0, ""},
                          Case{"first instance busy for 7 s", 7000, ack, 0, ""},
                          Case{"silent first instance", -1, ack, 1, "did not answer within 10 s"},
                          Case{"first instance refusing", 0, refusal, 1, "did not take the message: it is closing"}}) {
        SCOPED_TRACE(c.name);
        const bool answer = c.answerAfterMs >= 0;
        AppHome home;
        QLockFile lock(home.path("tmp") + "/" + instanceKey() + ".lock");
        ASSERT_TRUE(lock.tryLock(0));
        qputenv("TMPDIR", home.path("tmp").toLocal8Bit());
        QLocalServer server;
        ASSERT_TRUE(server.listen(instanceKey())) << server.errorString().toStdString();
        qunsetenv("TMPDIR");
        ASSERT_TRUE(server.fullServerName().startsWith(home.path("tmp")));

        QByteArray received;
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            QLocalSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QLocalSocket::readyRead, [&, s] {
                received += s->readAll();
                if (answer && received.endsWith('\0'))
                    QTimer::singleShot(c.answerAfterMs, s, [s, &c] { s->write(c.answer); });
            });
        });
        auto second = home.startReadingErrors({"--lightroom", "b.png"});
        const int code = waitForExit(*second, 40000);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(received, (home.program() + "|--lightroom|" + home.path("home") + "/b.png").toUtf8() + '\0');
        const QString errors = QString::fromUtf8(second->readAllStandardError());
        if (c.exitCode != 0)
            EXPECT_TRUE(errors.contains("nothing was handed over to the running program: the running program " + QString(c.says)))
                << errors.toStdString();
    }
}

// Whether the process's window comes to bear this title (the main window
// names the photo it shows) within ms.
bool titleBecomes(const QProcess& process, const QString& title, int ms)
{
    return vltest::waitUntil(
        [&] {
            for (const AppWindow& w : windowsOf(process.processId()))
                if (w.title == title)
                    return true;
            return false;
        },
        ms);
}

// Later starts hand photos over one by one: each opens, also one handed over
// before (A, B, then A again). One handed over while the question about
// unsaved changes before quitting shows opens once "No" is answered, in place
// of the quit.
TEST(SecondStart, EveryPhotoHandedOverOpensAndAQuitGivesWayToOne)
{
    AppHome home;
    setUpForClicks(home);
    const QString a = home.path("a.jpg"), b = home.path("b.png"), c = home.path("c.png");
    ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), a));
    ASSERT_TRUE(QFile::copy(vltest::photo("coffee.png"), b));
    ASSERT_TRUE(QFile::copy(vltest::photo("chelsea.png"), c));
    auto first = home.start({});
    const AppWindow window = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    for (const QString& photo : {a, b, a}) {
        EXPECT_EQ(waitForExit(*home.start({photo})), 0);
        const QString title = "Velmora Lumetra - " + QFileInfo(photo).fileName();
        EXPECT_TRUE(titleBecomes(*first, title, 120000)) << "the window does not show " << title.toStdString();
    }

    ASSERT_TRUE(chooseStandard(window));
    ASSERT_TRUE(closeWindows(first->processId()));
    ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kNotSavedYes); }, 60000))
        << "no question about the unsaved change";
    EXPECT_EQ(waitForExit(*home.start({c})), 0);
    ASSERT_TRUE(click(window, kNotSavedNo));
    EXPECT_TRUE(titleBecomes(*first, "Velmora Lumetra - c.png", 120000)) << "the photo handed over did not open";
    EXPECT_EQ(first->state(), QProcess::Running) << "the program quit";
    EXPECT_EQ(closeAndWait(*first, window), 0);
}

// A photo handed over while the file dialog shows waits for it, and the
// dialog stays in front of the main window that the hand-over brings
// forward: under it, nothing could answer it (the window takes no input
// meanwhile). Once the dialog is cancelled, the photo opens.
TEST(SecondStart, APhotoHandedOverWhileTheFileDialogShowsLeavesItInFront)
{
    AppHome home;
    setUpForClicks(home);
    const QString shown = home.path("b.png"), photo = home.path("a.jpg");
    ASSERT_TRUE(QFile::copy(vltest::photo("coffee.png"), shown));
    ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), photo));
    auto first = home.start({shown});
    const AppWindow window = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    // The workspace takes keys once it shows its photo.
    ASSERT_TRUE(waitUntilShownAndSettled(window.id, [](const QImage& p) { return accentAt(p, kOffShown); }, 120000));
    ASSERT_TRUE(pressKey(window.id, "ctrl+o"));
    const auto fileDialog = [&] {
        for (const AppWindow& w : windowsOf(first->processId()))
            if (w.title == "Open")
                return w;
        return AppWindow{};
    };
    ASSERT_TRUE(vltest::waitUntil([&] { return fileDialog().id != 0; }, 30000)) << "no file dialog";
    const AppWindow dialog = fileDialog();
    EXPECT_EQ(waitForExit(*home.start({photo})), 0);
    // Logged once the window that is to answer first has been brought forward.
    ASSERT_TRUE(vltest::waitUntil([&] { return home.mainLog().contains("to open: " + photo); }, 10000))
        << home.mainLog().toStdString();
    // Windows bottom to top, as the X server stacks them.
    QList<unsigned long> stacked;
    for (const AppWindow& w : windowsOf(first->processId()))
        stacked << w.id;
    EXPECT_GT(stacked.indexOf(dialog.id), stacked.indexOf(window.id)) << "the main window covers the file dialog";
    ASSERT_TRUE(pressKey(dialog.id, "Escape"));
    EXPECT_TRUE(titleBecomes(*first, "Velmora Lumetra - a.jpg", 120000)) << "the photo handed over did not open";
    // An external editor's run that wrote nothing back.
    EXPECT_EQ(closeAndWait(*first, window), 1);
}

TEST(SecondStart, AKilledFirstInstanceDoesNotBlockTheNext)
{
    AppHome home;
    auto first = home.start({});
    ASSERT_NE(waitForWindow(*first, kMainWindowWidth).id, 0u);
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(10000);
    // Its segment and socket file are left behind; only its lock died with it.
    EXPECT_FALSE(QDir(home.path("tmp")).entryList(QDir::Files | QDir::System).isEmpty());

    auto next = home.start({});
    const AppWindow window = waitForWindow(*next, kMainWindowWidth);
    ASSERT_NE(window.id, 0u) << "the start did not become the first instance; exit code " << next->exitCode();
    auto later = home.start({"/photos/x.jpg"});
    EXPECT_EQ(waitForExit(*later), 0) << "the new first instance does not take messages";
    EXPECT_EQ(closeAndWait(*next, window), 0);
}

// An external editor handed an image below the workspace's minimum size
// shows why and, once the user has read it, ends as failed: the program that
// started it must not take the untouched file for an edited one.
TEST(ExternalEditorStart, ATooSmallImageEndsAsFailedAfterTheMessage)
{
    AppHome home;
    home.setSetting("appMain/showProductTourOnStartup", false);
    const QString photo = home.path("small.png");
    QImage small(200, 200, QImage::Format_RGB888);
    small.fill(QColor(90, 140, 200));
    ASSERT_TRUE(small.save(photo));
    const QByteArray before = [&] {
        QFile f(photo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // The window's size is stored, so the box's "OK" is where this says.
    home.setSetting("appMain/vmMain_width", 1350);
    home.setSetting("appMain/vmMain_height", 750);
    const QPoint ok(780, 425);
    auto app = home.start({photo});
    const AppWindow window = waitForWindow(*app, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    // The box's accent-coloured "OK" over the empty workspace.
    ASSERT_TRUE(vltest::waitUntil([&] { return boxShownAt(window, ok); }, 60000)) << "no \"Image Too Small\" box";
    ASSERT_TRUE(click(window, ok));
    EXPECT_EQ(waitForExit(*app, 60000), 255) << "the program did not end as failed after the message";
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

struct RefusedCase
{
    const char* name;
    QSize window;  // stored, so the box's "OK" is at ok
    QPoint ok;
};

// Closing the window over the box that refused an external editor's photo
// ends the run as the box's "OK" does: failed (-1, 255 to a shell), the file
// as it was.
TEST(ExternalEditorStart, ClosingTheWindowOverARefusalEndsAsFailed)
{
    const RefusedCase cases[] = {
        {"TooSmall", QSize(1350, 750), QPoint(780, 425)},
        {"TruncatedPng", kBoxWindow, kRefusalOk},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppHome home;
        home.setSetting("appMain/showProductTourOnStartup", false);
        home.setSetting("appMain/vmMain_width", c.window.width());
        home.setSetting("appMain/vmMain_height", c.window.height());
        const QString photo = home.path("photo.png");
        if (QByteArray(c.name) == "TooSmall") {
            QImage small(200, 200, QImage::Format_RGB888);
            small.fill(QColor(90, 140, 200));
            ASSERT_TRUE(small.save(photo));
        } else {
            QFile whole(vltest::photo("coffee.png"));
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
            const QByteArray bytes = whole.readAll();
            QFile cut(photo);
            ASSERT_TRUE(cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2);
        }
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        auto app = home.start({photo});
        const AppWindow window = waitForWindow(*app, kMainWindowWidth);
        ASSERT_NE(window.id, 0u);
        ASSERT_TRUE(vltest::waitUntil([&] { return boxShownAt(window, c.ok); }, 60000)) << "no refusal box";
        EXPECT_EQ(closeAndWait(*app, window), 255) << "the run did not end as failed";
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }
}

// What a read refused shows: the reader's words in the log the program keeps,
// and the box that shows them over the workspace.
bool refusalShown(const AppHome& home, const AppWindow& window, const QString& words)
{
    return vltest::waitUntil([&] { return home.mainLog().contains(words); }, 60000)
           && vltest::waitUntil([&] { return boxShownAt(window, kRefusalOk); }, 60000);
}

// A pipe given as the photograph (on the command line, or handed by a later
// start to the running program) is refused before anything opens it, which
// would wait for ever for a writer; the program stays usable and ends when
// its window is closed.
TEST(PipeAsPhoto, IsRefusedInWordsAndTheProgramEndsWithItsWindow)
{
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver ? "handed to the running program" : "on the command line");
        AppHome home;
        home.setSetting("appMain/fileLoggingEnabled", true);
        home.setSetting("appMain/showProductTourOnStartup", false);
        home.setSetting("appMain/vmMain_width", kBoxWindow.width());
        home.setSetting("appMain/vmMain_height", kBoxWindow.height());
        const QString pipe = home.path("photo.jpg");
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto app = home.start(handedOver ? QStringList() : QStringList{pipe});
        const AppWindow window = waitForWindow(*app, kMainWindowWidth);
        ASSERT_NE(window.id, 0u);
        if (handedOver)
            EXPECT_EQ(waitForExit(*home.start({pipe})), 0);
        EXPECT_TRUE(refusalShown(home, window, "it is not a file the program can read"))
            << home.mainLog().toStdString();
        // As an external editor the refused photo makes the run a failed one.
        EXPECT_EQ(closeAndWait(*app, window), handedOver ? 0 : 255) << "the program did not end with its window";
    }
}

// A progressive JPEG cut after its first scan decodes to a blurred picture
// without a single missing row. As an external editor the program must refuse
// it in words, and "Standard" then "Apply" must not write that picture over
// the file: the run ends as failed once the box is closed, the file untouched.
TEST(ExternalEditorStart, ACutProgressiveJpegIsRefusedAndNothingIsWritten)
{
    AppHome home;
    setUpForClicks(home);
    const QString progressive = home.path("progressive.jpg");
    ASSERT_EQ(QProcess::execute("jpegtran", {"-progressive", "-outfile", progressive, vltest::photo("rocket.jpg")}), 0);
    QFile whole(progressive);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();
    const int secondScan = bytes.indexOf("\xff\xda", bytes.indexOf("\xff\xda") + 2);
    ASSERT_GT(secondScan, 0);
    const QString photo = home.path("cut.jpg");
    QFile cut(photo);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(secondScan)) == secondScan);
    cut.close();
    const QByteArray before = bytes.left(secondScan);

    auto app = home.start({photo});
    const AppWindow window = waitForWindow(*app, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(refusalShown(home, window, "the file is damaged or incomplete")) << home.mainLog().toStdString();
    for (const QPoint& at : {kStandard, kApply, kRefusalOk})
        ASSERT_TRUE(click(window, at));
    EXPECT_EQ(waitForExit(*app), 255) << "the run did not end as failed";
    QFile after(photo);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// A photo that is hard-linked, read-only and tagged, with an ACL entry, of a
// user of its own: "Apply" as an external editor asks before it replaces it
// and writes nothing on No; on Yes, run as that user or as root, the file is
// what it was (stat, getfattr, getfacl) with the new picture, which its other
// link shows too, and the program ends with 0.
TEST(ExternalEditorApply, AReadOnlyHardLinkedTaggedFileIsAskedAboutAndKeptAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the program as the photo's owner needs root here, to take that user's ids";
    constexpr uint kUser = 61021, kUserGroup = 61021, kPhotoGroup = 61022;
    const QPoint kYes(kReadOnlyYes), kNo(kReadOnlyNo);
    const auto asked = [&](const QImage& p) { return accentAt(p, kYes); };
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "as root" : "as the photo's owner");
        AppHome home;
        setUpForClicks(home);
        // Beside the home, which becomes the user's whole: the photo's folder is theirs.
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        const QString photos = place.filePath("photos");
        ASSERT_TRUE(QDir().mkpath(photos) && ::chmod(QFile::encodeName(place.path()).constData(), 0755) == 0);
        ASSERT_EQ(QProcess::execute("chown", {QString("%1:%2").arg(kUser).arg(kUserGroup), photos}), 0);
        const QString photo = photos + "/photo.png", link = photos + "/link.png";
        ASSERT_TRUE(QFile::copy(vltest::photo("motorcycle_left.png"), photo));
        for (const QStringList& step : QList<QStringList>{{"setfattr", "-n", "user.xdg.tags", "-v", "holiday,bikes", photo},
                                                          {"setfacl", "-m", "u:61023:r--", photo},
                                                          {"chown", QString("%1:%2").arg(kUser).arg(kPhotoGroup), photo},
                                                          {"chmod", "0444", photo},
                                                          {"ln", photo, link}})
            ASSERT_EQ(QProcess::execute(step.first(), step.mid(1)), 0) << step.join(' ').toStdString();
        const QString was = iotest::describeFile(photo);
        const QByteArray before = contentsOf(photo);

        auto app = asRoot ? home.start({photo}) : home.startAsUser(kUser, kUserGroup, {photo});
        const AppWindow window = waitForWindow(*app, kMainWindowWidth);
        ASSERT_NE(window.id, 0u) << "no window; exit code " << app->exitCode();
        ASSERT_TRUE(chooseStandard(window));

        // No (focused) writes nothing and the program goes on.
        ASSERT_TRUE(click(window, kApply));
        ASSERT_TRUE(waitUntilShownAndSettled(window.id, asked, 60000)) << "no question before replacing";
        if (!asRoot) {
            ASSERT_TRUE(click(window, kNo));
            ASSERT_TRUE(vltest::waitUntil([&] { return !boxShownAt(window, kYes); }, 10000));
            vltest::waitUntil([] { return false; }, 2000);
            EXPECT_EQ(app->state(), QProcess::Running);
            EXPECT_TRUE(contentsOf(photo) == before);
            ASSERT_TRUE(click(window, kApply));
            ASSERT_TRUE(waitUntilShownAndSettled(window.id, asked, 60000)) << "not asked again";
        }
        ASSERT_TRUE(click(window, kYes));
        EXPECT_EQ(waitForExit(*app, 120000), 0) << home.mainLog().toStdString();

        EXPECT_EQ(iotest::describeFile(photo).toStdString(), was.toStdString());
        const QByteArray after = contentsOf(photo);
        EXPECT_FALSE(after == before) << "the photo was not written";
        EXPECT_TRUE(contentsOf(link) == after) << "the link does not show the new picture";
        QProcess exif;
        exif.start("exiftool", {"-s3", "-ImageSize", photo});
        ASSERT_TRUE(exif.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(exif.readAllStandardOutput()).trimmed(), QString("741x500"));
    }
}

QByteArray sha256Of(const QString& path)
{
    return QCryptographicHash::hash(contentsOf(path), QCryptographicHash::Sha256).toHex();
}

// A photo named by bytes that are not UTF-8 (a Latin-1 "caf\xe9.jpg"), beside
// one whose name is what Qt's UTF-8 would make of it ("caf\uFFFD.jpg"): the
// program opens the first by its bytes, from the command line and from a later
// start's hand-over, shows its name escaped in the title and the log, and
// "Apply" writes over it alone.
TEST(NameBytes, APhotoNamedByBytesThatAreNotUtf8OpensAndIsWrittenByThem)
{
    // The test names files by their bytes, as a shell does: QProcess hands the
    // program the bytes the pair makes of these names.
    ASSERT_TRUE(FileNames::install());
    AppHome home;
    setUpForClicks(home);
    const QByteArray folder = QFile::encodeName(home.path());
    const QString latin1 = QFile::decodeName(folder + "/caf\xe9.jpg");
    const QString replaced = QFile::decodeName(folder + "/caf\xef\xbf\xbd.jpg");
    ASSERT_NE(latin1, replaced);
    ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), latin1));
    ASSERT_TRUE(QFile::copy(vltest::photo("retina.jpg"), replaced));
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(folder + "/caf\xe9.jpg")));
    // A leftover of an ended save of each (a save over a photo removes its own).
    const QString latin1Leftover = QFile::decodeName(folder + "/.caf\xe9-savek1.jpg");
    const QString replacedLeftover = QFile::decodeName(folder + "/.caf\xef\xbf\xbd-savek2.jpg");
    ASSERT_TRUE(QFile::copy(vltest::photo("rocket.jpg"), latin1Leftover));
    ASSERT_TRUE(QFile::copy(vltest::photo("retina.jpg"), replacedLeftover));
    const QByteArray latin1Before = sha256Of(latin1), replacedBefore = sha256Of(replaced);
    const QString shownTitle = QStringLiteral("Velmora Lumetra - caf\\xE9.jpg");

    // The external editor's run on the Latin-1 name.
    auto app = home.start({latin1});
    const AppWindow window = waitForWindow(*app, kMainWindowWidth);
    ASSERT_NE(window.id, 0u) << "no window; exit code " << app->exitCode() << home.mainLog().toStdString();
    EXPECT_TRUE(titleBecomes(*app, shownTitle, 120000)) << "the window does not show " << shownTitle.toStdString();
    ASSERT_TRUE(chooseStandard(window));
    ASSERT_TRUE(click(window, kApply));
    EXPECT_EQ(waitForExit(*app, 120000), 0) << home.mainLog().toStdString();
    EXPECT_NE(sha256Of(latin1), latin1Before) << "the photo named by its bytes was not written";
    EXPECT_EQ(sha256Of(replaced), replacedBefore) << "the other photo was written";
    QStringList left;
    for (const QString& entry : QDir(home.path()).entryList(QDir::Files | QDir::Hidden))
        if (entry.startsWith("caf") || entry.startsWith(".caf"))
            left << entry;
    QStringList kept{QFileInfo(replacedLeftover).fileName(), QFileInfo(latin1).fileName(), QFileInfo(replaced).fileName()};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept)
        << "the other photo's leftover is kept, the photo's own removed, no save's file left";
    QProcess exif;
    exif.start("exiftool", {"-s3", "-ImageSize", latin1});
    ASSERT_TRUE(exif.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(exif.readAllStandardOutput()).trimmed(), QString("640x427"));
    const QString log = home.mainLog();
    EXPECT_TRUE(log.contains("caf\\xE9.jpg")) << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0xFFFD))) << log.toStdString();
    EXPECT_FALSE(log.contains("caf?.jpg")) << log.toStdString();

    // A standalone run handed the two names by later starts opens each.
    auto first = home.start({});
    const AppWindow main = waitForWindow(*first, kMainWindowWidth);
    ASSERT_NE(main.id, 0u);
    for (const auto& [photo, title] : {std::pair{latin1, shownTitle},
                                       std::pair{replaced, QString::fromUtf8("Velmora Lumetra - caf\uFFFD.jpg")},
                                       std::pair{latin1, shownTitle}}) {
        EXPECT_EQ(waitForExit(*home.start({photo})), 0);
        EXPECT_TRUE(titleBecomes(*first, title, 120000)) << "the window does not show " << title.toStdString();
    }
    EXPECT_TRUE(home.mainLog().contains("|" + home.path() + "/caf\\xE9.jpg")) << home.mainLog().toStdString();
    EXPECT_EQ(closeAndWait(*first, main), 0);
    EXPECT_EQ(sha256Of(replaced), replacedBefore);
}

// An external editor on a file the program cannot write back (JPEG 2000):
// "Apply" offers Save As, whose copy goes beside the file. The file the run
// was handed stays as it was, so the run does not end as applied (1) when
// the window is closed, although a copy was written.
TEST(ExternalEditorStart, AFileThatCannotBeWrittenBackDoesNotEndAsApplied)
{
    const QPoint kSaveAsSaveShown(640, 545);
    AppHome home;
    setUpForClicks(home);
    const QString photo = home.path("beach.jp2");
    ASSERT_EQ(QProcess::execute("oiiotool", {vltest::photo("chelsea.png"), "-o", photo}), 0);
    const QByteArray before = contentsOf(photo);
    ASSERT_FALSE(before.isEmpty());

    auto app = home.start({photo});
    const AppWindow window = waitForWindow(*app, kMainWindowWidth);
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(chooseStandard(window));
    ASSERT_TRUE(click(window, kApply));
    // Save As shows with its blue "Save"; Return saves.
    ASSERT_TRUE(waitUntilShownAndSettled(window.id, [&](const QImage& p) { return accentAt(p, kSaveAsSaveShown); }, 60000))
        << "no Save As";
    ASSERT_TRUE(pressKey(window.id, "Return"));
    const QString copy = home.path("beach-lumetra.jpg");
    ASSERT_TRUE(vltest::waitUntil([&] { return QFile::exists(copy); }, 60000)) << "no copy was written";
    EXPECT_EQ(closeAndWait(*app, window), 1) << "the run ended as applied";
    EXPECT_TRUE(contentsOf(photo) == before);
}

// Every start posts its start event with the machine's lasting id and an id
// of its own for the session.
TEST(UsageEvent, TheMachineIdStaysTheSessionIdIsNew)
{
    AppHome home;
    UsageRecorder recorder;
    home.setSetting("EVENTLOGURL", recorder.url());
    home.setSetting("EVENTLOGKEY", "abcdefghij0123456789ABCDEFGHIJ0123456789");
    for (int run = 1; run <= 2; ++run) {
        auto app = home.start({});
        const AppWindow window = waitForWindow(*app, kMainWindowWidth);
        ASSERT_NE(window.id, 0u);
        ASSERT_TRUE(vltest::waitUntil([&] { return recorder.requests().size() == run; }, 60000));
        EXPECT_EQ(closeAndWait(*app, window), 0);
    }
    QStringList machines, sessions;
    for (const UsageRecorder::Request& r : recorder.requests()) {
        const QJsonObject event = r.json().value("events").toArray().at(0).toObject();
        machines << event.value("machineId").toString();
        sessions << event.value("sessionId").toString();
    }
    EXPECT_EQ(machines[0], machines[1]);
    EXPECT_EQ(machines[0], home.setting("appMain/machineID").toString());
    EXPECT_NE(sessions[0], sessions[1]);
}

} // namespace
