#include "imageio/tatomicfile.h"
#include "imageio/imagewritefailure.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The target in its folder's real location (the temporary file must sit on
// the target's file system), its own name kept as it is: a symbolic link at
// the target path is replaced by the new file, never written through, so a
// result can never land in a file the link points to (outside the batch or
// save folder, or another user's).
QString resolvedTarget(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

thread_local ImageWriteFailure t_lastWriteFailure = ImageWriteFailure::None;

std::function<void(TAtomicFile::Step)>& tatomicfileStepHook()
{
    static std::function<void(TAtomicFile::Step)> hook;
    return hook;
}

void tatomicfileStep(TAtomicFile::Step step)
{
    if (tatomicfileStepHook())
        tatomicfileStepHook()(step);
}

// Why writing into a folder's file system failed, when the writer's library
// does not say (libtiff's and libjpeg's streams report no system error): a
// file system mounted read-only, or one without a free block.
ImageWriteFailure tatomicfileProbedFailure(const QByteArray& folder)
{
    struct statvfs fs;
    if (::statvfs(folder.constData(), &fs) != 0)
        return ImageWriteFailure::None;
    if (fs.f_flag & ST_RDONLY)
        return ImageWriteFailure::ReadOnlyFolder;
    const auto freeBlocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return freeBlocks == 0 ? ImageWriteFailure::NoSpace : ImageWriteFailure::None;
}

int closeKeepingErrno(int fd)
{
    const int error = errno;
    const int result = ::close(fd);
    errno = error;
    return result;
}

// The tags of the hidden files of a save: the new contents, the old ones
// kept during a write in place, and the mark of that write.
constexpr char kSaveTag[] = "-save";
constexpr char kKeptTag[] = "-original";
constexpr char kMarkTag[] = "-unfinished";

long nameMaxOf(int folderFd)
{
    const long nameMax = ::fpathconf(folderFd, _PC_NAME_MAX);
    return nameMax > 0 ? nameMax : NAME_MAX;
}

// A hidden name in the target's folder: "." + the target's base name + tag +
// `unique`, with the target's suffix, cut to the folder's name limit. The
// base name gives way first (a character at a time, so the encoded name
// stays whole), then the suffix.
QByteArray hiddenName(const QFileInfo& target, const char* tag, const QString& unique, long nameMax)
{
    QString base = target.completeBaseName();
    QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    const QString tagged = QLatin1String(tag) + unique;
    for (;;) {
        const QByteArray name = QFile::encodeName(QLatin1Char('.') + base + tagged + suffix);
        if (name.size() <= nameMax)
            return name;
        if (!base.isEmpty()) {
            base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
        } else if (!suffix.isEmpty()) {
            suffix.clear();
        } else {
            return name;
        }
    }
}

// Creates a new file under a hidden name made by hiddenName with a random
// part, locked (flock) at once so that no recover() takes it for a leftover
// while it is in use; its descriptor, or -1 with errno set.
int createHidden(int folderFd, const QFileInfo& target, const char* tag, mode_t mode, QByteArray& name)
{
    const long nameMax = nameMaxOf(folderFd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = hiddenName(target, tag, QString::number(QRandomGenerator::global()->generate(), 36), nameMax);
        const int fd = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            closeKeepingErrno(fd);
            return -1;
        }
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether two stats are of one file.
bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a name of the target's folder is one that hiddenName gives the
// target for `tag` with a random part: the base name cut only where the
// whole name would not fit.
bool isHiddenNameOf(const QString& entry, const QFileInfo& target, const char* tag, long nameMax)
{
    const QString base = target.completeBaseName();
    const QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    const QString tagText = QLatin1String(tag);
    if (!entry.startsWith(QLatin1Char('.')))
        return false;
    for (const QString& end : {suffix, QString()}) {
        if (!entry.endsWith(end))
            continue;
        const QString middle = entry.mid(1, entry.size() - 1 - end.size());
        const int at = middle.lastIndexOf(tagText);
        if (at < 0)
            continue;
        const QString cut = middle.left(at), unique = middle.mid(at + tagText.size());
        const bool random = !unique.isEmpty() && unique.size() <= 7
            && std::all_of(unique.begin(), unique.end(), [](QChar c) {
                   return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
               });
        if (!random || !base.startsWith(cut))
            continue;
        if (cut == base && end == suffix)
            return true;
        // A cut name: the base name gave way, a character at a time, only as
        // far as the name needed; the suffix only once the base had gone.
        const QByteArray whole = QFile::encodeName(QLatin1Char('.') + base + tagText + unique + suffix);
        if (whole.size() <= nameMax)
            continue;
        if (end == suffix && QFile::encodeName(entry).size() + 4 > nameMax)
            return true;
        if (end != suffix && cut.isEmpty()
            && QFile::encodeName(QLatin1Char('.') + tagText + unique + suffix).size() > nameMax)
            return true;
    }
    return false;
}

// Copies `size` bytes from the start of one file over the start of another,
// a piece of at most 1 MiB at a time; `pieceStep`, when given, is the step
// named after each piece.
bool copyContents(int from, int to, off_t size, std::optional<TAtomicFile::Step> pieceStep)
{
    constexpr off_t kPiece = off_t(1) << 20;
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(std::min(kPiece, size - in)), 0);
        if (n > 0) {
            if (pieceStep)
                tatomicfileStep(*pieceStep);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            break;
        return false;
    }
    // The file systems that copy_file_range does not serve: plain reads and writes.
    std::vector<char> buffer(size_t(1) << 20);
    while (in < size) {
        const ssize_t n = ::pread(from, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), size - in)), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, size_t(n - done), out);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = ENOSPC;
                return false;
            }
            done += w;
            out += w;
        }
        in += n;
        if (pieceStep)
            tatomicfileStep(*pieceStep);
    }
    return true;
}

