/*
 * Opens TIFF files through libtiff and checks the places and sizes a directory declares for its
 * strips or tiles against the real file size. The descriptor-based open hands libtiff a small heap
 * object as client data; the callbacks for reading, seeking, sizing and mapping work on it, and
 * the close callback frees it. The page checks build on one another: bounds first, then whether
 * the stored bytes can be read raw, then the same for the directories that follow, which moves the
 * handle's current directory.
 */
#include "imageio/tiffextent.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the first message alone, since later ones tend to follow from it: a non-empty string is
// left as it is, so the caller should pass an empty one. A null `user` drops the message.
int tiffextentCollectMessage(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* out = static_cast<std::string*>(user);
    if (out && out->empty()) {
        // vsnprintf cuts a longer message to 511 characters and still terminates it.
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *out = std::string(module ? module : "libtiff") + ": " + text;
    }
    // Nonzero tells libtiff the message is dealt with, so it does not go on to the global
    // handlers.
    return 1;
}

int tiffextentDropMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// A handle on a descriptor: where it reads next, by itself, so that handles
// on one descriptor never move each other's place.
struct TiffextentDescriptor {
    int fd;
    toff_t at = 0;
    std::string* warnings = nullptr;
    bool opened = false; // the open's own warnings (unknown tags) are no complaint about the data
};

TiffextentDescriptor* tiffextentDescriptorOf(thandle_t h)
{
    return static_cast<TiffextentDescriptor*>(h);
}

// Loops because pread may return less than asked. With 40 bytes left, a request for 100 returns 40
// and the next one -1: end of file and a read error look alike once nothing was read.
tmsize_t tiffextentRead(thandle_t h, void* buf, tmsize_t size)
{
    TiffextentDescriptor* d = tiffextentDescriptorOf(h);
    char* p = static_cast<char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(d->fd, p + done, size_t(size - done), off_t(d->at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        d->at += toff_t(n);
    }
    return done > 0 || size == 0 ? done : -1;
}

tmsize_t tiffextentNoWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

// A failed fstat counts as size 0, which makes tiffextentMap decline and the bounds check refuse
// any piece that declares data.
toff_t tiffextentSize(thandle_t h)
{
    struct stat st;
    return ::fstat(tiffextentDescriptorOf(h)->fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

toff_t tiffextentSeek(thandle_t h, toff_t offset, int whence)
{
    TiffextentDescriptor* d = tiffextentDescriptorOf(h);
    const toff_t base = whence == SEEK_CUR ? d->at : whence == SEEK_END ? tiffextentSize(h) : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back: 100 plus
    // (2^64 - 10) gives 90.
    d->at = base + offset;
    return d->at;
}

int tiffextentClose(thandle_t h)
{
    // Frees the state only; the descriptor stays the caller's to close.
    delete tiffextentDescriptorOf(h);
    return 0;
}

// Mapped like a file libtiff opens by name: uncompressed strips are then
// read without a copy.
int tiffextentMap(thandle_t h, void** base, toff_t* size)
{
    const toff_t bytes = tiffextentSize(h);
    // mmap refuses a length of 0. Returning 0 here is no error: libtiff then goes through the read
    // callback.
    if (bytes == 0 || bytes > toff_t(std::numeric_limits<size_t>::max()))
        return 0;
    void* p = ::mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE, tiffextentDescriptorOf(h)->fd, 0);
    if (p == MAP_FAILED)
        return 0;
    *base = p;
    *size = bytes;
    return 1;
}

void tiffextentUnmap(thandle_t, void* base, toff_t size)
{
    ::munmap(base, size_t(size));
}

int tiffextentCollectWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* d = static_cast<TiffextentDescriptor*>(user);
    if (d->opened && d->warnings)
        tiffextentCollectMessage(nullptr, d->warnings, module, fmt, ap);
    return 1;
}

} // namespace

