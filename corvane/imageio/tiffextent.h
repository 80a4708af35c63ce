#pragma once
#include "corvane_global.h"
#include <QtCore/QString>
#include <tiffio.h>
#include <cstdint>

// Where a TIFF directory says its stored data lies. Strip and tile offsets and
// byte counts are read from the file as it is, damaged or crafted: a page may
// declare any size up to 2^64 bytes. Whatever sizes a buffer from them, or
// reads that much, first checks them here against the file itself.
namespace TiffExtent {

// The size in bytes of the file behind an open handle.
CORVANE_EXPORT std::uint64_t fileSize(TIFF* tif);

// Whether every strip or tile of the current directory lies inside a file of
// fileSize bytes. Otherwise false, with `message` naming the first one that
// does not; `stored` (when given) receives the sum of their byte counts.
CORVANE_EXPORT bool pageLiesInFile(TIFF* tif, std::uint64_t fileSize, QString* message,
                                   std::uint64_t* stored = nullptr);

// The same for every directory after the current one (the later pages of a
// multi-page file), whose numbers the message gives counting from 1. The
// handle is left on one of them.
CORVANE_EXPORT bool laterPagesLieInFile(TIFF* tif, QString* message);

} // namespace TiffExtent
