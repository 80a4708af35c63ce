// A save over a file keeps the file its owner had, only its contents new:
// mode, owner, group, extended attributes, ACL and other hard links, as stat,
// getfattr and getfacl read them, saved by root and by other users (child
// processes that drop to their ids). Temporary names stay within the
// system's limits, and a full disk or a crash in the middle of a save leaves
// the next reader the old contents or the new whole, and nothing of the save
// beside the file.
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagewritefailure.h"
#include "corvane/imageio/tatomicfile.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/treadablefile.h"
#include "core/messagelog.h"
#include "core/testimages.h"
#include "core/qstringprint.h"
#include "core/eventwait.h"
#include "core/testpaths.h"
#include "imageio/filesystems.h"
#include "imageio/imagefixtures.h"
#include "imageio/imageiotestsupport.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <dirent.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>


namespace {

// Ids no one on this system has: the photo's owner, a group of the owner's
// own, a group the owner is not in but a second user is, and that user.
constexpr uid_t kOwner = 61001;
constexpr gid_t kOwnerGroup = 61001;
constexpr gid_t kSharedGroup = 61002;
constexpr uid_t kOther = 61003;
constexpr gid_t kOtherGroup = 61003;

struct Saver
{
    const char* name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
const Saver kRoot{"root", 0, 0, {}};
const Saver kOwnerSaves{"its owner", kOwner, kOwnerGroup, {}};
const Saver kOtherSaves{"another user", kOther, kOtherGroup, {kSharedGroup}};

bool toolSucceeds(const QString& program, const QStringList& args)
{
    return QProcess::execute(program, args) == 0;
}

// Whether a tool ends well and says nothing on its error output (tiffinfo
// reports a damaged strip there and still ends well); its output is dropped.
bool toolReads(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    const QByteArray said = p.readAllStandardError();
    if (!said.isEmpty())
        ADD_FAILURE() << program.toStdString() << ": " << said.toStdString();
    return said.isEmpty();
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray fileMode(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? QByteArray::number(st.st_mode, 8) : "(missing)";
}

// The whole save, as a writer does it.
bool save(const QString& target, const QByteArray& bytes)
{
    TAtomicFile f(target);
    return f.isValid() && f.write(bytes.constData(), size_t(bytes.size())) && f.commit();
}

// Runs fn in a child process under the saver's ids (root stays root), after
// `setup`; the child's exit code, or minus the signal that ended it. The
// child does file work only, so the test program's other threads, idle,
// hold nothing it needs.
int runAs(const Saver& s, const std::function<int()>& fn, const std::function<void()>& setup = {})
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (setup)
            setup();
        const bool dropped = s.uid == 0
            || (::setgroups(s.groups.size(), s.groups.data()) == 0 && ::setresgid(s.gid, s.gid, s.gid) == 0
                && ::setresuid(s.uid, s.uid, s.uid) == 0);
        ::_exit(dropped ? fn() : 99);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return 98;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A save's result as a child's exit code: 0 on success, else 10 + the reason.
int saveAndSay(const QString& target, const QByteArray& bytes)
{
    clearImageWriteFailure();
    return save(target, bytes) ? 0 : 10 + int(lastImageWriteFailure());
}

int failureCode(ImageWriteFailure why)
{
    return 10 + int(why);
}

// A save's kill, in a child process: at its n-th step of a write in place,
// or at the n-th step of one name.
int t_killAt = 0;
std::optional<TAtomicFile::Step> t_killStep;
int t_stepsSeen = 0;
void killAtStep(TAtomicFile::Step step)
{
    if (t_killStep ? step == *t_killStep && ++t_stepsSeen == t_killAt : ++t_stepsSeen == t_killAt)
        ::raise(SIGKILL);
}

// Saves `bytes` over the file, killed at the n-th step (of that name).
int saveKilledAt(const QString& target, const QByteArray& bytes, int n,
                 std::optional<TAtomicFile::Step> step = std::nullopt)
{
    return runAs(kRoot, [&] {
        t_killAt = n;
        t_killStep = step;
        t_stepsSeen = 0;
        TAtomicFile::setStepHook(killAtStep);
        return save(target, bytes) ? 0 : 1;
    });
}

// A save that ends with the process before its commit.
int saveKilledBeforeCommit(const QString& target, const QByteArray& bytes)
{
    return runAs(kRoot, [&] {
        TAtomicFile f(target);
        if (!f.write(bytes.constData(), size_t(bytes.size())))
            return 1;
        ::raise(SIGKILL);
        return 2;
    });
}

bool hardLink(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QStringList entriesStartingWith(const QString& folder, const QString& start)
{
    return entriesOf(folder).filter(QRegularExpression("^" + QRegularExpression::escape(start)));
}

bool chownPath(const QString& path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool chmodPath(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// One kind of file saved over: the owner is always kOwner.
struct FileKind
{
    const char* name;
    mode_t mode;
    gid_t group;
    bool tagged; // a desktop's tags, user.xdg.tags
    bool acl;    // an ACL entry for a fourth user
    bool linked; // a second hard link beside it
};

// Root is needed to be the owner and other users; the file system must hold
// user extended attributes and ACLs.
class SaveOverAFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "saving as the file's owner and as other users needs root here, to take their ids";
        ASSERT_TRUE(top.isValid());
        ASSERT_TRUE(chmodPath(top.path(), 0755));
        const QString probe = top.filePath("probe");
        ASSERT_TRUE(vltest::writeFile(probe, "x"));
        if (!toolSucceeds("setfattr", {"-n", "user.probe", "-v", "1", probe})
            || !toolSucceeds("setfacl", {"-m", "u:61004:r--", probe}))
            GTEST_SKIP() << "the file system of " << top.path().toStdString()
                         << " holds no user extended attributes or ACLs (or setfattr and setfacl are missing)";
        QFile::remove(probe);
    }

    // A folder of the owner's, that everyone may write in when `open`.
    QString folder(const QString& name, bool open)
    {
        const QString path = top.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path) && chownPath(path, kOwner, kOwnerGroup) && chmodPath(path, open ? 0777 : 0755));
        return path;
    }

    // The file of that kind, with `bytes`; its link is "link.jpg" beside it.
    QString make(const QString& folder, const FileKind& k, const QByteArray& bytes)
    {
        const QString path = folder + "/photo.jpg";
        EXPECT_TRUE(vltest::writeFile(path, bytes));
        EXPECT_TRUE(chownPath(path, kOwner, k.group));
        if (k.tagged)
            EXPECT_TRUE(toolSucceeds("setfattr", {"-n", "user.xdg.tags", "-v", "holiday,beach", path}));
        // The mode first: with an ACL, a later chmod would set its mask, not its group's entry.
        EXPECT_TRUE(chmodPath(path, k.mode));
        if (k.acl)
            EXPECT_TRUE(toolSucceeds("setfacl", {"-m", "u:61004:r--", path}));
        if (k.linked)
            EXPECT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(folder + "/link.jpg").constData()), 0);
        return path;
    }

