#include "imageio/makernote.h"

#include <QtCore/QDebug>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <string>

namespace {

// The distance between the two encodings whose differences show the offsets.
constexpr int kMakerNoteShift = 4096;

uint32_t makernoteWord(const QByteArray& b, int at, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = uchar(b[at + i]);
        v |= bigEndian ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return v;
}

void makernoteSetWord(QByteArray& b, int at, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(bigEndian ? (v >> (8 * (3 - i))) & 0xFF : (v >> (8 * i)) & 0xFF);
}

uint16_t makernoteHalf(const QByteArray& b, int at, bool bigEndian)
{
    return bigEndian ? uint16_t((uchar(b[at]) << 8) | uchar(b[at + 1]))
                     : uint16_t(uchar(b[at]) | (uchar(b[at + 1]) << 8));
}

// The count and the value field (a value or the offset of the values) of a
// tag in the directory at `ifd` of a classic TIFF structure; false when the
// directory does not hold it.
bool makernoteEntry(const QByteArray& tiff, uint32_t ifd, uint16_t tag, uint32_t& count, uint32_t& value)
{
    const bool be = tiff.startsWith("MM");
    if (qint64(ifd) + 2 > tiff.size())
        return false;
    const int n = makernoteHalf(tiff, int(ifd), be);
    for (int i = 0; i < n; ++i) {
        const qint64 at = qint64(ifd) + 2 + 12 * i;
        if (at + 12 > tiff.size())
            return false;
        if (makernoteHalf(tiff, int(at), be) != tag)
            continue;
        count = makernoteWord(tiff, int(at) + 4, be);
        value = makernoteWord(tiff, int(at) + 8, be);
        return true;
    }
    return false;
}

// The note as the library encodes the Exif data into a TIFF structure, with
// `padding` more bytes ahead of it; its place in that structure.
bool makernoteEncoded(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, int padding, QByteArray& note,
                      uint32_t& at)
{
    Exiv2::ExifData copy = exif;
    Exiv2::ExifThumb(copy).erase();
    // The note takes the byte order of the structure it is written into.
    for (const char* key : {"Exif.MakerNote.ByteOrder", "Exif.MakerNote.Offset"}) {
        const auto it = copy.findKey(Exiv2::ExifKey(key));
        if (it != copy.end())
            copy.erase(it);
    }
    copy["Exif.Image.ImageDescription"] = std::string(size_t(16 + padding), 'x');
    Exiv2::Blob blob;
    try {
        Exiv2::ExifParser::encode(blob, order, copy);
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! the MakerNote cannot be encoded:" << e.what();
        return false;
    }
    const QByteArray tiff(reinterpret_cast<const char*>(blob.data()), int(blob.size()));
    if (tiff.size() < 8)
        return false;
    uint32_t count = 0, exifIfd = 0, length = 0;
    if (!makernoteEntry(tiff, makernoteWord(tiff, 4, tiff.startsWith("MM")), 34665, count, exifIfd)
        || !makernoteEntry(tiff, exifIfd, 37500, length, at) || length <= 4 || qint64(at) + length > tiff.size())
        return false;
    note = tiff.mid(int(at), int(length));
    return true;
}

} // namespace

bool MovableMakerNote::present(const Exiv2::ExifData& exif)
{
    return exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) != exif.end();
}

bool MovableMakerNote::known(const Exiv2::ExifData& exif)
{
    // The library records where a note lay ("Exif.MakerNote.Offset") for a
    // note it could not decode too (a Canon note in another byte order than
    // its Exif block): only the tags of the make's own group show it decoded.
    return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& d) {
        return d.groupName() != "MakerNote" && Exiv2::ExifTags::isMakerGroup(d.groupName());
    });
}

void MovableMakerNote::leaveOutUnknown(Exiv2::ExifData& exif)
{
    const auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
    if (note == exif.end() || known(exif))
        return;
    qWarning() << "WARNING!!! the MakerNote is of a kind the metadata library does not know: its offsets"
               << "cannot be kept in a new place; left out";
    exif.erase(note);
}

std::optional<MovableMakerNote> MovableMakerNote::of(const Exiv2::ExifData& exif, bool bigEndian)
{
    if (!present(exif))
        return std::nullopt;
    if (!known(exif)) {
        Exiv2::ExifData copy = exif;
        leaveOutUnknown(copy);
        return std::nullopt;
    }
    const Exiv2::ByteOrder order = bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
    QByteArray a, b;
    uint32_t atA = 0, atB = 0;
    if (!makernoteEncoded(exif, order, 0, a, atA) || !makernoteEncoded(exif, order, kMakerNoteShift, b, atB)
        || a.size() != b.size() || a.isEmpty() || atB <= atA) {
        qWarning() << "WARNING!!! the MakerNote cannot be placed anew; left out";
        return std::nullopt;
    }
    const uint32_t delta = atB - atA;
    // The words that moved by the distance the note moved are its offsets;
    // moving them must give the second encoding exactly, and each must point
    // inside the note (an offset into other data could not be kept).
    for (const bool be : {bigEndian, !bigEndian}) {
        MovableMakerNote note;
        note.m_bytes = a;
        note.m_base = atA;
        note.m_bigEndianWords = be;
        QByteArray moved = a;
        bool inside = true;
        for (int i = 0; i + 4 <= a.size();) {
            const uint32_t wa = makernoteWord(a, i, be), wb = makernoteWord(b, i, be);
            if (wa != wb && wb - wa == delta) {
                note.m_offsets.push_back(i);
                makernoteSetWord(moved, i, wb, be);
                inside = inside && wa >= atA && wa <= atA + uint32_t(a.size());
                i += 4;
            } else {
                ++i;
            }
        }
        if (moved == b && inside)
            return note;
    }
    qWarning() << "WARNING!!! the offsets of the MakerNote cannot be told apart; left out";
    return std::nullopt;
}

QByteArray MovableMakerNote::at(uint32_t offset) const
{
    QByteArray out = m_bytes;
    for (int i : m_offsets)
        makernoteSetWord(out, i, makernoteWord(m_bytes, i, m_bigEndianWords) - m_base + offset, m_bigEndianWords);
    return out;
}

bool MovableMakerNote::placeInFile(const ReadAt& read, const WriteAt& write, bool bigEndianFile,
                                   uint64_t exifDirectory) const
{
    const QByteArray countBytes = read(exifDirectory, 2);
    if (countBytes.size() != 2)
        return false;
    const int n = makernoteHalf(countBytes, 0, bigEndianFile);
    const QByteArray entries = read(exifDirectory + 2, 12 * n);
    if (entries.size() != 12 * n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (makernoteHalf(entries, 12 * i, bigEndianFile) != 37500)
            continue;
        const uint32_t count = makernoteWord(entries, 12 * i + 4, bigEndianFile);
        if (count != uint32_t(m_bytes.size()) || count <= 4)
            return false;
        const uint32_t offset = makernoteWord(entries, 12 * i + 8, bigEndianFile);
        return write(offset, at(offset));
    }
    return false;
}
