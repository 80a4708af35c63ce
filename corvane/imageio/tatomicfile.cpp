#include "imageio/tatomicfile.h"
#include "imageio/imagewritefailure.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

bool syncFile(const QByteArray& localPath)
{
    const int fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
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
    const QString suffix = target.suffix();
    const QString dir = target.absolutePath();
    // Hidden, unique and with the target's suffix; created exclusively so that
    // two saves into one folder never share a temporary file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = dir + QLatin1String("/.") + target.completeBaseName()
            + QLatin1String("-save") + QString::number(QRandomGenerator::global()->generate(), 36)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        const QByteArray local = QFile::encodeName(candidate);
        const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_tempPath = candidate;
            return;
        }
        if (errno != EEXIST) {
            const int error = errno;
            qWarning() << "TAtomicFile: cannot create a temporary file in" << dir << ":"
                       << std::strerror(error);
            noteImageWriteFailure(imageWriteFailureOf(error));
            return;
        }
    }
    qWarning() << "TAtomicFile: no free temporary name in" << dir;
}

TAtomicFile::~TAtomicFile()
{
    if (!m_committed)
        discard();
}

QByteArray TAtomicFile::tempPathLocal() const
{
    return QFile::encodeName(m_tempPath);
}

bool TAtomicFile::write(const void* data, size_t size)
{
    if (m_tempPath.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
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
    if (m_tempPath.isEmpty())
        return;
    // A temporary file given up is a save that failed: when its writer gave
    // no reason, the file system may show one.
    noteImageWriteFailure(tatomicfileProbedFailure(QFile::encodeName(QFileInfo(m_tempPath).absolutePath())));
    ::unlink(QFile::encodeName(m_tempPath).constData());
    m_tempPath.clear();
}

bool TAtomicFile::commit()
{
    if (m_tempPath.isEmpty() || m_committed)
        return false;
    const QByteArray temp = QFile::encodeName(m_tempPath);
    const QByteArray target = QFile::encodeName(m_targetPath);
    if (!syncFile(temp)) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot flush" << m_tempPath << ":" << std::strerror(error);
        noteImageWriteFailure(imageWriteFailureOf(error));
        discard();
        return false;
    }
    // A plain file keeps its permissions; a link being replaced lends none (they
    // would be those of whatever it points to).
    const QFileInfo existing(m_targetPath);
    if (existing.exists() && !existing.isSymLink())
        QFile::setPermissions(m_tempPath, QFile::permissions(m_targetPath));
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        qWarning() << "TAtomicFile: cannot replace" << m_targetPath << ":" << std::strerror(error);
        // The folder took the temporary file: what is left is the old file's place.
        const ImageWriteFailure why = imageWriteFailureOf(error);
        noteImageWriteFailure(why == ImageWriteFailure::NoSpace ? why : ImageWriteFailure::NotReplaced);
        discard();
        return false;
    }
    m_committed = true;
    m_tempPath.clear();
    return true;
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