    QTemporaryDir top;
};

const QByteArray kOld(40000, 'o');
const QByteArray kNew(90000, 'n');

// Saved by root or by the owner, every kind of file stays what it was, only
// its contents new; its other link shows them too.
TEST_F(SaveOverAFile, KeepsModeOwnerGroupAttributesAclAndLinks)
{
    const FileKind kinds[] = {
        {"plain", 0644, kOwnerGroup, false, false, false},
        {"read-only 0444", 0444, kOwnerGroup, false, false, false},
        {"read-only 0400", 0400, kOwnerGroup, false, false, false},
        {"tagged, with an ACL entry", 0640, kOwnerGroup, true, true, false},
        {"of a group its owner is not in", 0640, kSharedGroup, false, false, false},
        {"hard-linked", 0644, kOwnerGroup, false, false, true},
        {"hard-linked, read-only, tagged, with an ACL entry, of a group its owner is not in", 0444, kSharedGroup,
         true, true, true},
    };
    int row = 0;
    for (const Saver* saver : {&kRoot, &kOwnerSaves}) {
        for (const FileKind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + ", saved by " + saver->name);
            const QString dir = folder(QString::number(++row), false);
            const QString path = make(dir, k, kOld);
            const QString link = dir + "/link.jpg";
            const QString was = iotest::describeFile(path);
            const QStringList entries = entriesOf(dir);

            EXPECT_EQ(runAs(*saver, [&] { return saveAndSay(path, kNew); }), 0);
            EXPECT_EQ(iotest::describeFile(path).toStdString(), was.toStdString());
            EXPECT_TRUE(contents(path) == kNew);
            EXPECT_EQ(entriesOf(dir), entries) << "a temporary file or a copy was left";
            if (k.linked) {
                EXPECT_EQ(inodeOf(link), inodeOf(path)) << "the link no longer shares the file";
                EXPECT_TRUE(contents(link) == kNew);
            }
        }
    }
}

// Another user saves the owner's file in a folder everyone may write in:
// where their group may write it, it keeps its owner and all; where they may
// not, the save is refused and the file stays as it was.
TEST_F(SaveOverAFile, AnotherUsersFileKeepsItsOwnerOrIsNotSavedOver)
{
    const struct
    {
        FileKind kind;
        int result;
    } rows[] = {
        {{"writable by a group of the saver's, tagged, with an ACL entry", 0664, kSharedGroup, true, true, false}, 0},
        {{"writable by a group of the saver's, hard-linked", 0664, kSharedGroup, false, false, true}, 0},
        {{"not writable by the saver", 0644, kOwnerGroup, true, false, false},
         failureCode(ImageWriteFailure::AttributesNotKept)},
        {{"read-only", 0444, kSharedGroup, false, false, false}, failureCode(ImageWriteFailure::AttributesNotKept)},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind.name);
        const QString dir = folder(QString::number(++n), true);
        const QString path = make(dir, row.kind, kOld);
        const QString was = iotest::describeFile(path);
        const QStringList entries = entriesOf(dir);

        EXPECT_EQ(runAs(kOtherSaves, [&] { return saveAndSay(path, kNew); }), row.result);
        EXPECT_EQ(iotest::describeFile(path).toStdString(), was.toStdString());
        EXPECT_TRUE(contents(path) == (row.result == 0 ? kNew : kOld));
        EXPECT_EQ(entriesOf(dir), entries);
        if (row.kind.linked)
            EXPECT_TRUE(contents(dir + "/link.jpg") == kNew);
    }
}

// What a save over a path meets, as each user sees it: the question a user
// is asked first depends on it.
TEST_F(SaveOverAFile, TellsAReadOnlyFileFromAWritableAndAnotherUsersOne)
{
    using R = TAtomicFile::Replacing;
    const QString dir = folder("kinds", true);
    const struct
    {
        const char* name;
        mode_t mode;
        gid_t group;
    } files[] = {
        {"rw.jpg", 0644, kOwnerGroup}, {"ro.jpg", 0444, kOwnerGroup}, {"groupwrites.jpg", 0464, kSharedGroup}};
    for (const auto& f : files) {
        const QString path = dir + "/" + f.name;
        ASSERT_TRUE(vltest::writeFile(path, "x") && chownPath(path, kOwner, f.group) && chmodPath(path, f.mode));
    }
    const struct
    {
        const Saver* saver;
        const char* name;
        R expected;
    } rows[] = {
        {&kRoot, "rw.jpg", R::Writable},           {&kRoot, "ro.jpg", R::ReadOnly},
        {&kRoot, "groupwrites.jpg", R::Writable},  {&kRoot, "missing.jpg", R::NoFile},
        {&kOwnerSaves, "rw.jpg", R::Writable},     {&kOwnerSaves, "ro.jpg", R::ReadOnly},
        {&kOwnerSaves, "groupwrites.jpg", R::ReadOnly},
        {&kOtherSaves, "rw.jpg", R::OthersFile},   {&kOtherSaves, "ro.jpg", R::OthersFile},
        {&kOtherSaves, "groupwrites.jpg", R::Writable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " for " + row.saver->name);
        const QString path = dir + "/" + row.name;
        EXPECT_EQ(runAs(*row.saver, [&] { return int(TAtomicFile::replacing(path)); }), int(row.expected));
    }
    EXPECT_EQ(TAtomicFile::replacing(dir), R::NoFile) << "a folder";
}

