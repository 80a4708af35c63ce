// The shared-memory channels as the two processes of an exchange meet them:
// the files in the private folder, the guard after the data, the lock that
// works across processes, and the folder checks that keep other users out.

#include "cvmipc/cvmipc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// The flock the channels call: the C library's, unless a test sets the error
// a file system would give.
static std::atomic<int> g_flockError{0};

extern "C" int flock(int fd, int operation)
{
    if (const int error = g_flockError.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every test gets a TMPDIR of its own, so the folder checks start clean and
// runs side by side never share channels.
class ChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vl_ipc_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_tmp = pattern;
        const char* old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old)
            m_oldTmp = old;
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        m_root = m_tmp + "/boost_interprocess_" + vmipc::userName();
        m_dir = m_root + "/Velmora_IPC";
    }

    void TearDown() override
    {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::system(("chmod -R u+rwx '" + m_tmp + "' 2>/dev/null; rm -rf '" + m_tmp + "'").c_str());
    }

    std::string m_tmp, m_root, m_dir, m_oldTmp;
    bool m_hadTmp = false;
};

template <typename T>
void expectCreatedChannel(const std::string& dir, const std::string& name, std::uint64_t count,
                          std::size_t elementSize)
{
    SCOPED_TRACE(name);
    CVmIPC<T> created(name, count);
    ASSERT_NE(created.data(), nullptr);
    EXPECT_EQ(created.count(), count);

    struct stat st;
    ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), count * elementSize + 16);
    ASSERT_EQ(::lstat((dir + "/" + name + "Info").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 24);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The other side's view: the file's bytes, not our mapping.
    const std::string bytes = readFile(dir + "/" + name);
    ASSERT_EQ(bytes.size(), count * elementSize + 16);
    EXPECT_EQ(bytes.substr(0, count * elementSize), std::string(count * elementSize, '\0'));
    EXPECT_EQ(bytes.substr(count * elementSize), std::string(16, char(8)));
    const std::string info = readFile(dir + "/" + name + "Info");
    ASSERT_EQ(info.size(), 24u);
    IPCInfo fields;
    std::memcpy(&fields, info.data(), sizeof fields);
    EXPECT_EQ(fields.count, count);
    EXPECT_EQ(fields.lockWord, 0u);
    EXPECT_EQ(fields.lockCount, 0u);
    EXPECT_EQ(fields.owner, 0xFFFFFFFFu);

    CVmIPC<T> opened(name);
    EXPECT_EQ(opened.count(), count);
    EXPECT_TRUE(opened.guardIntact());
    // An overrun into the guard is seen by the reader.
    reinterpret_cast<std::uint8_t*>(created.data())[count * elementSize + 15] = 0;
    EXPECT_FALSE(opened.guardIntact());
}

TEST_F(ChannelTest, CreatedChannelsHoldTheirElementsThenTheGuard)
{
    expectCreatedChannel<IPCParams>(m_dir, kIPCParamChannel, 1, 344);
    expectCreatedChannel<IPCMaskingParams>(m_dir, "__velmoraQuenby_param", 1, 312);
    expectCreatedChannel<unsigned char>(m_dir, kIPCPlane0Channel, 1001, 1);
    // Closing removes both names.
    EXPECT_FALSE(exists(m_dir + "/" + kIPCParamChannel));
    EXPECT_FALSE(exists(m_dir + "/" + std::string(kIPCParamChannel) + "Info"));
}

TEST_F(ChannelTest, RecordWrittenByOneSideIsReadByTheOther)
{
    CVmIPC<IPCParams> host(kIPCParamChannel, 1);
    host.data()->width = 640;
    host.data()->deNoiseParams.dncd = 0.25;
    CVmIPC<IPCParams> editor;  // the program opens the Photoshop record by default
    EXPECT_EQ(editor.data()->width, 640);
    EXPECT_EQ(editor.data()->deNoiseParams.dncd, 0.25);
    editor.data()->status = 1;
    EXPECT_EQ(host.data()->status, 1);
}

TEST_F(ChannelTest, OpenFailsWithoutTheInformationObject)
{
    EXPECT_THROW({ CVmIPC<IPCParams> missing; }, int);
    try {
        CVmIPC<IPCParams> missing;
    } catch (int e) {
        EXPECT_EQ(e, kIPCErrOpen);
    }

    // Only the data object: the information object is opened first.
    CVmIPC<IPCParams> host(kIPCParamChannel, 1);
    ASSERT_EQ(::unlink((m_dir + "/" + kIPCParamChannel + "Info").c_str()), 0);
    try {
        CVmIPC<IPCParams> editor;
        ADD_FAILURE() << "opened a channel without its information object";
    } catch (int e) {
        EXPECT_EQ(e, kIPCErrOpen);
    }
    // A raw channel asked for with no size opens, and fails alike.
    try {
        CVmIPC<unsigned char> plane(kIPCPlane1Channel, 0);
        ADD_FAILURE() << "opened a missing raw channel";
    } catch (int e) {
        EXPECT_EQ(e, kIPCErrOpen);
    }
}

