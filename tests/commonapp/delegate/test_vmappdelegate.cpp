// The application delegate as the interface and a second instance meet it:
// messages of a second start, the model cache folder's move and clean-up, the
// local database, URLs and folders.
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmappworker.h"
#include "commonapp/vmupdatechecker.h"
#include "corvane/corvane.h"
#include "core/eventwait.h"
#include "shell/shelltestenv.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <iostream>

using vltest::waitUntil;

namespace {

// Drives a VmAppDelegate through its public calls and signals, then checks the outcome on real
// files, stored settings and live windows. The tests share a fixture that clears the settings
// first and lends a temporary folder. Folder moves and the thumbnail clean run in a worker, so a
// test starts the job and waits for the move's result signal before it looks at the disk. Several
// tests are tables whose rows get a new delegate, and in some of them a row builds on the files an
// earlier row left. The environment class prepares the shell surroundings once, before the first
// test runs.
class ShellEnv : public ::testing::Environment
{
public:
    void SetUp() override { shelltest::prepareShellEnvironment(); }
};
// The constant exists for its initializer: the environment has to be registered before the tests
// are run, and a namespace-scope variable does that without a main function here. GoogleTest takes
// ownership of the object, so nothing deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnv);

// Opening for writing truncates, so an existing file is replaced as a whole. The folder has to
// exist already, because QFile makes none; the result is then false. The fill character lets a
// test tell later whose copy it is looking at.
bool writeBytes(const QString& path, qint64 size, char fill = 'x')
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(int(size), fill)) == size;
}

// A file that cannot be opened and an empty file both give an empty string, so callers compare a
// size or a character that only real content can have.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A path in folder that names a file nobody can read: a write-only kernel
// attribute (unreadable even for root), else a file without permissions.
// Empty when neither can be made.
QString unreadableFile(const QString& folder)
{
    // The name differs from the model0.tz, model1.tz and so on of fillFolder, so this file adds
    // one to a filled folder instead of replacing a model there.
    const QString path = folder + QStringLiteral("/broken.tz");
    for (const char* attribute : {"/sys/bus/pci/rescan", "/sys/class/zram-control/hot_remove"}) {
        const QString a = QString::fromLatin1(attribute);
        QFile probe(a);
        // Being unreadable is tried, not assumed: the attribute must exist as a file and refuse to
        // open. The link then passes that refusal on to whoever opens the name in the folder.
        if (QFileInfo(a).isFile() && !probe.open(QIODevice::ReadOnly))
            return QFile::link(a, path) ? path : QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("model") != 5)
        return QString();
    // Closing writes out the buffered five bytes before the permissions are taken away.
    f.close();
    f.setPermissions(QFileDevice::Permissions());
    // Root may read a file whatever its permission bits say, so a second open decides. If it
    // succeeds the file is of no use for the test and the caller gets an empty path.
    QFile probe(path);
    return probe.open(QIODevice::ReadOnly) ? QString() : path;
}

// A model cache folder of n small files.
void fillFolder(const QString& folder, int n)
{
    // Sizes rise by one per file, 16 bytes for model0.tz and 23 for model7.tz, so a mixed-up copy
    // shows in its size. A failed ASSERT here ends only this helper; the calling test goes on.
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(writeBytes(QStringLiteral("%1/model%2.tz").arg(folder).arg(i), 16 + i));
}

// GoogleTest builds a new fixture object for each test, so no test sees the temporary folder of
// another.
class DelegateTest : public ::testing::Test
{
protected:
    // A successful move stores its destination in the settings, which outlive the delegate;
    // without clearing, a later test would start with that folder.
    void SetUp() override { shelltest::clearSettings(); }

    // Moves the folder and waits for the result; returns it.
    bool move(VmAppDelegate& d, const QString& dest, QList<float>* progress = nullptr, bool cancel = false)
    {
        // Both spies are connected before the move starts, so that no signal of a fast worker is
        // missed.
        QSignalSpy results(&d, &VmAppDelegate::tgrcMoveResult);
        QSignalSpy steps(&d, &VmAppDelegate::tgrcMoveProgress);
        // A cancel follows the start at once, with no wait between them, so that it has the best
        // chance to reach the move while it is pending or running.
        d.moveTgrcFolderLoc(dest);
        if (cancel)
            d.cancelTgrcMove();
        // Waiting for exactly one result also ties the spy to this move. A timeout is recorded as
        // a failure but does not leave the function.
        EXPECT_TRUE(waitUntil([&] { return results.size() == 1; }));
        if (progress)
            for (const auto& s : steps)
                progress->append(s[0].toFloat());
        // The size is tested again because the wait above may have timed out, and reading
        // results[0] of an empty spy would be out of range.
        return results.size() == 1 && results[0][0].toBool();
    }

    // Deleted with its contents when the fixture goes, which is after the delegates local to the
    // test body are gone.
    QTemporaryDir tmp;
};