// `errors` and `warnings` are kept as plain pointers, so both strings must outlive the returned
// handle, as must the open descriptor.
TIFF* TiffExtent::openForReading(int fd, const std::string& name, std::string* errors, std::string* warnings)
{
    auto* d = new TiffextentDescriptor{fd};
    d->warnings = warnings;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffextentCollectMessage, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffextentCollectWarning, d);
    TIFF* tif = TIFFClientOpenExt(name.c_str(), "r", d, tiffextentRead, tiffextentNoWrite, tiffextentSeek,
                                  tiffextentClose, tiffextentSize, tiffextentMap, tiffextentUnmap, opts);
    // The options can go at once, as the handle has its own copy of the handlers.
    TIFFOpenOptionsFree(opts);
    // A handle that did not open is not closed by libtiff.
    if (!tif)
        delete d;
    else
        d->opened = true;
    return tif;
}

TIFF* TiffExtent::openForReading(const std::string& path, std::string* errors)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffextentCollectMessage, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffextentDropMessage, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

std::uint64_t TiffExtent::fileSize(TIFF* tif)
{
    // Asks through the handle's own size callback, so it works for handles from either open.
    return std::uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
}

bool TiffExtent::pageLiesInFile(TIFF* tif, std::uint64_t fileSize, QString* message, std::uint64_t* stored)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < pieces; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, i);
        // Written without adding offset and count, which could wrap: in a file of 1000 bytes,
        // offset 900 with count 2^64 - 1 would sum to 899 and seem to fit. Here the count is
        // compared with the 100 bytes left.
        if (offset > fileSize || count > fileSize - offset) {
            if (message)
                *message = QStringLiteral("%1 %2 declares %3 bytes at offset %4, outside the file of %5 bytes")
                               .arg(tiled ? QStringLiteral("tile") : QStringLiteral("strip"))
                               .arg(i)
                               .arg(count)
                               .arg(offset)
                               .arg(fileSize);
            return false;
        }
        // Pieces may overlap, so the sum can exceed the file size and even 64 bits; it stops at
        // the maximum instead of wrapping to a small number.
        sum = count > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                      : sum + count;
    }
    if (stored)
        *stored = sum;
    return true;
}

bool TiffExtent::pageCanBeCopied(TIFF* tif, std::uint64_t fileSize, QString* message)
{
    if (!pageLiesInFile(tif, fileSize, message))
        return false;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        // A count of 0 passes the bounds check above, so it needs its own test.
        if (TIFFGetStrileByteCount(tif, i) == 0) {
            if (message)
                *message = QStringLiteral("%1 %2 declares no data")
                               .arg(tiled ? QStringLiteral("tile") : QStringLiteral("strip"))
                               .arg(i);
            return false;
        }
    }
    // The copy reads the stored data as it is, which some codecs (old-style
    // JPEG) do not allow: its first byte is read the same way here.
    unsigned char first = 0;
    // A page with no pieces has nothing to probe and passes.
    if (pieces > 0
        && (tiled ? TIFFReadRawTile(tif, 0, &first, 1) : TIFFReadRawStrip(tif, 0, &first, 1)) != 1) {
        if (message)
            *message = QStringLiteral("its stored data cannot be read as it is");
        return false;
    }
    return true;
}

bool TiffExtent::laterPagesCanBeCopied(TIFF* tif, QString* message)
{
    const std::uint64_t size = fileSize(tif);
    // libtiff counts directories from 0 and the loop starts with the next one, hence + 2: from
    // directory 0 the first page read is page 2. `page` is thus the number of the page about to be
    // read.
    int page = int(TIFFCurrentDirectory(tif)) + 2;
    // TIFFReadDirectory returns 0 both after the last directory and on a damaged one; the count
    // below tells them apart. Of 3 pages, a failure on the third leaves `page` at 3 and is
    // refused, while reading all leaves it at 4.
    for (; TIFFReadDirectory(tif) == 1; ++page) {
        QString why;
        if (!pageCanBeCopied(tif, size, &why)) {
            if (message)
                *message = QStringLiteral("page %1: %2").arg(page).arg(why);
            return false;
        }
    }
    // A page the file lists but whose directory cannot be read would be left
    // out of a save over the file, and the pages after it with it.
    if (page <= int(TIFFNumberOfDirectories(tif))) {
        if (message)
            *message = QStringLiteral("page %1 of %2 cannot be read").arg(page).arg(TIFFNumberOfDirectories(tif));
        return false;
    }
    return true;
}