TEST_F(ChannelTest, LockIsRecursiveForItsOwnerAndRefusesOthersAtOnce)
{
    CVmIPC<IPCParams> channel(kIPCParamChannel, 1);
    IPCInfo* info = channel.info();
    ASSERT_TRUE(channel.tryLock());
    ASSERT_TRUE(channel.tryLock());
    EXPECT_EQ(info->lockCount, 2u);
    EXPECT_EQ(info->owner, static_cast<std::uint32_t>(::gettid()));

    bool otherThreadGotIt = true;
    std::thread([&] { otherThreadGotIt = channel.tryLock(); }).join();
    EXPECT_FALSE(otherThreadGotIt);

    EXPECT_EQ(channel.unlock(), 0);
    EXPECT_EQ(info->lockCount, 1u);
    EXPECT_EQ(info->lockWord, 1u);
    EXPECT_EQ(channel.unlock(), 0);
    EXPECT_EQ(info->lockCount, 0u);
    EXPECT_EQ(info->lockWord, 0u);
    EXPECT_EQ(info->owner, 0xFFFFFFFFu);
    // One unlock too many leaves the lock free, not wrapped round.
    EXPECT_EQ(channel.unlock(), 0);
    EXPECT_EQ(info->lockCount, 0u);

    std::thread([&] {
        otherThreadGotIt = channel.tryLock();
        channel.unlock();
    }).join();
    EXPECT_TRUE(otherThreadGotIt);

    channel.close();
    EXPECT_EQ(channel.unlock(), kIPCErrNotOpen);
    EXPECT_FALSE(channel.tryLock());
}

TEST_F(ChannelTest, AnotherProcessHoldingTheLockMakesTryLockFail)
{
    CVmIPC<IPCParams> channel(kIPCParamChannel, 1);
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child shares the mapping; its thread id differs from ours.
        char c = channel.tryLock() ? 'L' : 'F';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        channel.unlock();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    EXPECT_FALSE(channel.tryLock());
    EXPECT_EQ(channel.info()->owner, static_cast<std::uint32_t>(child));
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(channel.tryLock());
    EXPECT_EQ(channel.unlock(), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
}

TEST_F(ChannelTest, UnsafeFoldersAreRefused)
{
    const std::string outside = m_tmp + "/elsewhere";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"root open to the group", [&] { ::mkdir(m_root.c_str(), 0750); ::chmod(m_root.c_str(), 0750); }},
        {"root a link", [&] { ::symlink(outside.c_str(), m_root.c_str()); }},
        {"root a file", [&] { writeFile(m_root, "x"); }},
        {"channel folder open to others",
         [&] { ::mkdir(m_root.c_str(), 0700); ::mkdir(m_dir.c_str(), 0700); ::chmod(m_dir.c_str(), 0705); }},
        {"channel folder a link", [&] { ::mkdir(m_root.c_str(), 0700); ::symlink(outside.c_str(), m_dir.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + m_root + "'").c_str());
        c.prepare();
        EXPECT_THROW(CVmIPC<IPCParams>(kIPCParamChannel, 1), boost::interprocess::interprocess_exception);
        EXPECT_THROW(CVmIPC<IPCParams>{}, boost::interprocess::interprocess_exception);
    }
    // Nothing was made through the links.
    EXPECT_EQ(readFile(outside + "/" + kIPCParamChannel), "");
    EXPECT_FALSE(exists(outside + "/Velmora_IPC"));

    if (geteuid() == 0) {
        // Another user's folder (only root can make one here).
        std::system(("rm -rf '" + m_root + "'").c_str());
        ASSERT_EQ(::mkdir(m_root.c_str(), 0700), 0);
        ASSERT_EQ(::chown(m_root.c_str(), 1, 1), 0);
        EXPECT_THROW(CVmIPC<IPCParams>(kIPCParamChannel, 1), boost::interprocess::interprocess_exception);
    }
}

