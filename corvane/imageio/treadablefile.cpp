#include "imageio/treadablefile.h"
#include "imageio/tatomicfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <exiv2/basicio.hpp>
#include <exiv2/error.hpp>
#include <exiv2/image.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads `size` bytes at `offset` without moving the descriptor's position;
// the count read, short at the end of the file or on an error.
std::size_t treadablefileRead(int fd, void* out, std::size_t size, std::uint64_t offset)
{
    char* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

std::uint64_t treadablefileSize(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? std::uint64_t(status.st_size) : 0;
}

// OpenImageIO's own file stream over a duplicate of the descriptor: its JPEG
// reader takes no stream of another kind. The duplicate shares the
// descriptor's position, so the stream starts from the first byte.
class TreadablefileStream : public OIIO::Filesystem::IOFile
{
public:
    explicit TreadablefileStream(std::FILE* file) : IOFile(file, Read), m_own(file) {}
    ~TreadablefileStream() override
    {
        if (m_own)
            std::fclose(m_own);
    }

private:
    std::FILE* m_own;
};

std::FILE* treadablefileDuplicate(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    std::FILE* file = ::fdopen(copy, "rb");
    if (!file) {
        ::close(copy);
        return nullptr;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// OpenImageIO's stream over bytes in memory, owning them.
class TreadablefileBytes : public OIIO::Filesystem::IOMemReader
{
public:
    explicit TreadablefileBytes(std::vector<std::uint8_t>&& bytes)
        : IOMemReader(bytes.data(), bytes.size()), m_bytes(std::move(bytes))
    {
    }

private:
    std::vector<std::uint8_t> m_bytes; // moved: the data stays where the reader points
};

// Exiv2's access to an open descriptor, read through a buffer (the JPEG
// parser reads byte by byte between segments) at offsets of its own. Mapped
// as Exiv2 maps a file it opens by name, for the TIFF-based parsers.
class TreadablefileMetadataIo : public Exiv2::BasicIo
{
public:
    TreadablefileMetadataIo(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~TreadablefileMetadataIo() override { munmap(); }

    int open() override
    {
        m_at = 0;
        m_eof = false;
        m_buffered.clear();
        return 0;
    }
    int close() override { return munmap(); }
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    Exiv2::DataBuf read(long count) override
    {
        if (count < 0 || std::uint64_t(count) > treadablefileSize(m_fd))
            throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
        Exiv2::DataBuf buf(count);
        buf.size_ = read(buf.pData_, count);
        return buf;
    }
    long read(Exiv2::byte* out, long count) override
    {
        if (count <= 0)
            return 0;
        std::size_t done = 0;
        const std::size_t wanted = std::size_t(count);
        if (wanted < kBuffer) {
            if (!buffered(wanted))
                fill();
            done = std::min<std::size_t>(wanted, m_bufferedAt + m_buffered.size() - m_at);
            std::memcpy(out, m_buffered.data() + (m_at - m_bufferedAt), done);
        } else {
            done = treadablefileRead(m_fd, out, wanted, m_at);
        }
        m_at += done;
        m_eof = done < wanted;
        return long(done);
    }
    int getb() override
    {
        Exiv2::byte b = 0;
        return read(&b, 1) == 1 ? int(b) : EOF;
    }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }
    int seek(long offset, Position pos) override
    {
        const std::int64_t base = pos == beg ? 0 : pos == cur ? std::int64_t(m_at) : std::int64_t(size());
        const std::int64_t to = base + offset;
        if (to < 0 || std::uint64_t(to) > size())
            return 1;
        m_at = std::uint64_t(to);
        m_eof = false;
        return 0;
    }
    Exiv2::byte* mmap(bool writeable) override
    {
        if (writeable)
            throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "mmap for writing");
        munmap();
        const std::uint64_t bytes = size();
        if (bytes == 0)
            return nullptr;
        void* p = ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (p == MAP_FAILED)
            throw Exiv2::Error(Exiv2::kerCallFailed, m_path, std::strerror(errno), "mmap");
        m_mapped = static_cast<Exiv2::byte*>(p);
        m_mappedSize = std::size_t(bytes);
        return m_mapped;
    }
    int munmap() override
    {
        if (m_mapped)
            ::munmap(m_mapped, m_mappedSize);
        m_mapped = nullptr;
        return 0;
    }
    long tell() const override { return long(m_at); }
    size_t size() const override { return std::size_t(treadablefileSize(m_fd)); }
    bool isopen() const override { return true; }
    int error() const override { return 0; }
    bool eof() const override { return m_eof; }
    std::string path() const override { return m_path; }

private:
    static constexpr std::size_t kBuffer = 64 * 1024;

    bool buffered(std::size_t count) const
    {
        return m_at >= m_bufferedAt && m_at + count <= m_bufferedAt + m_buffered.size();
    }
    void fill()
    {
        m_buffered.resize(kBuffer);
        m_buffered.resize(treadablefileRead(m_fd, m_buffered.data(), kBuffer, m_at));
        m_bufferedAt = m_at;
    }

    int m_fd;
    std::string m_path;
    std::uint64_t m_at = 0;
    bool m_eof = false;
    std::vector<Exiv2::byte> m_buffered;
    std::uint64_t m_bufferedAt = 0;
    Exiv2::byte* m_mapped = nullptr;
    std::size_t m_mappedSize = 0;
};

// The descriptor's name under /proc, where /proc is mounted: the name must
// lead to the very file the descriptor holds.
std::string treadablefileProcName(int fd, const struct stat& opened)
{
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat named;
    if (::stat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return std::string();
    return name;
}

} // namespace

TReadableFile::TReadableFile(const QString& path) : m_path(path)
{
    // A save of the file that did not finish is put right first: its old
    // contents back where it was written in place, its leftovers removed.
    const QString real = QFileInfo(path).canonicalFilePath();
    TAtomicFile::recover(real.isEmpty() ? path : real);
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
    m_openedName = treadablefileProcName(fd, status);
}

TReadableFile::~TReadableFile()
{
    m_streams.clear();
    if (m_fd >= 0)
        ::close(m_fd);
}

OIIO::Filesystem::IOProxy* TReadableFile::newStream() const
{
    std::FILE* file = m_fd >= 0 ? treadablefileDuplicate(m_fd) : nullptr;
    if (!file)
        return nullptr;
    m_streams.push_back(std::make_unique<TreadablefileStream>(file));
    return m_streams.back().get();
}

OIIO::Filesystem::IOProxy* TReadableFile::newStream(std::vector<std::uint8_t> bytes) const
{
    m_streams.push_back(std::make_unique<TreadablefileBytes>(std::move(bytes)));
    return m_streams.back().get();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::unique_ptr<Exiv2::Image> TReadableFile::metadata() const
{
    Exiv2::BasicIo::AutoPtr io(new TreadablefileMetadataIo(m_fd, QFile::encodeName(m_path).toStdString()));
    return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(io).release());
}
#pragma GCC diagnostic pop

QByteArray TReadableFile::readAll() const
{
    if (m_fd < 0)
        return QByteArray();
    const std::uint64_t size = treadablefileSize(m_fd);
    if (size > std::uint64_t(std::numeric_limits<int>::max()))
        return QByteArray();
    QByteArray bytes(int(size), Qt::Uninitialized);
    bytes.resize(int(treadablefileRead(m_fd, bytes.data(), std::size_t(size), 0)));
    return bytes;
}
