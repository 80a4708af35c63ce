#include "imageio/treadablefile.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TReadableFile::TReadableFile(const QString& path) : m_path(path)
{
    const QByteArray local = QFile::encodeName(path);
    // A pipe or a device by its name is refused without opening it (opening a
    // device may act on it); the descriptor's own check below is the one that
    // counts.
    struct stat status;
    if (::stat(local.constData(), &status) != 0) {
        m_failure = ImageReadFailure::Unreadable;
        m_message = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        m_failure = ImageReadFailure::NotAFile;
        m_message = QStringLiteral("not a regular file");
        return;
    }
    // Without waiting: a pipe put in the file's place opens at once here
    // instead of waiting for a writer, and is then refused.
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_failure = ImageReadFailure::Unreadable;
        m_message = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        m_failure = ImageReadFailure::NotAFile;
        m_message = QStringLiteral("not a regular file");
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_size = qint64(status.st_size);
    m_openedName = "/proc/self/fd/" + std::to_string(fd);
}

TReadableFile::~TReadableFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