TEST_F(DelegateTest, EachSecondInstanceMessageAnnouncesItsSupportedAbsolutePaths)
{
    // Two windows are needed: the main window could be active merely from being shown. Giving the
    // focus to the other one first makes its later activation a visible effect of the message.
    VmAppDelegate d;
    QQuickWindow other;
    QQuickWindow window;
    d.setMainWindow(&window);
    window.show();
    other.show();
    other.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return other.isActive(); }, 5000));

    QSignalSpy files(&d, &VmAppDelegate::fileListChanged);
    QSignalSpy modes(&d, &VmAppDelegate::editorModeChanged);

    // The program path alone only brings the window forward.
    d.onNewInstanceStarted(QStringLiteral("/opt/vl/VelmoraLumetra"));
    // Activation is settled with the window system, so it is waited for, while the file list and
    // mode can be checked straight after the call.
    EXPECT_TRUE(waitUntil([&] { return window.isActive(); }, 5000));
    EXPECT_EQ(files.size(), 0);
    EXPECT_EQ(d.editorMode(), VmAppDelegate::Standalone);

    // The parts are separated by "|" and the first is the program path. Of the three that follow,
    // "--lightroom" selects the mode, a.jpg is taken and notes.txt falls out for its suffix, which
    // leaves a list of one.
    const QString message = QStringLiteral("/opt/vl/VelmoraLumetra|--lightroom|/photos/a.jpg|/photos/notes.txt");
    d.onNewInstanceStarted(message);
    EXPECT_EQ(d.editorMode(), VmAppDelegate::ExternalEditor);
    EXPECT_EQ(modes.size(), 1);
    EXPECT_EQ(d.fileList(), QStringList{QStringLiteral("/photos/a.jpg")});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][0].toStringList(), d.fileList());

    // The same message again is a request of its own: announced again.
    d.onNewInstanceStarted(message);
    // The list is equal to the one before and is still announced, so the count goes from 1 to 2.
    // The mode is equal too, but its signal marks changes only and stays at 1.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1][0].toStringList(), QStringList{QStringLiteral("/photos/a.jpg")});
    EXPECT_EQ(modes.size(), 1);

    // Cleaned, non-ASCII and upper-case suffixes are taken; relative paths,
    // empty parts and unsupported suffixes are not; a path named twice in one
    // hand-over is taken once. The list is this hand-over's alone.
    const QString unicode = QStringLiteral("/tmp/Fotos \u00c4rger/\u0444\u043e\u0442\u043e \u65e5\u672c.JPG");
    // Cleaning turns "/x/../y/z.NEF" and "/y/./z.NEF" into "/y/z.NEF", so three of the parts name
    // one file. With the relative paths, the empty part and the archive dropped, two entries
    // remain, in the order they first appeared.
    d.onNewInstanceStarted(QStringLiteral("/opt/vl/VelmoraLumetra|relative/b.png||/x/../y/z.NEF|") + unicode
                           + QStringLiteral("|/photos/archive.zip|c.tif|/y/z.NEF|/y/./z.NEF"));
    EXPECT_EQ(d.fileList(), (QStringList{QStringLiteral("/y/z.NEF"), unicode}));
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files.last()[0].toStringList(), d.fileList());
    // A hand-over of nothing to open announces nothing.
    d.onNewInstanceStarted(QStringLiteral("/opt/vl/VelmoraLumetra|/photos/archive.zip"));
    EXPECT_EQ(files.size(), 3);
    // "--lightroom" counts only as the first argument.
    d.setEditorMode(VmAppDelegate::Standalone);
    // Here the switch stands second among the arguments. It neither changes the mode nor enters
    // the list, as it is no absolute path.
    d.onNewInstanceStarted(QStringLiteral("/p|/photos/d.png|--lightroom"));
    EXPECT_EQ(d.editorMode(), VmAppDelegate::Standalone);
    EXPECT_EQ(d.fileList(), QStringList{QStringLiteral("/photos/d.png")});
}

TEST_F(DelegateTest, MoveReportsProgressAndTakesTheNewFolder)
{
    // A number of files to move and the full sequence of progress values that the move must report
    // for it.
    struct Case
    {
        int files;
        QList<float> expected;
    };
    // Up to this size one value per file is expected, sent with the count of files before it. The
    // division is in whole numbers: 0, 2, 5, 7 and so on up to 3900 / 40 = 97, then a closing 100,
    // 41 values in all.
    QList<float> every40;
    for (int i = 0; i < 40; ++i)
        every40 << float(100 * i / 40);
    every40 << 100.f;
    // With 250 files a value is expected for every second file only: 125 values and the closing
    // 100.
    QList<float> step2;
    for (int i = 0; i < 250; i += 2)
        step2 << float(100 * i / 250);
    step2 << 100.f;
    // Guards the expected list itself. i = 0 and i = 2 both give 0, since 200 / 250 rounds down,
    // then 400 / 250 gives 1 and 600 / 250 gives 2; equal neighbours are therefore reported twice.
    // The last file counted, i = 248, gives 99.
    ASSERT_EQ(step2.mid(0, 4), (QList<float>{0, 0, 1, 2}));
    ASSERT_EQ(step2[step2.size() - 2], 99.f);

    for (const Case& c : {Case{250, step2}, Case{40, every40}}) {
        SCOPED_TRACE(c.files);
        VmAppDelegate d;
        const QString src = tmp.filePath(QStringLiteral("src%1").arg(c.files));
        const QString dst = tmp.filePath(QStringLiteral("dst%1").arg(c.files));
        fillFolder(src, c.files);
        // Set before the spy is attached, so the single folder change counted below is the one the
        // move makes.
        d.setTgrcFolder(src);
        QSignalSpy folders(&d, &VmAppDelegate::tgrcFolderChanged);
        QList<float> progress;
        EXPECT_TRUE(move(d, dst, &progress));
        // Comparing floats exactly is fine here, because both sides hold small whole numbers.
        EXPECT_EQ(progress, c.expected);
        EXPECT_EQ(d.tgrcFolder(), dst);
        EXPECT_EQ(d.previousTgrcFolder(), src);
        ASSERT_EQ(folders.size(), 1);
        EXPECT_EQ(folders[0][0].toString(), dst);
        // Three places must agree after a move but differ in form: Corvane gets native separators
        // and a closing slash, while the delegate and the settings keep the plain path.
        EXPECT_EQ(Corvane::tgrcFolder(), QDir::toNativeSeparators(dst + QLatin1Char('/')));
        EXPECT_EQ(QSettings().value(QStringLiteral("appMain/tgrcFolderLocation")).toString(), dst);
        EXPECT_EQ(QDir(dst).entryList(QDir::Files).size(), c.files);
        EXPECT_EQ(readAll(dst + QStringLiteral("/model7.tz")).size(), 16 + 7);
    }
}