// A file's contents made exactly those of another: copied, cut to length and
// flushed to the disk.
bool replaceContents(int from, int to, off_t size, std::optional<TAtomicFile::Step> pieceStep = std::nullopt)
{
    return copyContents(from, to, size, pieceStep) && ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
}

// The SHA-1 digest of a file's first `size` bytes, in hex; empty when they
// cannot all be read.
QByteArray digestOf(int fd, off_t size)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), size - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QByteArray();
        hash.addData(buffer.data(), int(n));
        at += n;
    }
    return hash.result().toHex();
}

bool syncFolder(int folderFd)
{
    const int folder = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool ok = ::fsync(folder) == 0;
    closeKeepingErrno(folder);
    return ok;
}

// Whether a name of the folder still names the open file.
bool stillNamed(int folderFd, const QByteArray& name, int fd)
{
    struct stat named, open;
    return ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && sameInode(named, open);
}

// The owner of a file without write permission for them may lift it for the
// moment of the open, through a descriptor of that very file (its name may
// name another by the next call): the open descriptor keeps writing
// afterwards. The descriptor for writing, or -1 with errno set.
int openLifted(int folderFd, const char* name, const struct stat& old, const QString& path)
{
    int held = -1;
    for (const int access : {O_RDONLY, O_WRONLY}) {
        held = ::openat(folderFd, name, access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (held >= 0 || errno != EACCES)
            break;
    }
    if (held < 0)
        return -1;
    struct stat st;
    const mode_t mode = old.st_mode & 07777;
    if (::fstat(held, &st) != 0 || !sameInode(st, old) || ::fchmod(held, mode | S_IRUSR | S_IWUSR) != 0) {
        closeKeepingErrno(held);
        errno = EACCES;
        return -1;
    }
    tatomicfileStep(TAtomicFile::Step::ModeLifted);
    const int fd = ::openat(folderFd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const int error = errno;
    if (::fchmod(held, mode) != 0)
        qWarning() << "TAtomicFile: cannot set the mode of" << path << "back:" << std::strerror(errno);
    ::close(held);
    errno = error;
    return fd;
}

// Opens a folder's file for writing in place, as the file `old` that was
// there (openLifted where its owner lacks write permission), and locks it
// while the descriptor is open: one write into a file at a time, whichever
// of its names or folders each goes by, or a file would be left with pieces
// of both. -1 with errno set, ESTALE when another file took the name,
// EWOULDBLOCK when another save writes into it.
int openInPlace(int folderFd, const char* name, const struct stat& old, const QString& path)
{
    int fd = ::openat(folderFd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EACCES && old.st_uid == ::geteuid())
        fd = openLifted(folderFd, name, old, path);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !sameInode(opened, old))) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// The mark of a write in place: which file is written (its name and
// identity), and the copy of its old contents, whole (its name, size and
// digest). Names are percent-encoded, one line each.
struct InPlaceMark
{
    QByteArray file;
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray kept;
    off_t size = 0;
    QByteArray digest;

    static constexpr char kFirstLine[] = "unfinished write in place";

    QByteArray text() const
    {
        return QByteArray(kFirstLine) + "\nfile " + file.toPercentEncoding() + "\ndevice " + QByteArray::number(qulonglong(device))
            + "\ninode " + QByteArray::number(qulonglong(inode)) + "\nkept " + kept.toPercentEncoding() + "\nsize "
            + QByteArray::number(qlonglong(size)) + "\nsha1 " + digest + "\nend\n";
    }

    // False for a mark not written to its end (ended before it was flushed).
    bool read(const QByteArray& text)
    {
        const QList<QByteArray> lines = text.split('\n');
        if (lines.size() != 9 || lines[0] != kFirstLine || lines[7] != "end" || !lines[8].isEmpty())
            return false;
        QByteArray values[6];
        const char* keys[6] = {"file ", "device ", "inode ", "kept ", "size ", "sha1 "};
        for (int i = 0; i < 6; ++i) {
            if (!lines[i + 1].startsWith(keys[i]))
                return false;
            values[i] = lines[i + 1].mid(int(std::strlen(keys[i])));
        }
        bool ok[3] = {};
        file = QByteArray::fromPercentEncoding(values[0]);
        device = dev_t(values[1].toULongLong(&ok[0]));
        inode = ino_t(values[2].toULongLong(&ok[1]));
        kept = QByteArray::fromPercentEncoding(values[3]);
        size = off_t(values[4].toLongLong(&ok[2]));
        digest = values[5];
        return ok[0] && ok[1] && ok[2] && size >= 0 && !file.isEmpty() && !kept.isEmpty() && !kept.contains('/')
            && digest.size() == 40;
    }
};

// A hidden file of the folder opened to be looked at: a regular file of one
// link (one this program made and nothing else links to), and not locked by
// a save under way; -1 otherwise.
// -1 with errno set otherwise, EWOULDBLOCK for a lock.
int openIdleHidden(int folderFd, const QByteArray& name)
{
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// Reads at most `limit` bytes of a small file.
QByteArray readSmall(int fd, int limit)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    int got = 0;
    while (got < limit) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(limit - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += int(n);
    }
    bytes.resize(got);
    return bytes;
}

// The extended attributes of a file (ACLs among them, as system.posix_acl_*),
// by name, read through `list` and `get` (a path's or a descriptor's calls).
// A file system without extended attributes has none.
template <typename List, typename Get>
bool readAttributes(List list, Get get, std::vector<std::pair<std::string, std::string>>& attributes)
{
    attributes.clear();
    std::vector<char> names;
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(size_t(size));
        const ssize_t got = size > 0 ? list(names.data(), names.size()) : 0;
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.empty())
            continue;
        std::string value;
        for (;;) {
            const ssize_t size = get(name.c_str(), nullptr, 0);
            if (size < 0) {
                if (errno == ENODATA)
                    break;
                return false;
            }
            value.resize(size_t(size));
            const ssize_t got = size > 0 ? get(name.c_str(), &value[0], value.size()) : 0;
            if (got >= 0) {
                value.resize(size_t(got));
                attributes.emplace_back(name, value);
                break;
            }
            if (errno != ERANGE)
                return false;
        }
    }
    return true;
}