// Names up to the system's limit of 255 bytes (in one-, two- and four-byte
// characters) and paths up to its limit of PATH_MAX - 1 bytes open, so they
// can be saved over, by a rename and into a hard-linked file; the temporary
// file is written through a stream, as a C library writes it.
TEST(AtomicFileNames, NamesAndPathsAtTheSystemsLimitsCanBeSavedOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    // Folders of 200 bytes each, and one of the rest, to a path of pathBytes.
    const auto deepFolder = [&](int pathBytes) {
        QByteArray path = base + "/deep";
        while (path.size() + 202 < pathBytes)
            path += '/' + QByteArray(200, 'd');
        path += '/' + QByteArray(pathBytes - path.size() - 1, 'e');
        EXPECT_TRUE(QDir().mkpath(QFile::decodeName(path)));
        return QFile::decodeName(path);
    };
    const struct
    {
        const char* name;
        QString path;
    } rows[] = {
        {"a name of 255 bytes", dir.filePath(QString(251, 'a') + ".jpg")},
        {"a name of 243 bytes", dir.filePath(QString(239, 'b') + ".png")},
        {"a name of 254 bytes in two-byte characters", dir.filePath(QString(125, QChar(0xe9)) + ".jpg")},
        {"a name of 252 bytes in four-byte characters",
         dir.filePath(QString::fromUtf8(QByteArray(62, ' ').replace(" ", "\xf0\x9f\x93\xb7")) + ".tif")},
        {"a path of PATH_MAX - 1 bytes", deepFolder(PATH_MAX - 1 - 6) + "/a.jpg"},
        {"a path 13 bytes short of PATH_MAX - 1", deepFolder(PATH_MAX - 1 - 13 - 10) + "/photo.jpg"},
        {"a path of PATH_MAX - 1 bytes with a long name", deepFolder(PATH_MAX - 1 - 256) + "/" + QString(251, 'c') + ".jpg"},
    };
    for (const auto& row : rows) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (linked ? ", hard-linked" : ""));
            const QByteArray local = QFile::encodeName(row.path);
            ASSERT_LE(local.size(), PATH_MAX - 1);
            ASSERT_TRUE(vltest::writeFile(row.path, "old")) << "the file cannot be made";
            const QString link = dir.filePath("link");
            QFile::remove(link);
            if (linked)
                ASSERT_EQ(::link(local.constData(), QFile::encodeName(link).constData()), 0);
            const QString folder = QFileInfo(row.path).absolutePath();
            const QStringList entries = entriesOf(folder);
            {
                TAtomicFile f(row.path);
                ASSERT_TRUE(f.isValid());
                EXPECT_LE(QFile::encodeName(QFileInfo(f.tempPath()).fileName()).size(), NAME_MAX);
                EXPECT_LT(QFile::encodeName(f.tempPath()).size(), PATH_MAX);
                FILE* out = f.openStream();
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(std::fwrite("new", 1, 3, out), 3u);
                EXPECT_EQ(std::fclose(out), 0);
                EXPECT_TRUE(f.commit());
            }
            EXPECT_EQ(contents(row.path), QByteArray("new"));
            EXPECT_EQ(entriesOf(folder), entries);
            if (linked)
                EXPECT_EQ(contents(link), QByteArray("new"));
        }
    }
}

// A hard-linked file gets its new contents in place. A crash in the middle
// of that (the process ended by a file size limit while it writes) leaves the
// old contents and the new whole beside it; a write that fails there puts
// the old contents back. The link shares the file throughout.
TEST(AtomicFileInPlace, ACrashOrAFailedWriteInTheMiddleLosesNeitherContents)
{
    const QByteArray before(64 * 1024, 'o'), after(1024 * 1024, 'n');
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "ended by the limit" : "the write refused");
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg"), link = dir.filePath("link.jpg");
        ASSERT_TRUE(vltest::writeFile(path, before));
        ASSERT_TRUE(hardLink(path, link));
        const QStringList entries = entriesOf(dir.path());

        const int result = runAs(kRoot, [&] {
            clearImageWriteFailure();
            TAtomicFile f(path);
            if (!f.write(after.constData(), size_t(after.size())))
                return 90;
            struct rlimit limit{rlim_t(256 * 1024), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (!crash)
                std::signal(SIGXFSZ, SIG_IGN);
            return f.commit() ? 0 : 10 + int(lastImageWriteFailure());
        });
        EXPECT_EQ(inodeOf(link), inodeOf(path));
        if (crash) {
            ASSERT_EQ(result, -SIGXFSZ);
            bool oldWhole = false, newWhole = false;
            for (const QString& name : entriesOf(dir.path())) {
                oldWhole = oldWhole || (name.startsWith(".photo-original") && contents(dir.filePath(name)) == before);
                newWhole = newWhole || (name.startsWith(".photo-save") && contents(dir.filePath(name)) == after);
            }
            EXPECT_TRUE(oldWhole && newWhole) << entriesOf(dir.path()).join(", ").toStdString();
            // The next open puts the old contents back, through both links.
            vltest::MessageLog log;
            EXPECT_TRUE(TReadableFile(path).isOpen());
            EXPECT_TRUE(contents(path) == before && contents(link) == before);
            EXPECT_EQ(entriesOf(dir.path()), entries);
            EXPECT_TRUE(log.contains("its old contents are back")) << log.messages().join('\n').toStdString();
        } else {
            EXPECT_EQ(result, failureCode(ImageWriteFailure::NotReplaced));
            EXPECT_TRUE(contents(path) == before);
            EXPECT_EQ(entriesOf(dir.path()), entries);
        }
    }
}

