#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <vector>

// PNG chunks the export writes itself beside the image library's: the Exif
// block (eXIf), XMP and text (tEXt, iTXt) and IPTC (a zTXt raw profile), and
// the text chunks of a PNG source, which a save carries over as they are.
namespace PngChunks {

// A chunk as the file stores it: length, type, data and CRC.
CORVANE_EXPORT QByteArray chunk(const char* type, const QByteArray& data);
// A text entry: tEXt where keyword and text are Latin-1, else iTXt in UTF-8
// (uncompressed, no language). Empty for a keyword PNG does not allow (1 to
// 79 printable Latin-1 characters, no leading, trailing or double spaces).
CORVANE_EXPORT QByteArray text(const QString& keyword, const QString& text);
// The XMP packet in an iTXt chunk of its own keyword, "XML:com.adobe.xmp".
CORVANE_EXPORT QByteArray xmp(const QByteArray& packet);
// A zTXt "Raw profile type <name>" holding `data` as hexadecimal lines, the
// form metadata tools read IPTC from in a PNG, headed by `description`.
CORVANE_EXPORT QByteArray rawProfile(const char* name, const char* description, const QByteArray& data);

// Whether a text chunk of that keyword holds a metadata block (XMP, or the
// raw profile of an Exif, IPTC or XMP block) rather than text.
CORVANE_EXPORT bool holdsMetadataBlock(const QByteArray& keyword);

struct TextChunk
{
    QByteArray keyword;
    QByteArray chunk; // whole, as stored
};
// The text chunks (tEXt, zTXt, iTXt) of a PNG's bytes (or of as many of
// its chunks as it holds) in their order; none for bytes that are not a PNG's.
CORVANE_EXPORT QList<TextChunk> textChunks(const QByteArray& png);

// What a PNG declares about the meaning of its samples and how its picture
// stands: its colour chunks and its Exif block (eXIf, before or after the
// image data).
struct Declarations
{
    bool sRGB = false;
    bool iCCP = false;
    // gAMA: the file gamma times 100000; 0 where there is none.
    quint32 gamma = 0;
    // cHRM: the white point's and the red, green and blue primaries' x and y,
    // each times 100000.
    bool hasChromaticities = false;
    quint32 chromaticities[8] = {};
    // The gAMA and cHRM chunks, whole, as stored.
    QByteArray gammaChunks;
    // The first eXIf chunk's data (its first 64 KiB, which hold the first
    // directory of any block a writer makes); empty for none.
    QByteArray exif;
    // Whether gAMA and cHRM, one or both, decide the colours: the PNG rules
    // put sRGB and iCCP before them.
    bool colourChunksDecide() const { return (gamma != 0 || hasChromaticities) && !sRGB && !iCCP; }
};
// The declarations of a PNG whose bytes `read` gives (up to `size` bytes
// from offset `at`, fewer at its end), or of as many of its chunks as it
// holds; none for bytes that are not a PNG's. Only the chunks named are
// read: the image data is passed over.
CORVANE_EXPORT Declarations declarations(const std::function<QByteArray(qint64 at, qint64 size)>& read);
// The same of a PNG's bytes (or its chunks but the image data).
CORVANE_EXPORT Declarations declarations(const QByteArray& png);

// Puts `chunks` (whole chunks, one after the other) right before the image
// data of a PNG's bytes; false when it has none.
CORVANE_EXPORT bool insertBeforeImageData(std::vector<unsigned char>& png, const QByteArray& chunks);

} // namespace PngChunks