TEST_F(DelegateTest, FailedOrCancelledMoveKeepsTheFolder)
{
    const QString src = tmp.filePath(QStringLiteral("src"));
    fillFolder(src, 5);
    // A source file that cannot be read (even by root).
    const QString unreadable = tmp.filePath(QStringLiteral("unreadable"));
    fillFolder(unreadable, 3);
    const bool haveUnreadable = !unreadableFile(unreadable).isEmpty();
    // A destination where a file cannot be put.
    const QString blocked = tmp.filePath(QStringLiteral("blocked"));
    // A directory stands where model2.tz should go, and the folder inside keeps it from being
    // empty, so it cannot simply be removed or overwritten as a file.
    QDir().mkpath(blocked + QStringLiteral("/model2.tz/inner"));

    // One way for a move to end without success. The last field tells whether the copies must
    // still be found in the destination afterwards.
    struct Case
    {
        const char* name;
        QString from;
        QString to;
        bool cancel;
        bool copiedStay;
    };
    // In the cancelled row the result is false although all five copies are expected in the
    // destination: a cancel gives up the change of folder, not the files already there.
    const Case cases[] = {
        {"destination parent missing", src, tmp.filePath(QStringLiteral("no/such/dst")), false, false},
        {"unreadable source file", unreadable, tmp.filePath(QStringLiteral("dst-unreadable")), false, false},
        {"file in the way", src, blocked, false, false},
        {"cancelled", src, tmp.filePath(QStringLiteral("dst-cancelled")), true, true},
    };
    // Three of the rows start from the same src folder, which works only because a move copies and
    // leaves its source whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from == unreadable && !haveUnreadable) {
            // The blocked destination still covers a failing copy.
            std::cout << "[   NOTE   ] no unreadable file can be made here; that row is left out\n";
            continue;
        }
        // The fixture clears the settings once per test, but the check for an absent key below
        // needs them empty for this row.
        shelltest::clearSettings();
        VmAppDelegate d;
        d.setTgrcFolder(c.from);
        QSignalSpy folders(&d, &VmAppDelegate::tgrcFolderChanged);
        EXPECT_FALSE(move(d, c.to, nullptr, c.cancel));
        EXPECT_EQ(d.tgrcFolder(), c.from);
        EXPECT_EQ(folders.size(), 0);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("appMain/tgrcFolderLocation")));
        // The return value is the number of files removed. Without a completed move there is no
        // previous folder to clean, so it must be 0 and the source must keep its files.
        EXPECT_EQ(d.cleanUpPreviousTgrcFolder(), 0);
        // src holds 5 files; the other folder holds 3 models and broken.tz, 4 in all. The filter
        // does not ask for readable files, so the broken one is counted.
        EXPECT_EQ(QDir(c.from).entryList(QDir::Files).size(), c.from == src ? 5 : 4);
        if (c.copiedStay) {
            EXPECT_EQ(QDir(c.to).entryList(QDir::Files).size(), 5);
        }
        // The flag does not outlive its move.
        if (c.cancel) {
            // The same delegate and source are used again with a new destination, so a cancel flag
            // left set would make this second move fail.
            EXPECT_TRUE(move(d, tmp.filePath(QStringLiteral("dst-after-cancel"))));
        }
    }
}

