#pragma once
// Named shared-memory channels between this program and an outside process
// (the Photoshop plug-in that starts us as its editor, or the masking program
// that the filter host starts), and the parameter record both sides exchange.
//
// A channel named N is two files in one private folder, each mapped into both
// processes: N holds the elements followed by 16 guard bytes, "N" + "Info"
// holds an IPCInfo (element count and a recursive spin lock that works across
// processes). Header-only, because the filter host includes it as well.
//
// The folder is <TMPDIR>/boost_interprocess_<user>/Velmora_IPC. Each of its two
// levels is made 0700; a level that already exists must be a real directory
// of this user with no group or other access, so no other user can place,
// swap or read a channel. Channel files are made exclusively with mode 0600
// and are never opened through a symbolic link.
//
// The other process owns its files and may cut one short while this side has
// it mapped; touching a page past the new end raises SIGBUS. The pages of a
// channel that faults this way are replaced by private zero pages and the
// channel reads as broken (its guard fails, its lock is refused), so the
// caller fails cleanly instead of the process dying.

#include "corvane/checkedsize.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Every creator and reader of the channels, the outside plug-ins included,
// writes and expects this value in each of the 16 bytes after a channel's data.
constexpr std::uint8_t kIPCGuardValue = 8;
constexpr std::size_t kIPCGuardBytes = 16;

// Errors raised (as int) by the channel operations.
constexpr int kIPCErrNotOpen = -1001;
constexpr int kIPCErrOpen = -1004;
constexpr int kIPCErrCreate = -1006;

// Written into a Photoshop record's runClaim by the run that takes it. The
// plug-in makes every record anew (a run removes the channels' names at its
// end) and leaves that word unused, so a record that bears the mark was
// answered, or is being answered, by another start and is never worked on
// again.
constexpr std::uint32_t kIPCRunClaim = 0x6E724C56u;  // "VLrn"

// Channels of the Photoshop exchange, all made by the Photoshop plug-in.
constexpr const char* kIPCParamChannel = "__velmoraLumetra_param";
constexpr const char* kIPCMaskChannel = "__velmoraLumetra_mask";
constexpr const char* kIPCPlane0Channel = "__velmoraLumetra_plane0";
constexpr const char* kIPCPlane1Channel = "__velmoraLumetra_plane1";
constexpr const char* kIPCPlane2Channel = "__velmoraLumetra_plane2";
constexpr const char* kIPCSrcIccChannel = "__velmoraLumetra_srcIcc";

// The information object of a channel (24 bytes, little-endian).
struct IPCInfo
{
    std::uint64_t count;      // records of a record channel, bytes of a raw channel
    std::uint32_t lockWord;   // 0 free, 1 held; only changed by compare-exchange
    std::uint32_t lockCount;  // recursion depth of the holder
    std::uint32_t owner;      // system thread id of the holder, 0xFFFFFFFF for none
    std::uint32_t reserved;
};

// The head that both parameter records share (296 bytes).
struct IPCParamsHead
{
    std::uint8_t uiMode;   // Photoshop: 0 silent run, else interactive; masking: 4
    std::uint8_t status;   // 0 applied / ready, 1 cancelled, 2 (or other) error
    char message[258];     // NUL-terminated, written with status 2
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowBytes;
    std::int32_t bitDepthMode;  // 1: 8 bits a sample, 2: 16 bits
    std::int32_t hasMask;
    std::int32_t maskRowBytes;
    std::uint32_t reserved284;
    std::int32_t iccSize;
    std::uint32_t runClaim;  // Photoshop: kIPCRunClaim once a run of this program took the record
};

// The denoise settings the Photoshop plug-in hands over (48 bytes).
struct IPCDeNoiseParams
{
    double dnn;
    double dng;
    double dnd;
    std::int32_t dnm;
    std::int32_t dncn;
    std::int32_t dncg;
    std::uint32_t reserved;
    double dncd;
};

// The record of the Photoshop exchange (344 bytes).
struct IPCParams : IPCParamsHead
{
    IPCDeNoiseParams deNoiseParams;
};

// The record of the masking exchange (312 bytes).
struct IPCMaskingParams : IPCParamsHead
{
    std::uint32_t reserved296;
    std::uint32_t word300;  // written 0 by the filter host
    std::uint8_t reserved304[8];
};

