#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Exiv2 {
class ExifData;
}

// A camera's MakerNote holds offsets of its own, most of them counted from
// the start of the file's TIFF structure: moved to another place unchanged,
// they point at the wrong bytes. A note whose layout the metadata library
// knows (it decoded it into the tags of its make) is encoded by the library,
// and the offsets inside it are found by encoding it twice at places a known
// distance apart: the words that differ by that distance are those offsets,
// and they are moved with the note. A note the library does not know cannot
// be moved so, and is left out.
class CORVANE_EXPORT MovableMakerNote
{
public:
    // Whether the Exif data holds a MakerNote, and whether the metadata
    // library decoded it.
    static bool present(const Exiv2::ExifData& exif);
    static bool known(const Exiv2::ExifData& exif);
    // Removes a MakerNote the library does not know, with a log line.
    static void leaveOutUnknown(Exiv2::ExifData& exif);

    // The note of `exif` as the library encodes it for a TIFF structure of
    // the given byte order; none, with a log line, when it cannot be moved.
    static std::optional<MovableMakerNote> of(const Exiv2::ExifData& exif, bool bigEndian);

    // The note's bytes at some place (the length it has at every place).
    const QByteArray& bytes() const { return m_bytes; }
    // The note's bytes for the given offset from the start of the file's
    // TIFF structure.
    QByteArray at(uint32_t offset) const;

    // Rewrites the note where a written classic TIFF file's Exif directory
    // (at `exifDirectory`) places it, through the file's reads and writes at
    // offsets. False when the directory holds no MakerNote of this note's
    // length or the file could not be written.
    using ReadAt = std::function<QByteArray(uint64_t offset, int size)>;
    using WriteAt = std::function<bool(uint64_t offset, const QByteArray& bytes)>;
    bool placeInFile(const ReadAt& read, const WriteAt& write, bool bigEndianFile, uint64_t exifDirectory) const;

private:
    QByteArray m_bytes;
    uint32_t m_base = 0;           // the offset at which m_bytes lie
    std::vector<int> m_offsets;    // where the note holds offsets to move
    bool m_bigEndianWords = false; // their byte order
};