TEST_F(DelegateTest, EndOfRunRemovesOnlyWhatTheMoveCopied)
{
    const QString a = tmp.filePath(QStringLiteral("a"));
    const QString b = tmp.filePath(QStringLiteral("b"));
    fillFolder(a, 4);
    // The subfolder and its file show that cleaning neither descends into folders nor removes a
    // source folder that still has something in it.
    QDir().mkpath(a + QStringLiteral("/sub"));
    ASSERT_TRUE(writeBytes(a + QStringLiteral("/sub/keep.txt"), 3));
    {
        VmAppDelegate d;
        d.setTgrcFolder(a);
        ASSERT_TRUE(move(d, b));
        // Arrived after the move: not ours.
        ASSERT_TRUE(writeBytes(a + QStringLiteral("/late.tz"), 5));
        // Changed in the new folder: the old copy is the only intact one.
        ASSERT_TRUE(writeBytes(b + QStringLiteral("/model0.tz"), 1));
        // Four files were copied. model0.tz now has 1 byte in the new folder against 16 in the old
        // one, so the old copy stays; late.tz was not part of the move. model1, model2 and model3
        // go, which makes 3.
        EXPECT_EQ(d.cleanUpPreviousTgrcFolder(), 3);
        EXPECT_EQ(QDir(a).entryList(QDir::Files),
                  (QStringList{QStringLiteral("late.tz"), QStringLiteral("model0.tz")}));
        EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/sub/keep.txt")));
        EXPECT_EQ(QDir(b).entryList(QDir::Files).size(), 4);
    }
    // A folder that the move emptied goes too; a move onto the folder itself
    // copies nothing and loses nothing.
    const QString c = tmp.filePath(QStringLiteral("c"));
    // A second run that starts where the first one ended: b holds four files, model0.tz with its
    // changed single byte among them, and all four are then moved on to c.
    VmAppDelegate d;
    d.setTgrcFolder(b);
    EXPECT_TRUE(move(d, b));
    EXPECT_EQ(QDir(b).entryList(QDir::Files).size(), 4);
    // The move onto itself must not have left b marked as both the old and the new folder; this
    // one has to work from it as usual.
    ASSERT_TRUE(move(d, c));
    // Nothing was touched after this move, so all four old copies are matched and removed, and b,
    // now empty, goes as well.
    EXPECT_EQ(d.cleanUpPreviousTgrcFolder(), 4);
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(QDir(c).entryList(QDir::Files).size(), 4);
    // The path comes from the settings, where the last successful move stored c. Once that folder
    // is gone from the disk, the given default is returned instead of the stale path.
    EXPECT_EQ(VmAppDelegate::tgrcFolderAtStart(QStringLiteral("/default")), c);
    QDir(c).removeRecursively();
    EXPECT_EQ(VmAppDelegate::tgrcFolderAtStart(QStringLiteral("/default")), QStringLiteral("/default"));
}