// The layouts are what the other process reads and writes: any change here
// breaks the exchange, so every offset is pinned.
static_assert(sizeof(IPCInfo) == 24, "IPCInfo layout");
static_assert(offsetof(IPCInfo, count) == 0 && offsetof(IPCInfo, lockWord) == 8 &&
                  offsetof(IPCInfo, lockCount) == 12 && offsetof(IPCInfo, owner) == 16 &&
                  offsetof(IPCInfo, reserved) == 20,
              "IPCInfo layout");
static_assert(sizeof(IPCParamsHead) == 296, "IPCParams head layout");
static_assert(offsetof(IPCParamsHead, uiMode) == 0 && offsetof(IPCParamsHead, status) == 1 &&
                  offsetof(IPCParamsHead, message) == 2 && offsetof(IPCParamsHead, width) == 260 &&
                  offsetof(IPCParamsHead, height) == 264 && offsetof(IPCParamsHead, rowBytes) == 268 &&
                  offsetof(IPCParamsHead, bitDepthMode) == 272 && offsetof(IPCParamsHead, hasMask) == 276 &&
                  offsetof(IPCParamsHead, maskRowBytes) == 280 && offsetof(IPCParamsHead, iccSize) == 288 &&
                  offsetof(IPCParamsHead, runClaim) == 292,
              "IPCParams head layout");
static_assert(sizeof(IPCDeNoiseParams) == 48 && offsetof(IPCDeNoiseParams, dnn) == 0 &&
                  offsetof(IPCDeNoiseParams, dng) == 8 && offsetof(IPCDeNoiseParams, dnd) == 16 &&
                  offsetof(IPCDeNoiseParams, dnm) == 24 && offsetof(IPCDeNoiseParams, dncn) == 28 &&
                  offsetof(IPCDeNoiseParams, dncg) == 32 && offsetof(IPCDeNoiseParams, dncd) == 40,
              "denoise block layout");
#pragma GCC diagnostic push
// Both records derive from the head without virtual bases: GCC lays them out
// exactly and offsetof is well defined for it.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(IPCParams) == 344 && offsetof(IPCParams, width) == 260 &&
                  offsetof(IPCParams, iccSize) == 288 && offsetof(IPCParams, deNoiseParams) == 296,
              "Photoshop record layout");
static_assert(sizeof(IPCMaskingParams) == 312 && offsetof(IPCMaskingParams, width) == 260 &&
                  offsetof(IPCMaskingParams, iccSize) == 288 && offsetof(IPCMaskingParams, word300) == 300,
              "masking record layout");
#pragma GCC diagnostic pop
static_assert(__atomic_always_lock_free(sizeof(std::uint32_t), nullptr), "lock word needs lock-free CAS");

namespace vmipc {

// The folder's failures are the interprocess library's own error, as when the
// library makes its folder itself.
[[noreturn]] inline void folderError(const std::string& what)
{
    throw boost::interprocess::interprocess_exception(what.c_str());
}

inline std::string userName()
{
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    // No entry in the password database: the id still names this user alone.
    return std::to_string(geteuid());
}

// Makes one level 0700, or accepts an existing one only when it is a real
// directory of this user that nobody else may enter.
inline void ensurePrivateDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        folderError("cannot create the shared folder " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        folderError("cannot inspect the shared folder " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        folderError("the shared folder " + path + " is not a directory");
    if (st.st_uid != geteuid())
        folderError("the shared folder " + path + " belongs to another user");
    if (st.st_mode & 077)
        folderError("the shared folder " + path + " is open to other users");
}

// <TMPDIR>/boost_interprocess_<user>/Velmora_IPC, made and checked. Nothing
// else in these folders is touched: another program of this user may keep its
// own objects beside ours.
inline std::string channelFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string tmp = (env && *env) ? env : "/tmp";
    if (tmp.size() > 1024)
        folderError("the temporary folder's path is too long");
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.pop_back();
    const std::string root = tmp + "/boost_interprocess_" + userName();
    ensurePrivateDir(root);
    const std::string dir = root + "/Velmora_IPC";
    ensurePrivateDir(dir);
    return dir;
}

// One channel object: a file opened without following links and mapped by
// the interprocess library through its handle.
class IpcFile
{
public:
    IpcFile() = default;
    IpcFile(const IpcFile&) = delete;
    IpcFile& operator=(const IpcFile&) = delete;
    ~IpcFile() { close(); }

