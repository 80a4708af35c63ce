#include "imageio/tatomicfile.h"
#include "imageio/imagewritefailure.h"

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
#include <fcntl.h>
#include <set>
#include <string>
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

// A hidden name in the target's folder: "." + the target's base name + tag +
// a random part, with the target's suffix, cut to the folder's name limit.
// The base name gives way first (a character at a time, so the encoded name
// stays whole), then the suffix.
QByteArray hiddenName(const QFileInfo& target, const char* tag, long nameMax)
{
    QString base = target.completeBaseName();
    QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    const QString unique = QLatin1String(tag) + QString::number(QRandomGenerator::global()->generate(), 36);
    for (;;) {
        const QByteArray name = QFile::encodeName(QLatin1Char('.') + base + unique + suffix);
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

// Creates a new file under a hidden name made by hiddenName; its descriptor,
// or -1 with errno set.
int createHidden(int folderFd, const QFileInfo& target, const char* tag, mode_t mode, QByteArray& name)
{
    long nameMax = ::fpathconf(folderFd, _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = hiddenName(target, tag, nameMax);
        const int fd = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies `size` bytes from the start of one file over the start of another.
bool copyContents(int from, int to, off_t size)
{
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size - in), 0);
        if (n > 0)
            continue;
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
    }
    return true;
}

// A file's contents made exactly those of another: copied, cut to length and
// flushed to the disk.
bool replaceContents(int from, int to, off_t size)
{
    return copyContents(from, to, size) && ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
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
// last since a change of owner clears the set-id bits. False where this user
// may not set one of them, or the system set another value than asked.
bool carryFileAttributes(int fd, const QByteArray& oldPath, const struct stat& old)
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
    if (!readAttributes([p](char* b, size_t n) { return ::llistxattr(p, b, n); },
                        [p](const char* name, void* b, size_t n) { return ::lgetxattr(p, name, b, n); }, kept)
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
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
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
    const int fd = createHidden(m_folderFd, target, "-save", over ? 0600 : 0666, m_tempName);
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
    ::close(fd);
    m_tempPath = QFile::decodeName(entryPath(m_tempName));
}

TAtomicFile::~TAtomicFile()
{
    if (!m_committed)
        discard();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QByteArray TAtomicFile::entryPath(const QByteArray& name) const
{
    if (m_folder.size() + 1 + name.size() < PATH_MAX)
        return m_folder + '/' + name;
    return "/proc/self/fd/" + QByteArray::number(m_folderFd) + '/' + name;
}

QByteArray TAtomicFile::tempPathLocal() const
{
    return QFile::encodeName(m_tempPath);
}

bool TAtomicFile::write(const void* data, size_t size)
{
    if (m_tempName.isEmpty())
        return false;
    const int fd = ::openat(m_folderFd, m_tempName.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        noteImageWriteFailure(imageWriteFailureOf(errno));
        return false;
    }
    if (!writeFully(fd, data, size)) {
        qWarning() << "TAtomicFile: cannot write" << m_tempPath << ":" << std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        noteImageWriteFailure(imageWriteFailureOf(errno));
        return false;
    }
    return true;
}

void TAtomicFile::discard()
{
    if (m_tempName.isEmpty())
        return;
    // A temporary file given up is a save that failed: when its writer gave
    // no reason, the file system may show one.
    noteImageWriteFailure(tatomicfileProbedFailure(m_folder));
    ::unlinkat(m_folderFd, m_tempName.constData(), 0);
    m_tempName.clear();
    m_tempPath.clear();
}

bool TAtomicFile::commit()
{
    if (m_tempName.isEmpty() || m_committed)
        return false;
    const int fd = ::openat(m_folderFd, m_tempName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot flush" << m_tempPath << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        if (fd >= 0)
            ::close(fd);
        discard();
        return false;
    }
    const bool ok = commitOver(fd);
    ::close(fd);
    if (!ok) {
        discard();
        return false;
    }
    m_committed = true;
    m_tempName.clear();
    m_tempPath.clear();
    return true;
}

bool TAtomicFile::commitOver(int tempFd)
{
    // A plain file saved over keeps what it is; a link being replaced lends
    // nothing (what it has is that of whatever it points to).
    struct stat old;
    const bool over = ::fstatat(m_folderFd, m_targetName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode);
    if (over && (old.st_nlink > 1 || !carryFileAttributes(tempFd, entryPath(m_targetName), old)))
        return writeInPlace(tempFd);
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

bool TAtomicFile::writeInPlace(int tempFd)
{
    const char* name = m_targetName.constData();
    struct stat old;
    if (::fstatat(m_folderFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
        noteImageWriteFailure(ImageWriteFailure::NotReplaced);
        return false;
    }
    // The owner of a file without write permission for them may lift it for
    // the moment of the open: the open descriptor keeps writing afterwards.
    int fd = ::openat(m_folderFd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES && old.st_uid == ::geteuid()) {
        const mode_t mode = old.st_mode & 07777;
        if (::fchmodat(m_folderFd, name, mode | S_IRUSR | S_IWUSR, 0) == 0) {
            fd = ::openat(m_folderFd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            const int error = errno;
            if (::fchmodat(m_folderFd, name, mode, 0) != 0)
                qWarning() << "TAtomicFile: cannot set the mode of" << m_targetPath << "back:" << std::strerror(errno);
            errno = error;
        }
    }
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
        const int error = fd < 0 ? errno : 0;
        qWarning() << "TAtomicFile: cannot write into" << m_targetPath << ":" << std::strerror(error);
        noteImageWriteFailure(error == EACCES || error == EPERM ? ImageWriteFailure::AttributesNotKept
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
    // byte changes; the owner's to read.
    QByteArray keptName;
    const int kept = createHidden(m_folderFd, QFileInfo(m_targetPath), "-original", 0600, keptName);
    bool ok = kept >= 0;
    if (ok) {
        if (::fchown(kept, old.st_uid, old.st_gid) == 0)
            ::fchmod(kept, old.st_mode & 0777);
        ok = replaceContents(fd, kept, opened.st_size);
        const int folder = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ok = ok && ::fsync(folder) == 0;
            closeKeepingErrno(folder);
        }
    }
    // Room for the new contents first, where the file system can say: a
    // full disk then leaves the file untouched.
    if (ok && made.st_size > opened.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0)
        ok = errno != ENOSPC && errno != EDQUOT;
    if (!ok) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot keep a copy of" << m_targetPath << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        if (kept >= 0) {
            ::close(kept);
            ::unlinkat(m_folderFd, keptName.constData(), 0);
        }
        ::close(fd);
        return false;
    }
    if (replaceContents(tempFd, fd, made.st_size)) {
        ::close(kept);
        ::close(fd);
        ::unlinkat(m_folderFd, keptName.constData(), 0);
        ::unlinkat(m_folderFd, m_tempName.constData(), 0);
        return true;
    }
    const int error = errno;
    qWarning() << "TAtomicFile: cannot write into" << m_targetPath << ":" << std::strerror(error);
    noteImageWriteFailure(imageWriteFailureOf(error) == ImageWriteFailure::NoSpace ? ImageWriteFailure::NoSpace
                                                                                   : ImageWriteFailure::NotReplaced);
    // The old contents go back: they need no more room than they had.
    const bool restored = replaceContents(kept, fd, opened.st_size);
    ::close(kept);
    ::close(fd);
    if (restored) {
        ::unlinkat(m_folderFd, keptName.constData(), 0);
        return false;
    }
    // Both stay for the user: the old contents and the new.
    qWarning() << "TAtomicFile:" << m_targetPath << "is left half written; its old contents are in"
               << QFile::decodeName(entryPath(keptName)) << "and its new ones in" << m_tempPath << ":"
               << std::strerror(errno);
    m_tempName.clear();
    m_tempPath.clear();
    return false;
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