// Gives the new file (its descriptor) what the file it replaces was besides
// its contents: owner and group, extended attributes and ACL (those the new
// file got from its folder and the old one lacks are removed), and mode, set
// last since a change of owner clears the set-id bits. The old file's are
// read through its descriptor `oldFd`, or by its path (never following a
// link) when this user may not open it. False where this user may not set
// one of them, or the system set another value than asked. A file system
// that keeps no modes (FAT) refuses a mode change on this user's own new
// file: every file there has the mode it gives, the old one too, so the new
// one stands for it as it is, and the log says that the mode was not kept.
bool carryFileAttributes(int fd, int oldFd, const QByteArray& oldPath, const struct stat& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid)
        && ::fchown(fd, now.st_uid == old.st_uid ? uid_t(-1) : old.st_uid,
                    now.st_gid == old.st_gid ? gid_t(-1) : old.st_gid)
               != 0)
        return false;
    std::vector<std::pair<std::string, std::string>> kept, got;
    const char* p = oldPath.constData();
    const bool keptRead = oldFd >= 0
        ? readAttributes([oldFd](char* b, size_t n) { return ::flistxattr(oldFd, b, n); },
                         [oldFd](const char* name, void* b, size_t n) { return ::fgetxattr(oldFd, name, b, n); }, kept)
        : readAttributes([p](char* b, size_t n) { return ::llistxattr(p, b, n); },
                         [p](const char* name, void* b, size_t n) { return ::lgetxattr(p, name, b, n); }, kept);
    if (!keptRead
        || !readAttributes([fd](char* b, size_t n) { return ::flistxattr(fd, b, n); },
                           [fd](const char* name, void* b, size_t n) { return ::fgetxattr(fd, name, b, n); }, got))
        return false;
    std::set<std::string> names;
    for (const auto& a : kept) {
        names.insert(a.first);
        if (::fsetxattr(fd, a.first.c_str(), a.second.data(), a.second.size(), 0) != 0)
            return false;
    }
    for (const auto& a : got) {
        const bool own = a.first.rfind("user.", 0) == 0 || a.first.rfind("system.posix_acl_", 0) == 0;
        if (own && !names.count(a.first) && ::fremovexattr(fd, a.first.c_str()) != 0)
            return false;
    }
    bool modeKept = true;
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        const int error = errno;
        if ((error != ENOSYS && error != EPERM && error != EOPNOTSUPP) || now.st_uid != ::geteuid())
            return false;
        modeKept = false;
        qWarning().noquote() << QStringLiteral("TAtomicFile: the mode %1 of %2 is not kept: its file system keeps no "
                                               "file modes (%3)")
                                    .arg(old.st_mode & 07777, 4, 8, QLatin1Char('0'))
                                    .arg(QFile::decodeName(oldPath), QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid
        && (!modeKept || (now.st_mode & 07777) == (old.st_mode & 07777));
}

} // namespace

