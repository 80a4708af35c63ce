#pragma once
#include "corvane_global.h"
#include "imageio/pngchunks.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <OpenImageIO/imageio.h>
#include <exiv2/image.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

class TReadableFile;
struct jpeg_decompress_struct;

// What a photo held beside its pixels when it was opened: its Exif, IPTC and
// XMP (a JPEG's extended packet joined to the standard one), its embedded
// profile and comment, and, for a JPEG or a PNG, its metadata segments or
// chunks as the file stores them (everything before the first scan, every
// chunk but the image data), which the writers read for what the metadata
// library does not give (text chunks, JFIF densities). Read once, from the
// open file whose pixels were read, it travels with the picture (TImageSpec),
// so that a save writes what the opened photo held even when its file has
// been replaced, moved or removed since. Never the pixels: a TIFF's or a
// camera file's image data is not held.
//
// A block the metadata library cannot read is left out with a warning and
// the rest kept: a JPEG whose embedded profile cannot be read (its segments
// out of sequence, say) is read again without the profile, and a file whose
// kind the library does not know, or whose metadata it cannot read at all,
// holds none. Immutable once made: one record may serve several saves on
// several threads.
class CORVANE_EXPORT SourceMetadata
{
public:
    // The metadata of an open file, read at offsets of its own.
    static std::shared_ptr<const SourceMetadata> capture(const TReadableFile& file);
    // The same for a path, read now; null when the file cannot be opened
    // (gone or unreadable): its metadata cannot be carried over.
    static std::shared_ptr<const SourceMetadata> read(const QString& path);

    // The name the file was opened by.
    QString path() const { return m_path; }
    // A new image of the metadata library holding it all, for a writer to
    // read and change as it writes; never null.
    std::unique_ptr<Exiv2::Image> image() const;
    // A PNG's text chunks (tEXt, zTXt, iTXt) in their order; none for a file
    // of another kind.
    QList<PngChunks::TextChunk> pngTextChunks() const;
    // A JPEG's JFIF densities and unit, as TSJpegWriter::readJfifDensity
    // gives them for its file; false for a file of another kind.
    bool jfifDensity(jpeg_decompress_struct& densities) const;
    // A JPEG's segments up to its first scan, or a PNG's chunks but its image
    // data, as the file stores them; empty for a file of another kind.
    QByteArray storedBlocks() const { return m_blocks; }

    // Whether a file stands at a path (links followed) that is neither the
    // one that was opened nor the one a save over it last wrote (same device
    // and inode, size and modification time): another program replaced or
    // changed it since. False where nothing stands.
    bool otherFileAt(const QString& path) const;
    // Takes the file a save has just written at a path for the photo's own,
    // so that the next save over it is not taken for another program's.
    void noteSavedAt(const QString& path) const;

    struct Identity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
        }
    };

private:
    class Held;
    SourceMetadata();

    QString m_path;
    Identity m_identity;
    mutable std::mutex m_savedLock;
    mutable Identity m_saved;
    QByteArray m_blocks;
    std::string m_mimeType;
    Exiv2::ExifData m_exif;
    Exiv2::IptcData m_iptc;
    Exiv2::XmpData m_xmp;
    std::string m_xmpPacket;
    bool m_writeXmpFromPacket = false;
    QByteArray m_icc;
    std::string m_comment;
};

// The metadata a path's file holds now, as a new image of the metadata
// library; null when the file cannot be opened. For callers without a record
// made when the photo was opened.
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
CORVANE_EXPORT void logWhatTheFormatCannotHold(const SourceMetadata& source, const QString& format);
