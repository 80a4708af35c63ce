#pragma once
#include "corvane_global.h"
#include <QtCore/QString>
#include <OpenImageIO/imageio.h>
#include <exiv2/image.hpp>
#include <memory>

// The metadata of a file an export carries over, read through Exiv2 without
// ever throwing. A block the library cannot read is left out with a warning
// and the rest kept: a JPEG whose embedded profile cannot be read (its
// segments out of sequence, say) is read again without the profile, and a
// file whose kind the library does not know, or whose metadata it cannot read
// at all, gives an image without metadata. Null only when the file cannot be
// opened (gone or unreadable): its metadata cannot be carried over.
CORVANE_EXPORT std::unique_ptr<Exiv2::Image> readSourceMetadata(const QString& path);

// The XMP packet of the source an export writes: the file's own, which holds
// more than an image spec carries (titles, keywords, ratings), changed only
// where the written file differs: a profile name other than that of the
// profile in `spec` is left out, an orientation becomes upright (the pixels
// are written upright), and a colour space tag becomes the image spec's
// "Exif:ColorSpace". Unchanged, the packet as the file holds it; empty for a
// source without XMP.
CORVANE_EXPORT std::string sourceXmpPacket(const Exiv2::Image& source, const QString& srcPath,
                                           const OIIO::ImageSpec& spec);
// sourceXmpPacket for a save over the opened file (`srcPath` the same file as
// `outPath`), which keeps the file's XMP; empty for any other save.
CORVANE_EXPORT std::string keptXmpPacket(const Exiv2::Image& source, const QString& srcPath, const QString& outPath,
                                         const OIIO::ImageSpec& spec);