TEST_F(DelegateTest, CleanRemovesOnlyOldKnownThumbnails)
{
    const QString folder = tmp.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(folder);
    // The folder is given through its settings key, not through the setter, and is written before
    // the delegate is made.
    QSettings().setValue(QStringLiteral("appMain/tgrcFolderLocation"), folder);
    const QDateTime old(QDate(2017, 6, 1), QTime(12, 0));
    struct File
    {
        QString name;
        bool old;
    };
    // The rows separate the two conditions: two known names with an old time, a known name that is
    // new, and an unknown name that is old. Only the first two may be removed.
    const File files[] = {
        {QStringLiteral("19792a9d-e8b9-440f-861c-9eb8d819811b_thumb.jpg"), true},
        {QStringLiteral("02781a66-6bce-4051-8206-378a1686dbfb_thumb.jpg"), true},
        {QStringLiteral("3afd13b0-6b5f-46ca-87fc-fc9608c714c0_thumb.jpg"), false},
        {QStringLiteral("00000000-0000-0000-0000-000000000000_thumb.jpg"), true},
    };
    for (const File& f : files) {
        const QString path = folder + QLatin1Char('/') + f.name;
        ASSERT_TRUE(writeBytes(path, 10));
        if (f.old) {
            QFile file(path);
            // Qt sets a file time only on an open file. The bytes were written and closed earlier,
            // so no later write moves the time back to now.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    VmAppDelegate d;
    // Raising the delegate's own signal is what starts the clean. It has no result signal that
    // this test could wait for, hence the move that follows.
    emit d.cleanTgrc();
    // The worker takes its jobs in order: a move's result comes after the clean.
    move(d, tmp.filePath(QStringLiteral("missing/parent")));
    for (const File& f : files) {
        SCOPED_TRACE(f.name.toStdString());
        const QFileInfo info(folder + QLatin1Char('/') + f.name);
        const bool known = !f.name.startsWith(QLatin1String("0000"));
        // Where the file system records creation, every file here was just made.
        const QDateTime born = VMAppWorker::creationTime(info);
        // A file must meet all three conditions to go. Using the worker's own creation time and
        // cut-off lets the expectation fit file systems that record creation, where back-dating
        // the modification time need not make a file old.
        const bool expectRemoved = known && f.old && born < VMAppWorker::thumbnailCutOff();
        EXPECT_EQ(info.exists(), !expectRemoved);
        // Without a recorded creation time the outcome is fixed, so it is stated outright and does
        // not lean on the worker's helpers.
        if (!info.birthTime().isValid() && known && f.old) {
            EXPECT_FALSE(info.exists()) << "the modification time decides without a creation time";
        }
    }
}

TEST_F(DelegateTest, InstalledDatabaseReplacesOnlyASmallLocalOne)
{
    const QString app = tmp.filePath(QStringLiteral("app"));
    QDir().mkpath(app + QStringLiteral("/Databases"));
    const QString name = QStringLiteral("39ae53d004b9bbbdcd4c68bc5e2c4415");
    // The fill letter marks the origin for the whole test: "i" for installed files, "u" for the
    // user's local ones.
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Databases/") + name + QStringLiteral(".sqlite"), 100, 'i'));
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Databases/") + name + QStringLiteral(".ini"), 10, 'i'));
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Databases/extra.txt"), 7, 'i'));
    // The order matters to the rest of the test: entry 0 is the .sqlite file and entry 1 the .ini
    // file.
    const QStringList local = VmAppDelegate::localDatabaseFiles();
    EXPECT_EQ(local[0], VmAppDelegate::appDataFolder() + QStringLiteral("/QML/OfflineStorage/Databases/") + name
                            + QStringLiteral(".sqlite"));

    // What lies in the local folder before the copy, and what must be found there after it.
    struct Case
    {
        qint64 localSize; // -1: none
        bool localIni;
        qint64 expectedSqlite;
        char expectedIniFill;
    };
    // The limit is 10000000 bytes: with 9999999 the local database is replaced by the installed
    // 100 bytes, with one byte more it stays. The .ini follows a rule of its own: an existing one
    // stays even when the database is replaced, and a missing one is supplied even when the
    // database stays.
    const Case cases[] = {
        {-1, false, 100, 'i'},
        {9999999, true, 100, 'u'},
        {10000000, true, 10000000, 'u'},
        {10000000, false, 10000000, 'i'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localSize);
        // The local folder lies outside the temporary one and keeps what the row before left, so
        // it is emptied here. In the first row it stays absent and the copy has to create it.
        QDir(VmAppDelegate::localDatabaseFolder()).removeRecursively();
        if (c.localSize >= 0) {
            QDir().mkpath(VmAppDelegate::localDatabaseFolder());
            ASSERT_TRUE(writeBytes(local[0], c.localSize, 'u'));
        }
        // A row with a local .ini needs a local size of 0 or more as well, because the folder is
        // created only in the branch above.
        if (c.localIni) {
            ASSERT_TRUE(writeBytes(local[1], 4, 'u'));
        }
        VmAppDelegate d;
        d.setApplicationFolder(app);
        EXPECT_TRUE(d.copyInstalledDataToLocalAppData());
        EXPECT_EQ(QFileInfo(local[0]).size(), c.expectedSqlite);
        // The other installed files come along only when the database is installed.
        EXPECT_EQ(QFileInfo::exists(VmAppDelegate::localDatabaseFolder() + QStringLiteral("extra.txt")),
                  c.expectedSqlite == 100);
        EXPECT_EQ(readAll(local[1]).at(0), QLatin1Char(c.expectedIniFill));
    }
    VmAppDelegate::removeLocalDatabase();
    EXPECT_FALSE(QFileInfo::exists(local[0]) || QFileInfo::exists(local[1]));

    VmAppDelegate d;
    // At this point only the wish is stored in the settings; the call that deletes the files is
    // the static one used above.
    d.removeLocalDbOnExit();
    EXPECT_TRUE(QSettings().value(QStringLiteral("REMOVE_LOCAL_DATABASE")).toBool());
    // A local folder that cannot be made.
    QDir(VmAppDelegate::appDataFolder() + QStringLiteral("/QML")).removeRecursively();
    // A plain file called QML takes the place of the folder, so no path below it can be created
    // and the copy must report failure.
    ASSERT_TRUE(writeBytes(VmAppDelegate::appDataFolder() + QStringLiteral("/QML"), 1));
    EXPECT_FALSE(d.copyInstalledDataToLocalAppData());
    // The blocking file is in the shared data folder, which the fixture does not clean, and would
    // break the next test that needs a folder there.
    QFile::remove(VmAppDelegate::appDataFolder() + QStringLiteral("/QML"));
}

// Model archives installed beside the program, over successive starts: a
// copy the program made is replaced when a later build ships a different
// archive (by renaming a whole new file over it), one the user changed or put
// there stays.
TEST_F(DelegateTest, InstalledModelsReplaceOnlyTheProgramsOwnUnchangedCopies)
{
    const QString app = tmp.filePath(QStringLiteral("app"));
    const QString shippedFolder = app + QStringLiteral("/models");
    const QString cache = tmp.filePath(QStringLiteral("tgrc"));
    QDir().mkpath(shippedFolder);
    QDir().mkpath(cache);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    // The marker text keeps a missing file apart from an empty one, and no archive in the test has
    // it as content.
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    const QString hr = cache + QStringLiteral("/Lumetra_HR.tz");
    const QString hdr = cache + QStringLiteral("/Lumetra_HDR.tz");
    // The user's own archive under a shipped name, there before the first start.
    ASSERT_TRUE(write(hdr, "the user's HDR"));

    // What the user does to the cached HR archive between two starts of the program.
    enum class User { Nothing, EditsHr, RemovesHr };
    struct Start
    {
        const char* name;
        User before;
        QByteArray shippedHr;
        QByteArray expectedHr;
        int copied;
    };
    // The rows are successive starts over one cache folder, so their order is part of the test.
    // "HR 2, longer" and "HR 3, longer" both have 12 bytes, so comparing sizes alone would miss
    // the third row. In the fifth the user's text differs from what was installed, which protects
    // it from "HR 4" until the file is removed.
    const Start starts[] = {
        {"first start copies what is missing", User::Nothing, "HR 1", "HR 1", 1},
        {"a later build of another size replaces", User::Nothing, "HR 2, longer", "HR 2, longer", 1},
        {"one of the same size with other bytes replaces", User::Nothing, "HR 3, longer", "HR 3, longer", 1},
        {"the same build again copies nothing", User::Nothing, "HR 3, longer", "HR 3, longer", 0},
        {"a copy the user changed stays", User::EditsHr, "HR 4", "tuned by the user", 0},
        {"a copy the user removed comes back", User::RemovesHr, "HR 4", "HR 4", 1},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        if (s.before == User::EditsHr)
            ASSERT_TRUE(write(hr, "tuned by the user"));
        if (s.before == User::RemovesHr)
            ASSERT_TRUE(QFile::remove(hr));
        ASSERT_TRUE(write(shippedFolder + QStringLiteral("/Lumetra_HR.tz"), s.shippedHr));
        // The shipped HDR archive changes with every start, giving a reason to replace the cached
        // one each time. It must stay all the same, so the copied count concerns the HR archive
        // alone.
        ASSERT_TRUE(write(shippedFolder + QStringLiteral("/Lumetra_HDR.tz"), QByteArray("shipped HDR ") + s.name));
        // A reader that has the old copy open keeps reading all of it.
        const QByteArray old = read(hr);
        // Opened before the copy: a rename over the name leaves this handle on the old file, while
        // writing in place would change what it reads. On the first start there is no file yet and
        // the check is passed over.
        QFile reader(hr);
        const bool reading = reader.open(QIODevice::ReadOnly);

        VmAppDelegate d;
        d.setApplicationFolder(app);
        d.setTgrcFolder(cache);
        EXPECT_EQ(d.copyInstalledModels(), s.copied);
        EXPECT_EQ(read(hr), s.expectedHr);
        EXPECT_EQ(read(hdr), QByteArray("the user's HDR"));
        if (reading)
            EXPECT_EQ(reader.readAll(), old) << "the old copy was written over in place";
        // Nothing half-made is left beside the archives and their record.
        EXPECT_EQ(QDir(cache).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({".installed-models.json", "Lumetra_HDR.tz", "Lumetra_HR.tz"}));
    }
}

// Gives "(missing)" for a file that cannot be opened, so a comparison with expected bytes fails
// with a readable message.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The build's list beside the archives: size and SHA-256 of each archive
// shipped under each name.
QByteArray shippedList(const QMap<QString, QList<QByteArray>>& archives)
{
    // Builds one object with an array per name, such as "Lumetra_HDR.tz" holding one entry of size
    // and lower-case hex digest. An array is needed because different builds ship different bytes
    // under one name.
    QJsonObject list;
    for (auto it = archives.cbegin(); it != archives.cend(); ++it) {
        QJsonArray entries;
        for (const QByteArray& bytes : it.value())
            entries.append(QJsonObject{
                {"size", bytes.size()},
                {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
        list.insert(it.key(), entries);
    }
    return QJsonDocument(list).toJson();
}

// Copies that earlier builds left in the model cache folder, with no record
// (made before there was one) or a damaged one: a copy equal to an archive
// the build shipped under that name is the program's and is replaced; any
// other stays the user's, and the record is written anew from what was
// proved. Without the build's list only the record proves a copy.
TEST_F(DelegateTest, CopiesOfEarlierBuildsAreKnownWithoutARecord)
{
    const QByteArray now = "HR 3, this build";
    const QByteArray earlier1 = "HR 1, a build before the record", earlier2 = "HR 2, a later one";
    const QByteArray earlierHdr = "HDR 1, a build before the record";
    // The HR name lists three archives and the HDR name one. This build's own archive is listed
    // too, beside the earlier ones.
    const QByteArray list = shippedList({{"Lumetra_HR.tz", {earlier1, earlier2, now}}, {"Lumetra_HDR.tz", {earlierHdr}}});
    struct Case
    {
        const char* name;
        const char* record;  // null: none
        QByteArray copy;
        bool withList;
        QByteArray expected;
    };
    // In the fourth row the bytes are a shipped archive, but listed under the HDR name only, so as
    // an HR copy they count as the user's. The damaged records fail in two ways: one is cut off in
    // the middle, the other is valid JSON but an array where an object is needed.
    const Case cases[] = {
        {"no record, the first earlier build's copy", nullptr, earlier1, true, now},
        {"no record, a later earlier build's copy", nullptr, earlier2, true, now},
        {"no record, the user's copy", nullptr, "tuned by the user", true, "tuned by the user"},
        {"no record, another name's archive put there", nullptr, earlierHdr, true, earlierHdr},
        {"damaged record, an earlier build's copy", "{\"Lumetra_HR.tz\": {\"si", earlier2, true, now},
        {"damaged record, the user's copy", "[1, 2]", "tuned by the user", true, "tuned by the user"},
        {"no list beside the archives, an earlier build's copy", nullptr, earlier1, false, earlier1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for this row, so that no record written by an earlier row can prove
        // a copy here.
        QTemporaryDir dir;
        const QString models = dir.filePath("app/models"), cache = dir.filePath("tgrc");
        ASSERT_TRUE(QDir().mkpath(models) && QDir().mkpath(cache));
        ASSERT_TRUE(writeFile(models + "/Lumetra_HR.tz", now));
        if (c.withList)
            ASSERT_TRUE(writeFile(models + "/shipped-models.json", list));
        ASSERT_TRUE(writeFile(cache + "/Lumetra_HR.tz", c.copy));
        if (c.record)
            ASSERT_TRUE(writeFile(cache + "/.installed-models.json", c.record));

        VmAppDelegate d;
        d.setApplicationFolder(dir.filePath("app"));
        d.setTgrcFolder(cache);
        // No row starts with this build's bytes in the cache, so finding them expected means that
        // a replacement took place.
        const bool replaced = c.expected == now;
        EXPECT_EQ(d.copyInstalledModels(), replaced ? 1 : 0);
        EXPECT_EQ(readFile(cache + "/Lumetra_HR.tz"), c.expected);
        // With no record before and nothing replaced there is nothing to write down, so a record
        // is not demanded. A damaged one must be rewritten even when the user's copy stays.
        if (!c.record && !replaced)
            continue;
        // The record says what is the program's now, and nothing else.
        QJsonParseError error{};
        const QJsonObject record =
            QJsonDocument::fromJson(readFile(cache + "/.installed-models.json"), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "the damaged record was not written anew";
        // A user's copy must not be entered: the record would then prove it to be the program's,
        // and a later start could replace it.
        EXPECT_EQ(record.contains("Lumetra_HR.tz"), replaced);
    }
}

// A shipped archive that reads shorter than the file says (here a kernel
// attribute: 4096 bytes by its size, a few by its read) replaces no copy
// and is copied nowhere.
TEST_F(DelegateTest, AShortReadOfTheShippedArchiveCopiesNothing)
{
    const QString attribute = QStringLiteral("/sys/devices/system/cpu/online");
    // The test needs a file that promises more bytes than it delivers. If the attribute is missing
    // its size is 0, while the marker text has 9 bytes, so that case is skipped as well.
    if (QFileInfo(attribute).size() <= readFile(attribute).size())
        GTEST_SKIP() << "no file here reads shorter than its size";
    QTemporaryDir dir;
    const QString models = dir.filePath("app/models"), cache = dir.filePath("tgrc");
    ASSERT_TRUE(QDir().mkpath(models) && QDir().mkpath(cache));
    ASSERT_TRUE(writeFile(models + "/Lumetra_HR.tz", "HR 1"));
    VmAppDelegate d;
    d.setApplicationFolder(dir.filePath("app"));
    d.setTgrcFolder(cache);
    // A proper first copy comes before the short one. It makes the cached file a known copy of the
    // program's, which a different archive would normally replace; otherwise its survival would
    // prove nothing.
    ASSERT_EQ(d.copyInstalledModels(), 1);

    // A link cannot be made over an existing name, so the shipped file is removed first. The HR
    // link tests replacing a copy, the HDR link tests copying a file that is not there yet.
    ASSERT_TRUE(QFile::remove(models + "/Lumetra_HR.tz"));
    ASSERT_TRUE(QFile::link(attribute, models + "/Lumetra_HR.tz"));
    ASSERT_TRUE(QFile::link(attribute, models + "/Lumetra_HDR.tz"));
    EXPECT_EQ(d.copyInstalledModels(), 0);
    EXPECT_EQ(readFile(cache + "/Lumetra_HR.tz"), QByteArray("HR 1")) << "the program's copy was replaced";
    EXPECT_FALSE(QFileInfo::exists(cache + "/Lumetra_HDR.tz")) << "a short archive was copied";
}

// Stands in for the desktop's handlers and keeps the URLs in the order they arrive. It has to be a
// QObject with a slot, because Qt calls a URL handler by its method name; that is also why the
// file includes its moc output at the end.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(DelegateTest, OpensOnlyWebAndFileUrls)
{
    UrlRecorder recorder;
    // Handlers are set for the refused schemes too, so a mailto or ftp URL that got through would
    // be recorded and raise the count.
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("mailto"), QStringLiteral("ftp"), QStringLiteral("smb")};
    for (const QString& s : schemes)
        QDesktopServices::setUrlHandler(s, &recorder, "open");
    VmAppDelegate d;
    const QStringList offered = {QStringLiteral("https://example.org/help"), QStringLiteral("http://example.org"),
                                 QStringLiteral("file:///tmp/a%20b.jpg"), QStringLiteral("mailto:a@example.org"),
                                 QStringLiteral("ftp://example.org/x"), QStringLiteral("smb://host/share"),
                                 QStringLiteral("HTTPS://EXAMPLE.ORG/Caps")};
    for (const QString& u : offered)
        d.openUrl(u);
    // Taken off before the first ASSERT, which could leave the test early, and before the recorder
    // is destroyed, as the registration is global.
    for (const QString& s : schemes)
        QDesktopServices::unsetUrlHandler(s);
    // Seven URLs are offered; the two web addresses, the file and the upper-case web address pass,
    // which makes four. The last is recorded at index 3 and shows that the case of the scheme does
    // not matter.
    ASSERT_EQ(recorder.urls.size(), 4);
    EXPECT_EQ(recorder.urls[0], QUrl(QStringLiteral("https://example.org/help")));
    EXPECT_EQ(recorder.urls[2].toLocalFile(), QStringLiteral("/tmp/a b.jpg"));
    EXPECT_EQ(recorder.urls[3].host(), QStringLiteral("example.org"));
}

TEST_F(DelegateTest, NamesFoldersAndFileTypes)
{
    VmAppDelegate d;
    EXPECT_EQ(d.getAppName(), QStringLiteral("Velmora Lumetra"));
    EXPECT_EQ(d.getAppVersion(), QStringLiteral("1.0.0"));
    EXPECT_FALSE(d.isBeta());
    const QStringList all = d.getSupportedFileTypes();
    // The three lists are cuts of one ordered list, so the order is part of the contract. Of 53
    // entries, the one without PSD drops the last two, vkp and psd; the one without RAW keeps the
    // first 7, up to png, and ends before bay.
    EXPECT_EQ(all.size(), 53);
    EXPECT_EQ(all.mid(0, 8), (QStringList{"jpg", "jpeg", "jp2", "j2k", "tif", "tiff", "png", "bay"}));
    EXPECT_EQ(all.mid(49), (QStringList{"iiq", "rwz", "vkp", "psd"}));
    EXPECT_EQ(d.getSupportedFileTypesNoPSD(), all.mid(0, 51));
    EXPECT_EQ(d.getSupportedFileTypesNoRAW(), all.mid(0, 7));

    d.setApplicationFolder(QStringLiteral("/opt/vl"));
    EXPECT_EQ(d.getAppResourceDirPath(), QStringLiteral("/opt/vl/Resources/"));

    // A sibling application of the same maker.
    const QString sibling = QDir::cleanPath(VmAppDelegate::appDataFolder() + QStringLiteral("/../Other App"))
                            + QStringLiteral("/QML/OfflineStorage/Databases");
    // Asked before and after the folder is made: the path is returned only for a folder that
    // exists, otherwise an empty string.
    EXPECT_EQ(d.getUserPresetFolderPath(QStringLiteral("Other App")), QString());
    QDir().mkpath(sibling);
    EXPECT_EQ(d.getUserPresetFolderPath(QStringLiteral("Other App")), sibling);

    // The pictures folder only where it exists: a home without one opens at home.
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    QDir(pictures.first()).removeRecursively();
    EXPECT_EQ(d.getUserPictureDirUrl(), QUrl::fromLocalFile(shelltest::homeFolder()));
    ASSERT_TRUE(QDir().mkpath(pictures.first()));
    EXPECT_EQ(d.getUserPictureDirUrl(), QUrl::fromLocalFile(pictures.first()));

    EXPECT_EQ(d.getCurrentScreenSize(), QGuiApplication::primaryScreen()->geometry().size());
    QQuickWindow window;
    d.setMainWindow(&window);
    QSignalSpy profile(&d, &VmAppDelegate::deviceProfileUpdated);
    // An empty size is stored first, so the value read afterwards must come from onScreenChanged.
    // Given a null screen it is still expected to store the primary screen's size and to signal
    // once.
    Corvane::setScreenSize(QSize());
    d.onScreenChanged(nullptr);
    EXPECT_EQ(profile.size(), 1);
    EXPECT_EQ(Corvane::screenSize(), QGuiApplication::primaryScreen()->geometry().size());

    window.show();
    // Waiting until the window is really on the screen keeps the later check from passing on a
    // window that was never shown.
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }, 5000));
    d.minimizeWindow();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(DelegateTest, PluginNameAndModeSignalOnlyOnChange)
{
    VmAppDelegate d;
    QSignalSpy names(&d, &VmAppDelegate::pluginNameChanged);
    QSignalSpy modes(&d, &VmAppDelegate::editorModeChanged);
    // Two equal calls in a row for the name, then for the mode; the first of each changes the
    // value and signals, the second does neither.
    d.setPluginName(QStringLiteral("Lumetra"));
    d.setPluginName(QStringLiteral("Lumetra"));
    d.setEditorMode(VmAppDelegate::PhotoshopPlugin);
    d.setEditorMode(VmAppDelegate::PhotoshopPlugin);
    EXPECT_EQ(names.size(), 1);
    EXPECT_EQ(modes.size(), 1);
    // Silent and error code are plain stores, readable as properties.
    d.setProperty("errorCode", VmAppDelegate::ERR_USERCANCELLED);
    EXPECT_EQ(d.errorCode(), VmAppDelegate::ERR_USERCANCELLED);
    d.setFileList({QStringLiteral("/a.jpg")});
    EXPECT_EQ(d.property("fileList").toStringList(), QStringList{QStringLiteral("/a.jpg")});
}

TEST_F(DelegateTest, FolderChoiceAndUpdateCheckFollowTheMode)
{
    VmAppDelegate d;
    {
        // The answerer has to exist before the call, since a modal box blocks until it is
        // answered. Its scope ends with the block, so the next one starts with an empty list of
        // boxes.
        shelltest::ModalAnswerer answerer;
        EXPECT_EQ(d.getTgrcFolderLoc(), QString());
        ASSERT_EQ(answerer.boxes().size(), 1);
        EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("Select Folder"));
    }
    d.checkForUpdates(); // no checker: nothing
    VmUpdateChecker checker(QStringLiteral("Velmora Lumetra"), QStringLiteral("1.0.0"));
    // The checker is handed over before the mode is set, so the last check shows that the mode
    // reaches a checker that is already in place.
    d.setUpdateChecker(&checker);
    d.setEditorMode(VmAppDelegate::ExternalEditor);
    {
        // A check the user asked for ends in a box saying why it cannot check.
        shelltest::ModalAnswerer answerer;
        d.checkForUpdates();
        ASSERT_EQ(answerer.boxes().size(), 1);
        EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("Updates Not Available"));
        EXPECT_EQ(answerer.boxes()[0].informativeText, QStringLiteral("No update server is set."));
    }
    EXPECT_FALSE(checker.standalone());
}

}

#include "test_vmappdelegate.moc"