TEST_F(ChannelTest, ChannelFilesAreNeverReachedThroughALink)
{
    const std::string victim = m_tmp + "/victim";
    // Large enough to pass for an information object and a data object.
    const std::string kept(64, 'k');
    writeFile(victim, kept);
    CVmIPC<unsigned char>(kIPCPlane2Channel, 8).close();  // makes the folder
    const std::string data = m_dir + "/" + kIPCPlane2Channel;

    // A reader refuses a linked object.
    ASSERT_EQ(::symlink(victim.c_str(), (data + "Info").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), data.c_str()), 0);
    EXPECT_THROW(CVmIPC<unsigned char>{kIPCPlane2Channel}, int);

    // A creator replaces the link with a file of its own.
    {
        CVmIPC<unsigned char> plane(kIPCPlane2Channel, 8);
        struct stat st;
        ASSERT_EQ(::lstat(data.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(plane.guardIntact());
    }
    EXPECT_EQ(readFile(victim), kept);
}

TEST_F(ChannelTest, OtherEntriesOfTheRootStay)
{
    ASSERT_EQ(::mkdir(m_root.c_str(), 0700), 0);
    writeFile(m_root + "/stray", "mine");
    ASSERT_EQ(::mkdir((m_root + "/otherProgram").c_str(), 0700), 0);
    writeFile(m_root + "/otherProgram/object", "theirs");
    CVmIPC<IPCParams> channel(kIPCParamChannel, 1);
    EXPECT_EQ(readFile(m_root + "/stray"), "mine");
    EXPECT_EQ(readFile(m_root + "/otherProgram/object"), "theirs");
}

// Only another holder makes the hold fail; a file system that keeps no
// locks refuses flock for every caller, and says nothing about other runs.
TEST_F(ChannelTest, TheHoldIsRefusedOnlyWhileAnotherHoldsIt)
{
    using Lock = vmipc::IpcFile::Lock;
    CVmIPC<IPCParams> host(kIPCParamChannel, 1);
    struct Case
    {
        const char* name;
        int error;
        Lock expected;
    };
    const Case cases[] = {{"LocksKept", 0, Lock::Taken},
                          {"AnotherHolds", EWOULDBLOCK, Lock::HeldElsewhere},
                          {"NoLockRecords", ENOLCK, Lock::Unavailable},
                          {"LocksNotSupported", EINVAL, Lock::Unavailable},
                          {"OperationNotSupported", EOPNOTSUPP, Lock::Unavailable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVmIPC<IPCParams> run;
        g_flockError = c.error;
        EXPECT_EQ(run.tryHold(), c.expected);
        g_flockError = 0;
        run.leave();
    }
    // A real second holder, in another opening of the record.
    CVmIPC<IPCParams> first;
    CVmIPC<IPCParams> second;
    EXPECT_EQ(first.tryHold(), Lock::Taken);
    EXPECT_EQ(second.tryHold(), Lock::HeldElsewhere);
}

// A channel's close removes its names only while they still lead to its own
// files: a channel the other side has made anew under the same name stays.
TEST_F(ChannelTest, ClosingLeavesANewChannelOfTheSameName)
{
    std::unique_ptr<CVmIPC<unsigned char>> editor;
    {
        CVmIPC<unsigned char> old(kIPCPlane0Channel, 100);
        editor = std::make_unique<CVmIPC<unsigned char>>(kIPCPlane0Channel);
        old.leave();
    }
    CVmIPC<unsigned char> renewed(kIPCPlane0Channel, 200);
    editor.reset();
    EXPECT_TRUE(exists(m_dir + "/" + kIPCPlane0Channel));
    EXPECT_TRUE(exists(m_dir + "/" + std::string(kIPCPlane0Channel) + "Info"));
    CVmIPC<unsigned char> reader(kIPCPlane0Channel);
    EXPECT_EQ(reader.count(), 200u);
}

TEST_F(ChannelTest, CreatingOverAnOldChannelStartsItAfresh)
{
    {
        CVmIPC<IPCParams> old(kIPCParamChannel, 1);
        old.data()->width = 99;
        ASSERT_TRUE(old.tryLock());
        // Left behind as by a run that died: names not removed.
        CVmIPC<IPCParams> again(kIPCParamChannel, 1);
        EXPECT_EQ(again.data()->width, 0);
        EXPECT_EQ(again.info()->lockWord, 0u);
        EXPECT_TRUE(again.guardIntact());
    }
}

} // namespace

// The other process owns its files and may cut one short while this side has
// it mapped. Touching the lost pages must leave a broken channel (guard and
// lock refused) instead of ending the process with SIGBUS, on either side and
// on any thread.
TEST_F(ChannelTest, ChannelCutShortByTheOtherSideReadsAsBroken)
{
    const std::uint64_t bytes = 3 * 4096 + 100;
    struct Cut
    {
        const char* what;
        bool info;           // the information object, else the data object
        off_t keep;          // bytes left in the file
        bool creatorReads;   // the side that made the channel touches it, else the side that opened it
    };
    const Cut cuts[] = {
        {"data emptied, read by the opener", false, 0, false},
        {"data cut mid-page, read by the opener", false, 4096 + 10, false},
        {"data cut to two pages, read by the creator", false, 2 * 4096, true},
        {"information object emptied", true, 0, false},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        CVmIPC<unsigned char> creator("__vl_cut", bytes);
        std::memset(creator.data(), 7, bytes);
        CVmIPC<unsigned char> opener("__vl_cut");
        ASSERT_TRUE(opener.guardIntact());
        ASSERT_FALSE(opener.broken());
        CVmIPC<unsigned char>& reader = cut.creatorReads ? creator : opener;
        CVmIPC<unsigned char>& other = cut.creatorReads ? opener : creator;

        const std::string file = m_dir + "/__vl_cut" + (cut.info ? "Info" : "");
        ASSERT_EQ(::truncate(file.c_str(), cut.keep), 0);

        bool guard = true, locked = true;
        // Another thread than the one that mapped it.
        std::thread([&] {
            guard = reader.guardIntact();
            locked = reader.tryLock();
            volatile unsigned sum = 0;
            for (std::uint64_t i = 0; i < bytes; ++i)
                sum = sum + reader.data()[i];
            std::memset(reader.data(), 1, bytes);
        }).join();
        EXPECT_FALSE(guard && locked) << "a cut-short channel still passed";
        EXPECT_TRUE(reader.broken());
        EXPECT_FALSE(reader.guardIntact());
        EXPECT_FALSE(reader.tryLock());
        EXPECT_EQ(reader.unlock(), 0);
        // The side that did not touch the lost pages has not noticed yet.
        EXPECT_FALSE(other.broken());
    }
    // A channel made afresh under the same name is whole again.
    CVmIPC<unsigned char> fresh("__vl_cut", 10);
    EXPECT_FALSE(fresh.broken());
    EXPECT_TRUE(fresh.guardIntact());
    EXPECT_TRUE(fresh.tryLock());
}

// What the other side may do to a channel after it was opened, found by the
// check an exchange makes before it writes its result; the opener has not
// touched the spoiled pages before it asks.
TEST_F(ChannelTest, AChannelSpoiledAfterOpeningIsNoLongerIntact)
{
    const std::uint64_t bytes = 2 * 4096 + 100;
    enum class Spoil { Nothing, DataCut, InfoCut, DataCutAndGrownBack, InfoCutAndGrownBack, GuardChanged, CountChanged };
    const std::pair<const char*, Spoil> spoils[] = {
        {"untouched", Spoil::Nothing},
        {"data cut short", Spoil::DataCut},
        {"information object cut short", Spoil::InfoCut},
        {"data emptied and grown back", Spoil::DataCutAndGrownBack},
        {"information object emptied and grown back", Spoil::InfoCutAndGrownBack},
        {"a guard byte changed", Spoil::GuardChanged},
        {"the count changed", Spoil::CountChanged},
    };
    for (const auto& [what, spoil] : spoils) {
        SCOPED_TRACE(what);
        CVmIPC<unsigned char> creator("__vl_spoil", bytes);
        CVmIPC<unsigned char> opener("__vl_spoil");
        ASSERT_TRUE(opener.intact());
        const std::string data = m_dir + "/__vl_spoil";
        const std::string info = data + "Info";
        switch (spoil) {
        case Spoil::Nothing: break;
        case Spoil::DataCut: ASSERT_EQ(::truncate(data.c_str(), off_t(bytes)), 0); break;
        case Spoil::InfoCut: ASSERT_EQ(::truncate(info.c_str(), 8), 0); break;
        case Spoil::DataCutAndGrownBack:
            ASSERT_EQ(::truncate(data.c_str(), 0), 0);
            ASSERT_EQ(::truncate(data.c_str(), off_t(bytes + 16)), 0);
            break;
        case Spoil::InfoCutAndGrownBack:
            ASSERT_EQ(::truncate(info.c_str(), 0), 0);
            ASSERT_EQ(::truncate(info.c_str(), off_t(sizeof(IPCInfo))), 0);
            break;
        case Spoil::GuardChanged: creator.data()[bytes + 15] = 0; break;
        case Spoil::CountChanged: creator.info()->count = bytes - 1; break;
        }
        EXPECT_EQ(opener.intact(), spoil == Spoil::Nothing);
        EXPECT_EQ(creator.intact(), spoil == Spoil::Nothing);
    }
}

// A bus error outside any channel still ends the process as before.
TEST_F(ChannelTest, OtherBusErrorsStillEndTheProcess)
{
    CVmIPC<unsigned char> channel("__vl_cut", 100);
    const std::string path = m_tmp + "/plain";
    writeFile(path, std::string(8192, 'x'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        void* p = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0)
            ::_exit(2);
        volatile char c = static_cast<const char*>(p)[4096];
        (void)c;
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the child could not set up its mapping";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the access went on as if nothing happened";
    // Without a sanitizer the default action; a sanitizer's handler, which was
    // there first, reports it and aborts.
    if (WIFSIGNALED(status)) {
        EXPECT_TRUE(WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT) << "signal " << WTERMSIG(status);
    }
}