// On a full disk a hard-linked file is not touched: there is no room for the
// copy of its old contents, or none for its longer new contents.
TEST(AtomicFileInPlace, AFullDiskLeavesAHardLinkedFileAsItWas)
{
    IOTEST_IN_OWN_MOUNT_NAMESPACE();
    QTemporaryDir top;
    const struct
    {
        const char* name;
        int oldKiB, newKiB;
    } rows[] = {{"no room for the copy of the old contents", 400, 500}, {"no room for the longer new contents", 150, 600}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = top.filePath(row.name);
        const iotest::TestMount disk(dir, "size=1m");
        ASSERT_TRUE(disk.mounted);
        const QString path = dir + "/photo.jpg", link = dir + "/link.jpg";
        const QByteArray before(row.oldKiB * 1024, 'o'), after(row.newKiB * 1024, 'n');
        ASSERT_TRUE(vltest::writeFile(path, before));
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        const QStringList entries = entriesOf(dir);

        clearImageWriteFailure();
        TAtomicFile f(path);
        ASSERT_TRUE(f.write(after.constData(), size_t(after.size())));
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(lastImageWriteFailure(), ImageWriteFailure::NoSpace);
        EXPECT_TRUE(contents(path) == before);
        EXPECT_EQ(inodeOf(link), inodeOf(path));
        EXPECT_EQ(entriesOf(dir), entries);
    }
}