    // Opens an existing regular file of this user; false on any failure.
    bool openExisting(const std::string& path)
    {
        close();
        m_fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close();
            return false;
        }
        return true;
    }

    // Makes a new file of the given size that only this user can use; fails
    // when anything of that name exists.
    bool createNew(const std::string& path, std::uint64_t size)
    {
        close();
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return false;
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            close();
            return false;
        }
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    enum class Lock { Taken, HeldElsewhere, Unavailable };

    // One attempt at an exclusive advisory lock on the open file (flock):
    // another opening of the file, in this process or another, cannot take
    // it until this one is closed, which the end of the process does too.
    // Only EWOULDBLOCK means that another opening holds it; any other refusal
    // (ENOLCK, EINVAL, EOPNOTSUPP of a file system that keeps no locks) says
    // nothing about other openings, and the lock is unavailable here.
    Lock tryLockExclusive()
    {
        if (m_fd < 0)
            return Lock::Unavailable;
        int rc;
        do
            rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            return Lock::Taken;
        return errno == EWOULDBLOCK ? Lock::HeldElsewhere : Lock::Unavailable;
    }

    // Whether the path still names the file this object opened: a name the
    // other side removed and made anew belongs to a new exchange.
    bool isNamedBy(const std::string& path) const
    {
        struct stat own;
        struct stat named;
        return m_fd >= 0 && ::fstat(m_fd, &own) == 0 && ::lstat(path.c_str(), &named) == 0
               && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
    }

    // The file's length now (0 when it cannot be asked): the other process
    // may have cut it since it was mapped.
    std::uint64_t size() const
    {
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0)
            return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

    // What the interprocess library's mapped_region asks of a mappable object.
    boost::interprocess::mapping_handle_t get_mapping_handle() const
    {
        return boost::interprocess::ipcdetail::mapping_handle_from_file_handle(m_fd);
    }
    boost::interprocess::mode_t get_mode() const { return boost::interprocess::read_write; }

private:
    int m_fd = -1;
};


// ----------------------------------------------------------- cut-short files

// One mapped object watched for a bus error. The handler reads the slots from
// any thread at any moment, so they are plain atomics and never move.
struct WatchedSpan
{
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> broken{false};
};

constexpr int kWatchedSpans = 256;

inline WatchedSpan* watchedSpans()
{
    static WatchedSpan spans[kWatchedSpans];
    return spans;
}

inline struct sigaction& previousBusAction()
{
    static struct sigaction action;
    return action;
}

// A fault inside a watched mapping means its file was cut short: the whole
// mapping becomes private zero pages (the faulting access then completes) and
// the span is marked broken. Any other fault goes to the disposition that was
// there before.
inline void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (int i = 0; i < kWatchedSpans; ++i) {
        WatchedSpan& span = watchedSpans()[i];
        const std::uintptr_t begin = span.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = span.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        void* replaced = ::mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced != MAP_FAILED) {
            span.broken.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    const struct sigaction& previous = previousBusAction();
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: the access faults again and ends the process as it
    // would have without us.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
}

inline void installBusHandler()
{
    static const bool installed = [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousBusAction()) == 0;
    }();
    (void)installed;
}

