#include "imageio/tiffextent.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace {

int tiffextentCollectMessage(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* out = static_cast<std::string*>(user);
    if (out && out->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *out = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int tiffextentDropMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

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
    int page = int(TIFFCurrentDirectory(tif)) + 2;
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
