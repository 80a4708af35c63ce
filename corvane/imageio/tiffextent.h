#pragma once
#include "corvane_global.h"
#include <QtCore/QString>
#include <tiffio.h>
#include <cstdint>
#include <string>

// Where a TIFF directory says its stored data lies. Strip and tile offsets and
// byte counts are read from the file as it is, damaged or crafted: a page may
// declare any size up to 2^64 bytes. Whatever sizes a buffer from them, or
// reads that much, first checks them here against the file itself.
namespace TiffExtent {

// A libtiff handle for reading a file's stored data whose messages stay off
// libtiff's global handlers (OpenImageIO owns them): the first error goes to
// `errors` when given, the rest and every warning are dropped.
CORVANE_EXPORT TIFF* openForReading(const std::string& path, std::string* errors = nullptr);
// The same over an open descriptor, which the handle reads at offsets of its
// own (handles on one descriptor may read side by side) and leaves open. The
// file is named by `name` in libtiff's messages. With `warnings`, libtiff's
// first warning after the open (a decoder's complaint about the data) goes
// there instead of being dropped.
CORVANE_EXPORT TIFF* openForReading(int fd, const std::string& name, std::string* errors,
                                    std::string* warnings = nullptr);

// The size in bytes of the file behind an open handle.
CORVANE_EXPORT std::uint64_t fileSize(TIFF* tif);

// Whether every strip or tile of the current directory lies inside a file of
// fileSize bytes. Otherwise false, with `message` naming the first one that
// does not; `stored` (when given) receives the sum of their byte counts.
CORVANE_EXPORT bool pageLiesInFile(TIFF* tif, std::uint64_t fileSize, QString* message,
                                   std::uint64_t* stored = nullptr);

// Whether a save over the file can copy the current directory's stored data
// as it is: every strip or tile lies inside the file and holds at least one
// byte (libtiff reads no strip of 0 bytes), and the compression gives access
// to the stored data. Otherwise false, with `message` saying why.
CORVANE_EXPORT bool pageCanBeCopied(TIFF* tif, std::uint64_t fileSize, QString* message);

// The same for every directory after the current one (the later pages of a
// multi-page file), whose numbers the message gives counting from 1. The
// handle is left on one of them.
CORVANE_EXPORT bool laterPagesCanBeCopied(TIFF* tif, QString* message);

} // namespace TiffExtent