// A save into a hard-linked photo killed at each step of its write in place
// (each piece of the copy of its old contents, the copy flushed, the mark
// written, each piece of the new contents written into the photo, the photo
// flushed, the mark removed)
// leaves the next open through the library's reader the old photo or the new
// one whole, the same through both links, as cmp, djpeg and tiffinfo read
// it, and nothing of the save beside it; a photo left half written is put
// back, and the log says so.
TEST(AtomicFileInPlace, AKillAtEachStepLeavesTheNextReaderTheOldPhotoOrTheNewWhole)
{
    const struct
    {
        const char* name;
        const char* suffix;
        cv::Size before, after;
    } rows[] = {
        {"a JPEG that grows", "jpg", {600, 500}, {1200, 1000}},
        {"a TIFF that shrinks", "tif", {1000, 900}, {800, 600}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir refs;
        const QString suffix = row.suffix, oldPath = refs.filePath("old." + suffix), newPath = refs.filePath("new." + suffix);
        ASSERT_TRUE(iotest::writeImage(oldPath, vltest::randomMat(row.before.height, row.before.width, CV_8UC3, 1)));
        ASSERT_TRUE(iotest::writeImage(newPath, vltest::randomMat(row.after.height, row.after.width, CV_8UC3, 2)));
        const QByteArray before = contents(oldPath), after = contents(newPath);
        // Three pieces of 1 MiB at least.
        ASSERT_GT(std::max(before.size(), after.size()), 2 << 20);
        const cv::Mat oldPixels = ImageIOManager::loadFile(oldPath.toStdString());
        const cv::Mat newPixels = ImageIOManager::loadFile(newPath.toStdString());
        ASSERT_FALSE(oldPixels.empty() || newPixels.empty());

        int torn = 0;
        bool completed = false;
        for (int step = 1; !completed && step < 40; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            QTemporaryDir dir;
            const QString path = dir.filePath("photo." + suffix), link = dir.filePath("link." + suffix);
            ASSERT_TRUE(vltest::writeFile(path, before));
            ASSERT_TRUE(hardLink(path, link));

            const int result = saveKilledAt(path, after, step);
            completed = result == 0;
            if (!completed)
                ASSERT_EQ(result, -SIGKILL);
            const QByteArray left = contents(path);
            const bool halfWritten = left != before && left != after;
            torn += halfWritten;

            vltest::MessageLog log;
            const cv::Mat read = ImageIOManager::loadFile(path.toStdString());
            const bool isNew = contents(path) == after;
            EXPECT_TRUE(toolSucceeds("cmp", {"-s", path, isNew ? newPath : oldPath}));
            EXPECT_TRUE(toolSucceeds("cmp", {"-s", link, path}));
            EXPECT_EQ(inodeOf(link), inodeOf(path));
            EXPECT_TRUE(suffix == "jpg" ? toolReads("djpeg", {"-outfile", "/dev/null", path})
                                        : toolReads("tiffinfo", {"-D", path}));
            const cv::Mat& expected = isNew ? newPixels : oldPixels;
            EXPECT_TRUE(read.size == expected.size && vltest::maxAbsDiff(read, expected) == 0.0);
            EXPECT_EQ(entriesOf(dir.path()), QStringList({"link." + suffix, "photo." + suffix}));
            if (halfWritten)
                EXPECT_TRUE(log.contains("its old contents are back")) << log.messages().join('\n').toStdString();
        }
        EXPECT_TRUE(completed);
        EXPECT_GE(torn, 2) << "kills in the middle of the photo's write";
    }
}

// A mark cut short (the save ended before its first byte went into the
// photo) is removed with the copy; a copy that is not the one its mark names
// (shorter, or a byte changed) is never put back: the photo, its mark and
// the copy are left as they are, and the log says so.
TEST(AtomicFileInPlace, NothingIsPutBackFromAMarkOrACopyThatIsNotWhole)
{
    const QByteArray before(3 << 20, 'o'), after((3 << 20) + 100, 'n');
    const struct
    {
        const char* name;
        TAtomicFile::Step killedAt;
        const char* cut; // the file that is made short, or whose last byte changes
        bool changed;
        bool putBack;
        const char* said;
    } rows[] = {
        {"a mark cut short", TAtomicFile::Step::Marked, ".photo-unfinished", false, true, "ended before writing"},
        {"a copy cut short", TAtomicFile::Step::Piece, ".photo-original", false, false, "is not whole"},
        {"a copy with a byte changed", TAtomicFile::Step::Piece, ".photo-original", true, false, "is not whole"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg"), link = dir.filePath("link.jpg");
        ASSERT_TRUE(vltest::writeFile(path, before));
        ASSERT_TRUE(hardLink(path, link));
        ASSERT_EQ(saveKilledAt(path, after, 1, row.killedAt), -SIGKILL);
        const QStringList cut = entriesStartingWith(dir.path(), row.cut);
        ASSERT_EQ(cut.size(), 1) << entriesOf(dir.path()).join(", ").toStdString();
        QFile file(dir.filePath(cut.front()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (row.changed) {
            ASSERT_TRUE(file.seek(file.size() - 1) && file.putChar('x'));
        } else {
            ASSERT_TRUE(file.resize(file.size() - 1));
        }
        file.close();
        const QByteArray left = contents(path);
        const QStringList entries = entriesOf(dir.path());

        vltest::MessageLog log;
        EXPECT_TRUE(TReadableFile(path).isOpen());
        EXPECT_TRUE(log.contains(row.said)) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(contents(path) == left);
        if (row.putBack) {
            EXPECT_TRUE(left == before);
            EXPECT_EQ(entriesOf(dir.path()), QStringList({"link.jpg", "photo.jpg"}));
        } else {
            // Only the new contents' temporary file goes.
            EXPECT_TRUE(left != before && left != after);
            EXPECT_EQ(entriesOf(dir.path()), entries.filter(QRegularExpression("^(?!\\.photo-save)")));
        }
    }
}

// A write in place killed in the middle through one name of a photo is put
// back by the next open through any of its names in that folder: the mark
// beside the name it was saved by names the file itself. Both links show
// the old photo whole, and nothing of the save stays beside them.
TEST(AtomicFileInPlace, AKillThroughOneNameIsPutBackByTheNextOpenThroughAnother)
{
    const QByteArray before(3 << 20, 'o'), after((3 << 20) + 100, 'n');
    const struct
    {
        const char* savedBy;
        const char* openedBy;
    } rows[] = {{"photo.jpg", "link.jpg"}, {"link.jpg", "photo.jpg"}, {"photo.jpg", "photo.jpg"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("saved through ") + row.savedBy + ", opened through " + row.openedBy);
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg"), link = dir.filePath("link.jpg");
        ASSERT_TRUE(vltest::writeFile(path, before));
        ASSERT_TRUE(hardLink(path, link));
        ASSERT_TRUE(vltest::writeFile(dir.filePath("other.jpg"), before));
        ASSERT_EQ(saveKilledAt(dir.filePath(row.savedBy), after, 2, TAtomicFile::Step::Piece), -SIGKILL);
        const QByteArray left = contents(path);
        ASSERT_TRUE(left != before && left != after) << "not killed in the middle of the photo's write";

        vltest::MessageLog log;
        EXPECT_TRUE(TReadableFile(dir.filePath(row.openedBy)).isOpen());
        EXPECT_TRUE(contents(path) == before && contents(link) == before);
        EXPECT_EQ(inodeOf(link), inodeOf(path));
        EXPECT_TRUE(log.contains("its old contents are back")) << log.messages().join('\n').toStdString();
        // The temporary file of the save is named after the name it was made
        // by: that name's next open removes it.
        TReadableFile(dir.filePath(row.savedBy));
        EXPECT_EQ(entriesOf(dir.path()), QStringList({"link.jpg", "other.jpg", "photo.jpg"}));
    }
}

// Two saves into one hard-linked photo, through its two names (two programs
// saving it at once): while the first writes into it in place, the second
// writes nothing into it and fails with its reason; the first then ends
// with its own picture whole through both links.
TEST(AtomicFileInPlace, ASecondSaveWhileTheFirstWritesIntoThePhotoWritesNothingIntoIt)
{
    const QByteArray before(3 << 20, 'o'), first((3 << 20) + 100, 'f'), second((3 << 20) + 200, 's');
    for (const char* secondBy : {"link.jpg", "photo.jpg"}) {
        SCOPED_TRACE(std::string("the second through ") + secondBy);
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg"), link = dir.filePath("link.jpg");
        ASSERT_TRUE(vltest::writeFile(path, before));
        ASSERT_TRUE(hardLink(path, link));
        // The first save stops after the first piece of its new contents
        // until the second has run.
        int inMiddle[2], goOn[2];
        ASSERT_EQ(::pipe(inMiddle), 0);
        ASSERT_EQ(::pipe(goOn), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int pieces = 0;
            TAtomicFile::setStepHook([&](TAtomicFile::Step step) {
                if (step == TAtomicFile::Step::Piece && ++pieces == 1) {
                    char c = 0;
                    if (::write(inMiddle[1], "m", 1) != 1 || ::read(goOn[0], &c, 1) != 1)
                        ::_exit(97);
                }
            });
            ::_exit(save(path, first) ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        char c = 0;
        ASSERT_EQ(::read(inMiddle[0], &c, 1), 1);
        EXPECT_EQ(runAs(kRoot, [&] { return saveAndSay(dir.filePath(secondBy), second); }),
                  failureCode(ImageWriteFailure::InUse));
        ASSERT_EQ(::write(goOn[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const int fd : {inMiddle[0], inMiddle[1], goOn[0], goOn[1]})
            ::close(fd);
        EXPECT_TRUE(contents(path) == first && contents(link) == first);
        EXPECT_EQ(inodeOf(link), inodeOf(path));
        EXPECT_EQ(entriesOf(dir.path()), QStringList({"link.jpg", "photo.jpg"}));
    }
}

// A mark and a copy that look like a save's, put beside a photo in a folder
// others may write in (sticky, as /tmp is): the next open puts their bytes
// into the photo only where their maker may write the photo (its owner, a
// member of its group when that group may write it); another user's are
// left as they are, the photo untouched, and the log says so.
TEST_F(SaveOverAFile, AMarkPutBesideThePhotoByAUserWhoMayNotWriteItPutsNothingBack)
{
    const Saver kNobody{"nobody", 65534, 65534, {}};
    const struct
    {
        const char* name;
        const Saver* maker;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool putBack;
    } rows[] = {
        {"another user's", &kOtherSaves, 0, 0, 0644, false},
        {"another user's, of the photo's group that may not write it", &kNobody, 0, 65534, 0644, false},
        {"of a member of the photo's group that may write it", &kNobody, 0, 65534, 0664, true},
        {"the photo's owner's", &kOwnerSaves, kOwner, kOwnerGroup, 0644, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = top.filePath(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(dir) && chmodPath(dir, 01777));
        const QString path = dir + "/photo.jpg";
        ASSERT_TRUE(vltest::writeFile(path, kOld) && chownPath(path, row.owner, row.group) && chmodPath(path, row.mode));
        ASSERT_TRUE(hardLink(path, dir + "/link.jpg"));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        const QByteArray mark = "unfinished write in place\nfile photo.jpg\ndevice " + QByteArray::number(qulonglong(st.st_dev))
            + "\ninode " + QByteArray::number(qulonglong(st.st_ino)) + "\nkept .photo-original1.jpg\nsize "
            + QByteArray::number(kNew.size()) + "\nsha1 "
            + QCryptographicHash::hash(kNew, QCryptographicHash::Sha1).toHex() + "\nend\n";
        ASSERT_EQ(runAs(*row.maker, [&] {
                      return vltest::writeFile(dir + "/.photo-original1.jpg", kNew)
                              && vltest::writeFile(dir + "/.photo-unfinished.jpg", mark)
                          ? 0
                          : 1;
                  }),
                  0);
        const QStringList entries = entriesOf(dir);

        vltest::MessageLog log;
        EXPECT_TRUE(TReadableFile(path).isOpen());
        EXPECT_TRUE(contents(path) == (row.putBack ? kNew : kOld));
        if (row.putBack) {
            EXPECT_EQ(entriesOf(dir), QStringList({"link.jpg", "photo.jpg"}));
        } else {
            EXPECT_EQ(entriesOf(dir), entries);
            EXPECT_TRUE(log.contains("made by a user who may not write it")) << log.messages().join('\n').toStdString();
        }
    }
}

// What killed saves left beside a photo (their temporary files, and the copy
// of its old contents once the photo is whole and its mark gone) is removed
// by the next open of the photo and by the next save over it, also under a
// name cut to the system's limit; and only that: another save under way,
// other photos' files, names that only look alike, links and folders stay.
TEST(AtomicFileLeftovers, TheNextOpenOrSaveRemovesOnlyWhatTheFilesKilledSavesLeft)
{
    for (const bool byASave : {false, true}) {
        SCOPED_TRACE(byASave ? "the next save" : "the next open");
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString photo = dir.filePath("photo.jpg"), longPhoto = dir.filePath(QString(251, 'p') + ".jpg");
        const QString other = dir.filePath("other.jpg");
        for (const QString& p : {photo, longPhoto, other})
            ASSERT_TRUE(vltest::writeFile(p, kOld));
        ASSERT_TRUE(hardLink(photo, dir.filePath("link.jpg")));
        ASSERT_TRUE(vltest::writeFile(dir.filePath("keep.txt"), "keep"));
        const QStringList kept = entriesOf(folder);

        // Names that only look like a save's of photo.jpg, another photo's
        // leftover, a link and a folder under a save's name.
        for (const char* name : {".photo-save-notes.txt", ".photo-saveABC.jpg", ".photo-save.jpg", "photo-save1.jpg",
                                 ".photos-save1.jpg", ".photo-save1.png", ".photo-unfinished.jpg.bak",
                                 ".pphotoo-original1.jpg"})
            ASSERT_TRUE(vltest::writeFile(dir.filePath(name), "not a save's"));
        ASSERT_EQ(saveKilledBeforeCommit(other, kNew), -SIGKILL);
        ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(dir.filePath(".photo-savex1.jpg")).constData()), 0);
        ASSERT_TRUE(hardLink(dir.filePath("keep.txt"), dir.filePath(".photo-savey2.jpg")));
        ASSERT_TRUE(QDir(folder).mkdir(".photo-savez3.jpg"));
        // A save of the photo under way in this process.
        TAtomicFile underWay(photo);
        ASSERT_TRUE(underWay.isValid());
        QStringList expected = entriesOf(folder);
        ASSERT_EQ(expected.size(), kept.size() + 13);

        // The leftovers (each save removes those of the saves before it):
        // what a write in place killed after it removed its mark leaves,
        // and a killed save's temporary file under a cut name.
        ASSERT_EQ(saveKilledAt(photo, kNew, 1, TAtomicFile::Step::Unmarked), -SIGKILL);
        ASSERT_TRUE(contents(photo) == kNew);
        ASSERT_EQ(saveKilledBeforeCommit(longPhoto, kNew), -SIGKILL);
        ASSERT_EQ(entriesOf(folder).size(), expected.size() + 3) << entriesOf(folder).join(", ").toStdString();
        ASSERT_EQ(entriesStartingWith(folder, ".photo-original").size(), 1);

        vltest::MessageLog log;
        for (const QString& p : {photo, longPhoto}) {
            if (byASave) {
                EXPECT_TRUE(save(p, kOld));
                expected.removeAll(QFileInfo(p).fileName());
                expected << QFileInfo(p).fileName();
                expected.sort();
            } else {
                EXPECT_TRUE(TReadableFile(p).isOpen());
            }
        }
        EXPECT_EQ(entriesOf(folder), expected);
        EXPECT_EQ(log.count("left by a save of"), 3) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(underWay.write(kNew.constData(), size_t(kNew.size())) && underWay.commit());
        EXPECT_TRUE(contents(photo) == kNew && contents(dir.filePath("link.jpg")) == kNew);
        for (const QString& name : kept)
            EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    }
}

// Another user of a folder without the sticky bit, who may rename its entries:
// a process of its own under kOther's ids that, told a step of a save, puts
// symbolic links to the victim in place of the save's temporary file, of the
// photo or of both (the entries it moves aside keep their names with
// "moved-" before them).
class Intruder
{
public:
    enum Swap { TempFile = 1, Photo = 2 };

    Intruder(const QString& folder, const QString& photoName, const QString& victim, TAtomicFile::Step step, int swap)
    {
        int toIt[2], fromIt[2];
        if (::pipe(toIt) != 0 || ::pipe(fromIt) != 0)
            return;
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toIt[1]);
            ::close(fromIt[0]);
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0
                && ::setresuid(kOther, kOther, kOther) == 0;
            const QByteArray dir = QFile::encodeName(folder), photo = QFile::encodeName(photoName),
                             target = QFile::encodeName(victim);
            const QByteArray tempStart = "." + QFile::encodeName(QFileInfo(photoName).completeBaseName()) + "-save";
            char told = 0;
            while (::read(toIt[0], &told, 1) == 1) {
                char done = dropped ? 1 : 0;
                if (dropped && told == char(step)) {
                    // Only system calls here: the process was forked from one with threads.
                    QByteArrayList names;
                    if (DIR* d = (swap & TempFile) ? ::opendir(dir.constData()) : nullptr) {
                        while (const dirent* e = ::readdir(d))
                            if (QByteArray(e->d_name).startsWith(tempStart))
                                names << QByteArray(e->d_name);
                        ::closedir(d);
                    }
                    if (swap & Photo)
                        names << photo;
                    for (const QByteArray& name : names) {
                        const QByteArray path = dir + "/" + name;
                        if (::rename(path.constData(), (dir + "/moved-" + name).constData()) != 0
                            || ::symlink(target.constData(), path.constData()) != 0)
                            done = 0;
                    }
                    done = done && !names.isEmpty() ? 2 : done;
                }
                if (::write(fromIt[1], &done, 1) != 1)
                    break;
            }
            ::_exit(0);
        }
        ::close(toIt[0]);
        ::close(fromIt[1]);
        m_to = toIt[1];
        m_from = fromIt[0];
    }
    ~Intruder()
    {
        if (m_to >= 0)
            ::close(m_to);
        if (m_from >= 0)
            ::close(m_from);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    // Tells it the step a save reached and waits until it has acted.
    void reached(TAtomicFile::Step step)
    {
        const char told = char(step);
        char done = 0;
        if (m_to < 0 || ::write(m_to, &told, 1) != 1 || ::read(m_from, &done, 1) != 1)
            done = 0;
        m_failed = m_failed || done == 0;
        m_swapped = m_swapped || done == 2;
    }
    bool failed() const { return m_pid <= 0 || m_failed; }
    bool swapped() const { return m_swapped; }

private:
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
    bool m_failed = false, m_swapped = false;
};

const char* stepName(TAtomicFile::Step step)
{
    static const char* const kNames[] = {"created", "committing", "replacing", "opening in place",
                                         "mode lifted", "keeping", "kept", "marked",
                                         "writing in place", "piece", "written", "unmarked"};
    return kNames[int(step)];
}

// A save by root over a JPEG, PNG and TIFF in a folder where another user
// may rename entries: whatever the other user swaps for links to a file of
// root's at each step of the save (the temporary file, the photo, both), that
// file stays as it was, its contents and mode, and so does a file beside the
// photo. A photo whose name was not taken keeps being a file, old or new.
// Photos are saved by a rename and, hard-linked and read-only, in place.
TEST_F(SaveOverAFile, AnotherUserSwappingLinksInAtEachStepChangesNoOtherFile)
{
    iotest::useProPhotoWorkingSpace();
    const QString home = folder("home", false);
    ASSERT_TRUE(chownPath(home, 0, 0) && chmodPath(home, 0700));
    const QString victim = home + "/.bashrc";
    const QByteArray victimBytes("export PATH=/usr/bin\n");
    cv::Mat picture(48, 64, CV_8UC3);
    cv::randu(picture, 0, 255);
    cv::GaussianBlur(picture, picture, cv::Size(5, 5), 0);

    using S = TAtomicFile::Step;
    int n = 0;
    for (const char* suffix : {"jpg", "png", "tif"}) {
        for (const bool inPlace : {false, true}) {
            const std::vector<S> steps = inPlace ? std::vector<S>{S::Created, S::Committing, S::OpeningInPlace, S::WritingInPlace}
                                                 : std::vector<S>{S::Created, S::Committing, S::Replacing};
            for (const S step : steps) {
                for (const int swap : {int(Intruder::TempFile), int(Intruder::Photo), Intruder::TempFile | Intruder::Photo}) {
                    SCOPED_TRACE(std::string("a ") + suffix + (inPlace ? " saved in place" : " saved by a rename")
                                 + ", at the step " + stepName(step) + ", links in place of"
                                 + (swap & Intruder::TempFile ? " the temporary file" : "")
                                 + (swap & Intruder::Photo ? " the photo" : ""));
                    ASSERT_TRUE(vltest::writeFile(victim, victimBytes) && chmodPath(victim, 0600));
                    const QString dir = folder(QString::number(++n), true);
                    ASSERT_TRUE(chownPath(dir, 0, 0));
                    const QString name = QStringLiteral("photo.") + suffix;
                    const QString path = dir + "/" + name, beside = dir + "/notes.txt";
                    ASSERT_TRUE(iotest::writeImage(path, picture));
                    ASSERT_TRUE(vltest::writeFile(beside, "notes") && chmodPath(beside, 0600));
                    if (inPlace) {
                        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(dir + "/link").constData()), 0);
                        ASSERT_TRUE(chmodPath(path, 0444));
                    }
                    TImageSpec spec;
                    QString space;
                    bool converted = false;
                    const cv::Mat pixels
                        = ImageIOManager::loadFile(path, spec, space, converted, TSMat::prophotoRGB, false, true, false);
                    ASSERT_FALSE(pixels.empty());

                    Intruder intruder(dir, name, victim, step, swap);
                    TAtomicFile::setStepHook([&](S reached) { intruder.reached(reached); });
                    int outSpace = -1;
                    ImageIOManager::exportImage(false, path, path, pixels, spec, outSpace, 300, 0, 90, 1, 60, 0, 0,
                                                false, true, true);
                    TAtomicFile::setStepHook({});
                    EXPECT_FALSE(intruder.failed());
                    EXPECT_TRUE(intruder.swapped()) << "the step was not reached";

                    EXPECT_TRUE(contents(victim) == victimBytes) << "the file the link names was written";
                    EXPECT_EQ(fileMode(victim), QByteArray("100600"));
                    EXPECT_TRUE(contents(beside) == "notes");
                    EXPECT_EQ(fileMode(beside), QByteArray("100600"));
                    if (!(swap & Intruder::Photo))
                        EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the photo became a link";
                }
            }
        }
    }
}

// The owner saves a read-only, hard-linked photo of theirs, which goes in
// place with its write permission lifted for the open: another user who puts
// a link to another file of the owner's in the photo's place before or after
// that leaves that file's mode and contents as they were.
TEST_F(SaveOverAFile, TheModeOfAReadOnlyPhotoIsLiftedOnThatPhotoAlone)
{
    using S = TAtomicFile::Step;
    int n = 0;
    for (const S step : {S::OpeningInPlace, S::ModeLifted}) {
        SCOPED_TRACE(std::string("a link in place of the photo at the step ") + stepName(step));
        const QString dir = folder("lift" + QString::number(++n), true);
        const QString home = folder("home" + QString::number(n), false);
        ASSERT_TRUE(chmodPath(home, 0700));
        const QString victim = home + "/private";
        ASSERT_TRUE(vltest::writeFile(victim, "secret") && chownPath(victim, kOwner, kOwnerGroup)
                    && chmodPath(victim, 0600));
        const FileKind kind{"hard-linked, read-only", 0444, kOwnerGroup, false, false, true};
        const QString path = make(dir, kind, kOld);

        Intruder intruder(dir, "photo.jpg", victim, step, Intruder::Photo);
        const int result = runAs(kOwnerSaves, [&] {
            TAtomicFile::setStepHook([&](S reached) { intruder.reached(reached); });
            saveAndSay(path, kNew);
            return intruder.failed() ? 2 : intruder.swapped() ? 0 : 3;
        });
        EXPECT_EQ(result, 0) << "2: the other user could not act, 3: the step was not reached";
        EXPECT_EQ(fileMode(victim), QByteArray("100600"));
        EXPECT_TRUE(contents(victim) == "secret");
        EXPECT_EQ(fileMode(dir + "/moved-photo.jpg"), QByteArray("100444")) << "the photo's own mode";
    }
}

// A FAT file system (an image mounted through FUSE, as a card reader's
// helper mounts one) refuses every mode change: a save over a file there
// succeeds as a Save As into its folder does, its new contents in the file's
// place and nothing left beside it, and the log says that the file's mode
// was not kept, never that the folder is read-only.
TEST(AtomicFileWithoutModes, AFileSystemThatRefusesModeChangesIsSavedOver)
{
    if (QStandardPaths::findExecutable("fusefat").isEmpty() || QStandardPaths::findExecutable("mkfs.vfat").isEmpty()
        || !QFileInfo::exists("/dev/fuse"))
        GTEST_SKIP() << "no FAT image through FUSE here (fusefat, mkfs.vfat from dosfstools, /dev/fuse)";
    IOTEST_IN_OWN_MOUNT_NAMESPACE();
    QTemporaryDir top;
    const QString image = top.filePath("card.img"), dir = top.filePath("card");
    ASSERT_TRUE(QDir().mkpath(dir));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(8 << 20));
    }
    QProcess mkfs;
    mkfs.start("mkfs.vfat", {image});
    ASSERT_TRUE(mkfs.waitForFinished(60000) && mkfs.exitCode() == 0) << mkfs.readAllStandardError().toStdString();
    QProcess fuse;
    fuse.setProcessChannelMode(QProcess::MergedChannels);
    fuse.start("fusefat", {"-f", "-o", "rw+", image, dir});
    const auto mounted = [&] {
        struct statfs fs;
        return ::statfs(QFile::encodeName(dir).constData(), &fs) == 0 && fs.f_type == 0x65735546; // FUSE
    };
    // The file system goes when the test does, and with it its helper.
    struct Unmount
    {
        QProcess& helper;
        QByteArray folder;
        ~Unmount()
        {
            ::umount2(folder.constData(), MNT_DETACH);
            helper.terminate();
            if (!helper.waitForFinished(10000)) {
                helper.kill();
                helper.waitForFinished(10000);
            }
        }
    } unmount{fuse, QFile::encodeName(dir)};
    // A helper that ends without mounting found no FUSE it may use here.
    ASSERT_TRUE(vltest::waitUntil([&] { return mounted() || fuse.state() == QProcess::NotRunning; }, 20000))
        << fuse.readAll().toStdString();
    if (!mounted())
        GTEST_SKIP() << "fusefat could not mount a FAT image here: " << fuse.readAll().toStdString();

    const QString path = dir + "/photo.jpg";
    ASSERT_TRUE(vltest::writeFile(path, "old contents"));
    ASSERT_NE(::chmod(QFile::encodeName(path).constData(), 0644), 0) << "the file system takes mode changes";
    const vltest::MessageLog log;
    clearImageWriteFailure();
    {
        TAtomicFile f(path);
        ASSERT_TRUE(f.write("new contents", 12));
        EXPECT_TRUE(f.commit());
    }
    EXPECT_EQ(lastImageWriteFailure(), ImageWriteFailure::None);
    EXPECT_TRUE(contents(path) == "new contents");
    EXPECT_EQ(entriesOf(dir), QStringList{"photo.jpg"});
    EXPECT_EQ(log.count("is not kept: its file system keeps no file modes"), 1) << log.messages().join('\n').toStdString();
    EXPECT_EQ(log.count("read-only"), 0);
}

} // namespace
