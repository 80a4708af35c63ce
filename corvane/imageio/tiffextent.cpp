#include "imageio/tiffextent.h"

#include <limits>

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

bool TiffExtent::laterPagesLieInFile(TIFF* tif, QString* message)
{
    const std::uint64_t size = fileSize(tif);
    int page = int(TIFFCurrentDirectory(tif)) + 2;
    for (; TIFFReadDirectory(tif) == 1; ++page) {
        QString why;
        if (!pageLiesInFile(tif, size, &why)) {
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