// Watches the pages of a mapping; the slot's index, or -1 when every slot is
// taken (the mapping then is not protected).
inline int watchSpan(const void* address, std::size_t bytes)
{
    if (!address || bytes == 0)
        return -1;
    installBusHandler();
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + bytes + page - 1) & ~(page - 1);
    for (int i = 0; i < kWatchedSpans; ++i) {
        WatchedSpan& span = watchedSpans()[i];
        std::uintptr_t expected = 0;
        // Taken with a marker first, so the handler never sees half a span.
        if (!span.begin.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            continue;
        span.broken.store(false, std::memory_order_relaxed);
        span.end.store(end, std::memory_order_relaxed);
        span.begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

inline bool spanBroken(int slot)
{
    return slot >= 0 && watchedSpans()[slot].broken.load(std::memory_order_acquire);
}

// ------------------------------------------------------- records' own sizes

// What is wrong with the Photoshop record's own description of the image,
// before any channel is looked at, in words for the plug-in's user (empty
// when nothing is): a size within maxPixels, a known depth, rows that hold a
// row of whole samples, a profile size that is no negative number.
inline std::string photoshopHeadProblem(const IPCParamsHead& head, std::int64_t maxPixels)
{
    const std::string size = std::to_string(head.width) + " x " + std::to_string(head.height);
    if (head.width <= 0 || head.height <= 0)
        return "the document's size " + size + " holds no pixels";
    const std::int64_t pixels = std::int64_t(head.width) * std::int64_t(head.height);
    if (pixels > maxPixels)
        return "the document of " + size + " = " + std::to_string(pixels) + " pixels is over the limit of "
               + std::to_string(maxPixels) + " pixels";
    if (head.bitDepthMode != 1 && head.bitDepthMode != 2)
        return "the document of " + size + " pixels has bit depth mode " + std::to_string(head.bitDepthMode)
               + ", neither 1 (8 bits) nor 2 (16 bits)";
    // 16-bit rows must start on a sample: the planes are read as 16-bit words.
    const std::int64_t bytesPerSample = head.bitDepthMode;
    if (std::int64_t(head.rowBytes) < std::int64_t(head.width) * bytesPerSample || head.rowBytes % bytesPerSample != 0)
        return "the document of " + size + " pixels at " + std::to_string(8 * bytesPerSample)
               + " bits has rows of " + std::to_string(head.rowBytes) + " bytes";
    if (head.iccSize < 0)
        return "the document's profile size " + std::to_string(head.iccSize) + " is negative";
    return std::string();
}

// Whether rows of rowBytes bytes lie within a channel of channelBytes bytes.
inline bool rowsFit(std::int64_t rowBytes, std::int64_t rows, std::uint64_t channelBytes)
{
    std::uint64_t bytes = 0;
    return rowBytes > 0 && rows > 0
           && vlsize::productFits({std::uint64_t(rowBytes), std::uint64_t(rows)}, &bytes, channelBytes);
}

// What the masking program left in its record describes rows of four-byte
// pixels and of mask bytes within the two channels it was given.
inline bool maskingResultFits(const IPCMaskingParams& result, std::uint64_t argbBytes, std::uint64_t maskBytes)
{
    const std::int64_t width = result.width, height = result.height;
    return width > 0 && height > 0 && std::int64_t(result.rowBytes) >= 4 * width
           && std::int64_t(result.maskRowBytes) >= width && rowsFit(result.rowBytes, height, argbBytes)
           && rowsFit(result.maskRowBytes, height, maskBytes);
}

// Before the mapping goes.
inline void unwatchSpan(int slot)
{
    if (slot < 0)
        return;
    WatchedSpan& span = watchedSpans()[slot];
    span.end.store(0, std::memory_order_relaxed);
    span.begin.store(0, std::memory_order_release);
}

} // namespace vmipc

// A named channel of elements T: IPCParams (or IPCMaskingParams) for a record
// channel, unsigned char for a raw channel of bytes.
template <typename T>
class CVmIPC
{
    static_assert(std::is_trivially_copyable<T>::value, "channel elements are plain bytes");

public:
    // Opens the Photoshop exchange's parameter channel.
    CVmIPC() : CVmIPC(std::string(kIPCParamChannel)) {}

    // Opens the existing channel of that name; raises kIPCErrOpen.
    explicit CVmIPC(const std::string& name) : m_name(name), m_infoName(name + "Info") { open(); }

    // Creates the channel with count elements (replacing any left behind);
    // raises kIPCErrCreate. A count of 0 opens the existing channel instead.
    CVmIPC(const std::string& name, std::uint64_t count) : m_name(name), m_infoName(name + "Info")
    {
        if (count > 0)
            create(count);
        else
            open();
    }

    CVmIPC(const CVmIPC&) = delete;
    CVmIPC& operator=(const CVmIPC&) = delete;

    ~CVmIPC() { close(); }

    // Unmaps and closes both objects and removes their names; the other
    // process keeps its own mappings until it closes them. The channel is not
    // open afterwards.
    void close()
    {
        removeNames();
        reset();
    }

    // Removes the names of both objects while they stay mapped here: nothing
    // of the channel is left in the folder once every side has closed it.
    // A name that no longer leads to this channel's file (the other side
    // removed it and made a new channel of that name) is left alone.
    void removeNames()
    {
        if (!m_info)
            return;
        if (m_dataFile.isNamedBy(m_dataPath))
            ::unlink(m_dataPath.c_str());
        if (m_infoFile.isNamedBy(m_infoPath))
            ::unlink(m_infoPath.c_str());
    }

    // Unmaps and closes both objects and leaves their names: the channel is
    // another process's run, which removes them at its end.
    void leave() { reset(); }

    // Takes the hold on the channel for this open channel: at most one
    // holder at a time among all the processes that open it. The hold is
    // not a spin lock: it goes with the channel's close or with the
    // process, however the process ends, so a run that died never keeps
    // another from it. HeldElsewhere when another holds it; Unavailable
    // where the file system keeps no such locks (or the channel is not open).
    vmipc::IpcFile::Lock tryHold()
    {
        return m_info ? m_dataFile.tryLockExclusive() : vmipc::IpcFile::Lock::Unavailable;
    }

    void open()
    {
        if (m_info)
            return;
        setPaths();  // the folder's own error passes through as it is
        try {
            // The information object first: a data object alone is a channel
            // still being made (or one half removed) and is not opened.
            if (!m_infoFile.openExisting(m_infoPath))
                throw kIPCErrOpen;
            boost::interprocess::mapped_region info(m_infoFile, boost::interprocess::read_write);
            if (info.get_size() < sizeof(IPCInfo))
                throw kIPCErrOpen;
            if (!m_dataFile.openExisting(m_dataPath))
                throw kIPCErrOpen;
            boost::interprocess::mapped_region data(m_dataFile, boost::interprocess::read_write);
            m_infoRegion.swap(info);
            m_dataRegion.swap(data);
        } catch (const boost::interprocess::interprocess_exception&) {
            reset();
            throw kIPCErrOpen;
        } catch (int) {
            reset();
            throw kIPCErrOpen;
        }
        watchRegions();
        m_info = static_cast<IPCInfo*>(m_infoRegion.get_address());
        m_data = static_cast<T*>(m_dataRegion.get_address());
        m_count = m_info->count;
        // Cut short between the size check and this read: not a channel.
        if (broken()) {
            reset();
            throw kIPCErrOpen;
        }
    }

    // Makes both objects anew, writes the guard and a free lock; returns the
    // count. Raises kIPCErrCreate.
    std::uint64_t create(std::uint64_t count)
    {
        setPaths();
        reset();
        std::uint64_t dataBytes = 0;
        if (!vlsize::productFits({count, sizeof(T)}, &dataBytes, UINT64_MAX - kIPCGuardBytes))
            throw kIPCErrCreate;
        // Objects left by an earlier run: unlinking removes a link itself,
        // never what it points to.
        ::unlink(m_dataPath.c_str());
        ::unlink(m_infoPath.c_str());
        try {
            if (!m_infoFile.createNew(m_infoPath, sizeof(IPCInfo)))
                throw kIPCErrCreate;
            if (!m_dataFile.createNew(m_dataPath, dataBytes + kIPCGuardBytes))
                throw kIPCErrCreate;
            boost::interprocess::mapped_region info(m_infoFile, boost::interprocess::read_write);
            boost::interprocess::mapped_region data(m_dataFile, boost::interprocess::read_write);
            m_infoRegion.swap(info);
            m_dataRegion.swap(data);
        } catch (...) {
            reset();
            ::unlink(m_dataPath.c_str());
            ::unlink(m_infoPath.c_str());
            throw kIPCErrCreate;
        }
        watchRegions();
        m_info = static_cast<IPCInfo*>(m_infoRegion.get_address());
        m_data = static_cast<T*>(m_dataRegion.get_address());
        std::memset(reinterpret_cast<std::uint8_t*>(m_data) + dataBytes, kIPCGuardValue, kIPCGuardBytes);
        m_info->count = 0;
        m_info->lockWord = 0;
        m_info->lockCount = 0;
        m_info->owner = kNoOwner;
        m_info->reserved = 0;
        m_info->count = count;
        m_count = count;
        return count;
    }

    T* data() const { return m_data; }
    std::uint64_t count() const { return m_count; }
    const std::string& name() const { return m_name; }
    IPCInfo* info() const { return m_info; }

    // True once a file of the channel turned out to be cut short by the other
    // process: its contents are gone (they read as zeros from then on) and
    // nothing written reaches the other side.
    bool broken() const { return vmipc::spanBroken(m_infoSlot) || vmipc::spanBroken(m_dataSlot); }

    // True when the mapped data object holds count elements and the 16 bytes
    // after them all hold the guard value. The count comes from the other
    // process, so it is checked against what is really mapped before any byte
    // past the data is read.
    bool guardIntact() const
    {
        if (!m_data)
            return false;
        std::uint64_t dataBytes = 0;
        if (!vlsize::productFits({m_count, sizeof(T)}, &dataBytes, UINT64_MAX - kIPCGuardBytes))
            return false;
        if (dataBytes + kIPCGuardBytes > m_dataRegion.get_size())
            return false;
        const auto* guard = reinterpret_cast<const std::uint8_t*>(m_data) + dataBytes;
        for (std::size_t i = 0; i < kIPCGuardBytes; ++i)
            if (guard[i] != kIPCGuardValue)
                return false;
        return !broken();
    }

    // True while the channel is still what was verified when it was opened:
    // neither file is shorter than its mapping (a file cut short loses what
    // was written there, even once it has grown back), the information object
    // still states the count read then, and the guard is whole. The files'
    // lengths are asked first, so a channel cut short is found without
    // touching its missing pages.
    bool intact() const
    {
        if (!m_info || m_infoFile.size() < m_infoRegion.get_size() || m_dataFile.size() < m_dataRegion.get_size())
            return false;
        return m_info->count == m_count && guardIntact();
    }

    // Bytes of the data object as mapped, guard included.
    std::size_t mappedBytes() const { return m_dataRegion.get_size(); }

    // One attempt at the channel's lock; never waits.
    bool tryLock()
    {
        if (!m_info || broken())
            return false;
        const std::uint32_t self = threadId();
        if (m_info->owner == self) {
            if (m_info->lockCount == UINT32_MAX)
                throw boost::interprocess::lock_exception();
            ++m_info->lockCount;
            return !broken();
        }
        std::uint32_t expected = 0;
        if (!__atomic_compare_exchange_n(&m_info->lockWord, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                         __ATOMIC_RELAXED))
            return false;
        m_info->owner = self;
        m_info->lockCount = 1;
        // A lock word on pages that replaced a cut-short file locks nothing.
        return !broken();
    }

    // Releases one level of the lock: 0, or kIPCErrNotOpen.
    int unlock()
    {
        if (!m_info)
            return kIPCErrNotOpen;
        // A lock that nobody holds stays free instead of wrapping the count
        // round to a lock that can never be taken again.
        if (m_info->lockCount == 0)
            return 0;
        if (--m_info->lockCount == 0) {
            m_info->owner = kNoOwner;
            std::uint32_t expected = 1;
            __atomic_compare_exchange_n(&m_info->lockWord, &expected, 0u, false, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED);
        }
        return 0;
    }

    static std::uint32_t threadId() { return static_cast<std::uint32_t>(::gettid()); }

private:
    static constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

    void setPaths()
    {
        const std::string dir = vmipc::channelFolder();
        m_dataPath = dir + "/" + m_name;
        m_infoPath = dir + "/" + m_infoName;
    }

    void watchRegions()
    {
        m_infoSlot = vmipc::watchSpan(m_infoRegion.get_address(), m_infoRegion.get_size());
        m_dataSlot = vmipc::watchSpan(m_dataRegion.get_address(), m_dataRegion.get_size());
    }

    void reset()
    {
        vmipc::unwatchSpan(m_infoSlot);
        vmipc::unwatchSpan(m_dataSlot);
        m_infoSlot = -1;
        m_dataSlot = -1;
        m_dataRegion = boost::interprocess::mapped_region();
        m_infoRegion = boost::interprocess::mapped_region();
        m_dataFile.close();
        m_infoFile.close();
        m_data = nullptr;
        m_info = nullptr;
        m_count = 0;
    }

    std::string m_name;
    std::string m_infoName;
    std::string m_dataPath;
    std::string m_infoPath;
    std::uint64_t m_count = 0;
    T* m_data = nullptr;
    IPCInfo* m_info = nullptr;
    vmipc::IpcFile m_dataFile;
    vmipc::IpcFile m_infoFile;
    boost::interprocess::mapped_region m_dataRegion;
    boost::interprocess::mapped_region m_infoRegion;
    // The slots watching the two mappings for a cut-short file (-1: none).
    int m_infoSlot = -1;
    int m_dataSlot = -1;
};