ImageWriteFailure lastImageWriteFailure()
{
    return t_lastWriteFailure;
}

void clearImageWriteFailure()
{
    t_lastWriteFailure = ImageWriteFailure::None;
}

void noteImageWriteFailure(ImageWriteFailure why)
{
    if (t_lastWriteFailure == ImageWriteFailure::None)
        t_lastWriteFailure = why;
}

ImageWriteFailure imageWriteFailureOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return ImageWriteFailure::NoSpace;
    case EROFS:
    case EACCES:
    case EPERM:
        return ImageWriteFailure::ReadOnlyFolder;
    case ENOENT:
    case ENOTDIR:
        return ImageWriteFailure::MissingFolder;
    default:
        return ImageWriteFailure::None;
    }
}

bool writeFully(int fd, const void* data, size_t size)
{
    constexpr size_t kPiece = size_t(1) << 20;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, std::min(size, kPiece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error has no room left.
            if (n == 0)
                errno = ENOSPC;
            noteImageWriteFailure(imageWriteFailureOf(errno));
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

TAtomicFile::TAtomicFile(const QString& targetPath)
    : m_targetPath(resolvedTarget(targetPath))
{
    // What an earlier save of the file left is put right before this one
    // begins, and before its own temporary file is there to be mistaken.
    recover(m_targetPath);
    const QFileInfo target(m_targetPath);
    const QString dir = target.absolutePath();
    m_folder = QFile::encodeName(dir);
    m_targetName = QFile::encodeName(target.fileName());
    // Every step names its files within the folder, so that a path near the
    // system's length limit stays usable.
    m_folderFd = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot open the folder" << dir << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        return;
    }
    // Hidden, unique and with the target's suffix; created exclusively so that
    // two saves into one folder never share a temporary file. Over an
    // existing file it is the user's alone until it takes that file's mode.
    struct stat old;
    const bool over = ::fstatat(m_folderFd, m_targetName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode);
    const int fd = createHidden(m_folderFd, target, kSaveTag, over ? 0600 : 0666, m_tempName);
    if (fd < 0) {
        const int error = errno;
        m_tempName.clear();
        if (error == EEXIST) {
            qWarning() << "TAtomicFile: no free temporary name in" << dir;
            return;
        }
        qWarning() << "TAtomicFile: cannot create a temporary file in" << dir << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        return;
    }
    m_fd = fd;
    m_tempPath = QFile::decodeName(entryPath(m_tempName));
    tatomicfileStep(Step::Created);
}

TAtomicFile::~TAtomicFile()
{
    if (!m_committed)
        discard();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QByteArray TAtomicFile::entryPath(const QByteArray& name) const
{
    if (m_folder.size() + 1 + name.size() < PATH_MAX)
        return m_folder + '/' + name;
    return "/proc/self/fd/" + QByteArray::number(m_folderFd) + '/' + name;
}

int TAtomicFile::duplicate() const
{
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

FILE* TAtomicFile::openStream() const
{
    const int fd = duplicate();
    FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!stream && fd >= 0)
        closeKeepingErrno(fd);
    return stream;
}

bool TAtomicFile::write(const void* data, size_t size)
{
    if (m_fd < 0)
        return false;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        noteImageWriteFailure(imageWriteFailureOf(errno));
        return false;
    }
    if (!writeFully(m_fd, data, size)) {
        qWarning() << "TAtomicFile: cannot write" << m_tempPath << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

bool TAtomicFile::isOwnEntry(const QByteArray& name, int fd) const
{
    return stillNamed(m_folderFd, name, fd);
}

// A file of the save's own is removed by its name only while the name is
// still that file's: another user of the folder may have put another there.
void TAtomicFile::removeOwnEntry(const QByteArray& name, int fd) const
{
    if (isOwnEntry(name, fd))
        ::unlinkat(m_folderFd, name.constData(), 0);
}

void TAtomicFile::discard()
{
    if (!m_tempName.isEmpty()) {
        // A temporary file given up is a save that failed: when its writer
        // gave no reason, the file system may show one.
        noteImageWriteFailure(tatomicfileProbedFailure(m_folder));
        removeOwnEntry(m_tempName, m_fd);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_tempName.clear();
    m_tempPath.clear();
}

bool TAtomicFile::commit()
{
    if (m_fd < 0 || m_committed)
        return false;
    tatomicfileStep(Step::Committing);
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot flush" << m_tempPath << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        discard();
        return false;
    }
    if (!commitOver()) {
        discard();
        return false;
    }
    m_committed = true;
    ::close(m_fd);
    m_fd = -1;
    m_tempName.clear();
    m_tempPath.clear();
    return true;
}

bool TAtomicFile::commitOver()
{
    // A plain file saved over keeps what it is; a link being replaced lends
    // nothing (what it has is that of whatever it points to).
    struct stat old;
    const bool over = ::fstatat(m_folderFd, m_targetName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode);
    if (over && old.st_nlink > 1)
        return writeInPlace();
    if (over) {
        // Its attributes are read through a descriptor of that very file,
        // where this user may open it.
        struct stat opened;
        int target = ::openat(m_folderFd, m_targetName.constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (target >= 0 && (::fstat(target, &opened) != 0 || !sameInode(opened, old))) {
            ::close(target);
            target = -1;
        }
        const bool carried = carryFileAttributes(m_fd, target, entryPath(m_targetName), old);
        if (target >= 0)
            ::close(target);
        if (!carried)
            return writeInPlace();
    }
    tatomicfileStep(Step::Replacing);
    // The temporary name must still be this file's: what another user put in
    // its place would take the target's.
    if (!isOwnEntry(m_tempName, m_fd)) {
        qWarning() << "TAtomicFile: the temporary file" << m_tempPath << "was replaced by another; the save over"
                   << m_targetPath << "is given up";
        noteImageWriteFailure(ImageWriteFailure::NotReplaced);
        return false;
    }
    if (::renameat(m_folderFd, m_tempName.constData(), m_folderFd, m_targetName.constData()) != 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot replace" << m_targetPath << ":" << std::strerror(error);
        // The folder took the temporary file: what is left is the old file's place.
        const ImageWriteFailure why = imageWriteFailureOf(error);
        noteImageWriteFailure(why == ImageWriteFailure::NoSpace ? why : ImageWriteFailure::NotReplaced);
        return false;
    }
    return true;
}

bool TAtomicFile::writeInPlace()
{
    const int tempFd = m_fd;
    const char* name = m_targetName.constData();
    struct stat old;
    if (::fstatat(m_folderFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) {
        noteImageWriteFailure(ImageWriteFailure::NotReplaced);
        return false;
    }
    tatomicfileStep(Step::OpeningInPlace);
    const int fd = openInPlace(m_folderFd, name, old, m_targetPath);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot write into" << m_targetPath << ":" << std::strerror(error);
        noteImageWriteFailure(error == EACCES || error == EPERM ? ImageWriteFailure::AttributesNotKept
                              : error == EWOULDBLOCK            ? ImageWriteFailure::InUse
                                                                : ImageWriteFailure::NotReplaced);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    struct stat made;
    if (::fstat(tempFd, &made) != 0) {
        ::close(fd);
        return false;
    }

    // The old contents, whole on the disk beside the file, before its first
    // byte changes; the owner's to read. Then the mark that names them, so
    // that the next reader of the file finds them after a crash: flushed
    // too, and written only once the copy is, so a mark that reads to its
    // end always names a whole copy.
    QByteArray keptName;
    const int kept = createHidden(m_folderFd, QFileInfo(m_targetPath), kKeptTag, 0600, keptName);
    int mark = -1;
    QByteArray markName;
    bool ok = kept >= 0;
    if (ok) {
        if (::fchown(kept, old.st_uid, old.st_gid) == 0)
            ::fchmod(kept, old.st_mode & 0777);
        ok = replaceContents(fd, kept, opened.st_size, Step::Keeping) && syncFolder(m_folderFd);
        tatomicfileStep(Step::Kept);
    }
    // Room for the new contents first, where the file system can say: a
    // full disk then leaves the file untouched.
    if (ok && made.st_size > opened.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0)
        ok = errno != ENOSPC && errno != EDQUOT;
    if (ok) {
        InPlaceMark m;
        m.file = m_targetName;
        m.device = opened.st_dev;
        m.inode = opened.st_ino;
        m.kept = keptName;
        m.size = opened.st_size;
        m.digest = digestOf(kept, opened.st_size);
        markName = hiddenName(QFileInfo(m_targetPath), kMarkTag, QString(), nameMaxOf(m_folderFd));
        mark = ::openat(m_folderFd, markName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        const QByteArray text = m.text();
        ok = mark >= 0 && !m.digest.isEmpty() && ::flock(mark, LOCK_EX | LOCK_NB) == 0
            && writeFully(mark, text.constData(), size_t(text.size()));
        if (ok && ::fchown(mark, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            ok = false;
        ok = ok && ::fsync(mark) == 0 && syncFolder(m_folderFd);
        // Both names must still lead to this save's files: a reader that
        // came between their creation and their locks took them for leftovers.
        ok = ok && stillNamed(m_folderFd, keptName, kept) && stillNamed(m_folderFd, markName, mark);
        tatomicfileStep(Step::Marked);
    }
    if (!ok) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot keep a copy of" << m_targetPath << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        if (mark >= 0) {
            removeOwnEntry(markName, mark);
            ::close(mark);
        }
        if (kept >= 0) {
            removeOwnEntry(keptName, kept);
            ::close(kept);
        }
        ::close(fd);
        return false;
    }
    tatomicfileStep(Step::WritingInPlace);
    qInfo() << "TAtomicFile: writing into" << m_targetPath << "in place; its old contents are kept in"
            << QFile::decodeName(entryPath(keptName)) << "until it is complete";
    if (replaceContents(tempFd, fd, made.st_size, Step::Piece)) {
        tatomicfileStep(Step::Written);
        // Complete on the disk: the mark goes first, and for good, before
        // the copy it names.
        removeOwnEntry(markName, mark);
        syncFolder(m_folderFd);
        tatomicfileStep(Step::Unmarked);
        ::close(mark);
        removeOwnEntry(keptName, kept);
        ::close(kept);
        ::close(fd);
        removeOwnEntry(m_tempName, tempFd);
        return true;
    }
    const int error = errno;
    qWarning() << "TAtomicFile: cannot write into" << m_targetPath << ":" << std::strerror(error);
    noteImageWriteFailure(imageWriteFailureOf(error) == ImageWriteFailure::NoSpace ? ImageWriteFailure::NoSpace
                                                                                   : ImageWriteFailure::NotReplaced);
    // The old contents go back: they need no more room than they had.
    const bool restored = replaceContents(kept, fd, opened.st_size);
    ::close(fd);
    if (restored) {
        removeOwnEntry(markName, mark);
        ::close(mark);
        removeOwnEntry(keptName, kept);
        ::close(kept);
        return false;
    }
    // The mark stays, and with it the copy: the next reader of the file or
    // save over it puts the old contents back.
    qWarning() << "TAtomicFile:" << m_targetPath << "is left half written; its old contents are in"
               << QFile::decodeName(entryPath(keptName)) << ", which its next open puts back:" << std::strerror(errno);
    ::close(mark);
    ::close(kept);
    return false;
}

namespace {

// The names in a folder, "." and ".." left out.
std::vector<QByteArray> folderEntries(int folderFd)
{
    std::vector<QByteArray> entries;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return entries;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return entries;
}

// Whether a user may write a file by its owner or group: root, its owner, or
// a member of its group when that group may write it. The hidden files of a
// save are made by such a user; anyone may put files that look like them
// into a folder others may write in (a sticky /tmp too).
bool mayWrite(uid_t uid, const struct stat& file)
{
    if (uid == 0 || uid == file.st_uid)
        return true;
    if ((file.st_mode & S_IWGRP) == 0)
        return false;
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    return std::find(groups.begin(), groups.begin() + count, file.st_gid) != groups.begin() + count;
}

} // namespace

bool TAtomicFile::recover(const QString& path)
{
    const QString resolved = resolvedTarget(path);
    const QFileInfo target(resolved);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray name = QFile::encodeName(target.fileName());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    const long nameMax = nameMaxOf(folderFd);
    const auto inFolder = [&](const QByteArray& entry) { return QFile::decodeName(folder + '/' + entry); };
    const std::vector<QByteArray> entries = folderEntries(folderFd);

    // A write in place goes into the file under whichever of its names it
    // was saved by: the marks beside the file's other names in this folder
    // name it too, by its identity.
    struct stat file;
    const bool isFile = ::fstatat(folderFd, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
    const QByteArray ownMark = hiddenName(target, kMarkTag, QString(), nameMax);
    std::vector<QByteArray> marks{ownMark};
    if (isFile && file.st_nlink > 1) {
        for (const QByteArray& entry : entries) {
            if (entry != ownMark && entry.startsWith('.') && entry.contains(kMarkTag))
                marks.push_back(entry);
        }
    }

    // An unfinished write in place: a mark not locked by a save still under way.
    bool unfinished = false;
    std::set<QByteArray> keptInUse;
    for (const QByteArray& markName : marks) {
        const bool own = markName == ownMark;
        struct stat markStat;
        if (::fstatat(folderFd, markName.constData(), &markStat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const int mark = openIdleHidden(folderFd, markName);
        if (mark < 0 && !own)
            continue;
        if (mark < 0) {
            // A save writes into the file now; or the mark cannot be read here.
            if (errno != EWOULDBLOCK)
                qWarning() << "TAtomicFile: cannot look at" << inFolder(markName) << ", the mark of a save into"
                           << resolved << ":" << std::strerror(errno);
            ::close(folderFd);
            return errno == EWOULDBLOCK;
        }
        InPlaceMark m;
        const bool readable = ::fstat(mark, &markStat) == 0 && m.read(readSmall(mark, 4096));
        const bool names = readable && isFile && m.device == file.st_dev && m.inode == file.st_ino;
        if (readable)
            keptInUse.insert(m.kept);
        if (!own && !names) {
            ::close(mark);
            continue;
        }
        if (isFile && !mayWrite(markStat.st_uid, file)) {
            // Not made by a save: nothing is put back from it, nor removed.
            qWarning() << "TAtomicFile:" << inFolder(markName) << "looks like the mark of a save into" << resolved
                       << "but was made by a user who may not write it: nothing is put back from it";
        } else if (!readable) {
            // Ended before the mark was flushed whole: the file was not touched yet.
            qInfo() << "TAtomicFile: removing" << inFolder(markName)
                    << ", the mark of a save that ended before writing into" << resolved;
            if (stillNamed(folderFd, markName, mark))
                ::unlinkat(folderFd, markName.constData(), 0);
        } else if (!names && m.file != name) {
            // Another file's, whose name was cut to the same mark.
            qInfo() << "TAtomicFile:" << inFolder(markName) << "marks a write into" << inFolder(m.file) << ", not"
                    << resolved;
        } else {
            unfinished = true;
            int fd = -1;
            const int kept = ::openat(folderFd, m.kept.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat keptStat;
            const bool keptWhole = kept >= 0 && ::fstat(kept, &keptStat) == 0 && S_ISREG(keptStat.st_mode)
                && keptStat.st_size == m.size && digestOf(kept, m.size) == m.digest;
            if (!keptWhole) {
                qWarning() << "TAtomicFile:" << resolved << "may be half written by a save that did not finish, and"
                           << inFolder(m.kept) << ", the copy of its old contents, is not whole: both are left as they are";
            } else if (!names) {
                qWarning() << "TAtomicFile:" << resolved << "is no longer the file that a save which did not finish was"
                           << "writing into; the old contents of that file stay in" << inFolder(m.kept);
            } else if (!mayWrite(keptStat.st_uid, file)) {
                qWarning() << "TAtomicFile:" << inFolder(m.kept) << ", named as the old contents of" << resolved
                           << ", was made by a user who may not write it: nothing is put back from it";
            } else if ((fd = openInPlace(folderFd, name.constData(), file, resolved)) < 0
                       || !replaceContents(kept, fd, m.size)) {
                qWarning() << "TAtomicFile:" << resolved << "is left half written by a save that did not finish; its old"
                           << "contents cannot be put back from" << inFolder(m.kept) << ":" << std::strerror(errno);
            } else {
                if (stillNamed(folderFd, markName, mark))
                    ::unlinkat(folderFd, markName.constData(), 0);
                if (stillNamed(folderFd, m.kept, kept))
                    ::unlinkat(folderFd, m.kept.constData(), 0);
                ::fsync(folderFd);
                qWarning() << "TAtomicFile:" << resolved << "was left half written by a save that did not finish; its old"
                           << "contents are back from" << inFolder(m.kept);
                unfinished = false;
                keptInUse.erase(m.kept);
            }
            if (fd >= 0)
                ::close(fd);
            if (kept >= 0)
                ::close(kept);
        }
        ::close(mark);
    }

    // The hidden files of the file's saves that ended without removing them:
    // no save locks them any more. Nothing else is removed.
    for (const QByteArray& entry : entries) {
        const QString decoded = QFile::decodeName(entry);
        if (keptInUse.count(entry)
            || (!isHiddenNameOf(decoded, target, kSaveTag, nameMax) && !isHiddenNameOf(decoded, target, kKeptTag, nameMax)))
            continue;
        const int fd = openIdleHidden(folderFd, entry);
        if (fd < 0)
            continue;
        if (stillNamed(folderFd, entry, fd) && ::unlinkat(folderFd, entry.constData(), 0) == 0)
            qInfo() << "TAtomicFile: removed" << inFolder(entry) << ", left by a save of" << resolved << "that did not finish";
        ::close(fd);
    }
    ::close(folderFd);
    return !unfinished;
}

void TAtomicFile::setStepHook(std::function<void(Step)> hook)
{
    tatomicfileStepHook() = std::move(hook);
}

bool TAtomicFile::sameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (ca.isEmpty() || cb.isEmpty())
        return false;
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    return ca == cb;
#endif
}

TAtomicFile::Replacing TAtomicFile::replacing(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat st;
    if (local.isEmpty() || ::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Replacing::NoFile;
    if (::faccessat(AT_FDCWD, local.constData(), W_OK, AT_EACCESS) == 0)
        return (st.st_mode & 0222) != 0 ? Replacing::Writable : Replacing::ReadOnly;
    // Any other refusal (a read-only file system) is the write's to report.
    if (errno != EACCES)
        return Replacing::Writable;
    return st.st_uid == ::geteuid() ? Replacing::ReadOnly : Replacing::OthersFile;
}
