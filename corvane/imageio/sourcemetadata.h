#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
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
// A JPEG's XMP comes whole: its extended packet is joined to the standard one.
CORVANE_EXPORT std::unique_ptr<Exiv2::Image> readSourceMetadata(const QString& path);

// The XMP packet of the source an export writes: the file's own, which holds
// more than an image spec carries (titles, keywords, ratings), changed only
// where the written file differs: a profile name other than that of the
// profile in `spec` is left out, an orientation becomes upright (the pixels
// are written upright), the picture's size in pixels becomes that of `spec`
// (the written picture) and a colour space tag becomes the image spec's
// "Exif:ColorSpace". Unchanged, the packet as the file holds it; empty for a
// source without XMP.
CORVANE_EXPORT std::string sourceXmpPacket(const Exiv2::Image& source, const QString& srcPath,
                                           const OIIO::ImageSpec& spec);
// The same for XMP data given with the packet it was read from.
CORVANE_EXPORT std::string writtenXmpPacket(const Exiv2::XmpData& xmp, const std::string& packet,
                                            const QString& srcPath, const OIIO::ImageSpec& spec);

// The source's IPTC data sets as IIM, each as the file holds it, its coded
// character set among them; empty for a source without IPTC.
CORVANE_EXPORT QByteArray sourceIptcBlock(const Exiv2::Image& source);

// The source's Photoshop image resources as the file holds them (a JPEG's
// APP13 segments joined, a TIFF's ImageResources); empty for none.
CORVANE_EXPORT QByteArray sourcePhotoshopResources(Exiv2::Image& source);
// The resources a written file carries: the source's in their order, the
// IPTC digest that of `iim`, no thumbnail resource (it would show the old
// picture), and the IPTC resource as `iptc` says.
enum class IptcResource {
    Holds,     // holding `iim` (added first where the source had none)
    Replaced,  // holding `iim` where the source had one
    LeftOut,   // none: the format keeps the IPTC elsewhere
};
CORVANE_EXPORT QByteArray writtenPhotoshopResources(const QByteArray& source, const QByteArray& iim,
                                                    IptcResource iptc);

// Names in the log what of the source the written format (`format`: "JPEG",
// "PNG", "TIFF" or "DNG") has no place for: a PNG's text entries, which only
// a PNG holds, and a JPEG's comment, which only a JPEG holds.
CORVANE_EXPORT void logWhatTheFormatCannotHold(const Exiv2::Image& source, const QString& srcPath,
                                               const QString& format);
