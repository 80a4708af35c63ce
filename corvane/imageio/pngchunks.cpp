/*
 * Builds PNG chunks and walks the chunks of existing PNG data. The builders put their payload
 * together and hand it to chunk(), which frames it with length, type and CRC; text() and
 * rawProfile() give an empty array on failure, which adds nothing when appended. The walkers start
 * after the 8-byte signature and step by 12 plus the data length, the 12 being length, type and
 * CRC. They check no CRC, and data cut short ends the walk with what was found so far. No state is
 * kept between calls.
 */
#include "imageio/pngchunks.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <zlib.h>

#include <cstring>

namespace {

// The literal's own terminating zero makes the array nine bytes, so comparisons take the first 8
// explicitly.
const char kSignature[] = "\x89PNG\r\n\x1a\n";

// Each byte is widened to unsigned before its shift, as a byte of 128 or more shifted by 24 would
// overflow int. The bytes 00 00 01 02 give 258.
quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool allowedKeyword(const QString& keyword)
{
    if (keyword.isEmpty() || keyword.size() > 79 || keyword.startsWith(' ') || keyword.endsWith(' ')
        || keyword.contains(QLatin1String("  ")))
        return false;
    // The gap from 127 to 160 takes out the delete and C1 control characters and the no-break
    // space.
    for (const QChar c : keyword)
        if (c.unicode() < 32 || (c.unicode() > 126 && c.unicode() < 161) || c.unicode() > 255)
            return false;
    return true;
}

bool isLatin1(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() == 0 || c.unicode() > 255)
            return false;
    return true;
}

} // namespace

QByteArray PngChunks::chunk(const char* type, const QByteArray& data)
{
    QByteArray out;
    const quint32 length = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xFF));
    // Four bytes are taken whatever follows them, so `type` must point to at least four.
    out.append(type, 4);
    out.append(data);
    // The CRC covers type and data but not the length, hence the start at offset 4 and the 4 bytes
    // fewer.
    const quint32 crc = quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.constData() + 4),
                                      uInt(out.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((crc >> shift) & 0xFF));
    return out;
}

QByteArray PngChunks::text(const QString& keyword, const QString& text)
{
    if (!allowedKeyword(keyword)) {
        qWarning() << "WARNING!!! the text entry" << keyword << "is not a PNG keyword; left out";
        return QByteArray();
    }
    // allowedKeyword() has ruled out characters above 255, so this conversion loses nothing.
    QByteArray data = keyword.toLatin1();
    data.append('\0');
    if (isLatin1(text))
        return chunk("tEXt", data + text.toLatin1());
    // Not compressed, no method, no language, no translated keyword.
    data.append("\0\0\0\0", 4);
    return chunk("iTXt", data + text.toUtf8());
}

QByteArray PngChunks::xmp(const QByteArray& packet)
{
    QByteArray data("XML:com.adobe.xmp", 18); // with its zero
    // The explicit size matters: read as a C string, these zeros would be an empty one.
    data.append("\0\0\0\0", 4);
    return chunk("iTXt", data + packet);
}

QByteArray PngChunks::rawProfile(const char* name, const char* description, const QByteArray& data)
{
    // The header states the count of data bytes, not of hex digits. 300 bytes give "300" padded to
    // 8 places, then 600 digits in eight lines of 72 and one of 24.
    QByteArray text = QByteArray("\n") + description + "\n" + QByteArray::number(data.size()).rightJustified(8, ' ')
        + "\n";
    const QByteArray hex = data.toHex();
    for (int at = 0; at < hex.size(); at += 72)
        text += hex.mid(at, 72) + "\n";
    // compress2() takes the buffer's capacity in `size` and leaves the compressed length there,
    // which the buffer is then cut to.
    uLongf size = compressBound(uLong(text.size()));
    QByteArray compressed(int(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(text.constData()),
                  uLong(text.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return QByteArray();
    compressed.resize(int(size));
    QByteArray payload = QByteArray("Raw profile type ") + name;
    payload.append('\0');
    payload.append('\0'); // deflate
    return chunk("zTXt", payload + compressed);
}

bool PngChunks::holdsMetadataBlock(const QByteArray& keyword)
{
    // Entries must be in lower case, since the keyword is lowered before it is compared.
    static const char* const kBlocks[] = {"xml:com.adobe.xmp", "raw profile type exif", "raw profile type app1",
                                          "raw profile type iptc", "raw profile type xmp"};
    const QByteArray lower = keyword.toLower();
    for (const char* block : kBlocks)
        if (lower == block)
            return true;
    return false;
}

QList<PngChunks::TextChunk> PngChunks::textChunks(const QByteArray& png)
{
    QList<TextChunk> found;
    if (!png.startsWith(QByteArray::fromRawData(kSignature, 8)))
        return found;
    const qint64 size = png.size();
    qint64 at = 8;
    while (size - at >= 12) {
        const quint32 length = bigEndian32(reinterpret_cast<const uchar*>(png.constData() + at));
        const QByteArray type = png.mid(int(at) + 4, 4);
        // Compared in 64 bits, so that a length near 4 GiB cannot wrap around and pass.
        if (12 + qint64(length) > size - at)
            break;
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            const QByteArray whole = png.mid(int(at), 12 + int(length));
            const int end = whole.indexOf('\0', 8);
            // The keyword ends at the first zero within the data. A zero found later belongs to
            // the CRC, so the whole data then counts as the keyword. With "Title", a zero and
            // "Hi", `end` is 13 and the keyword 5 bytes long.
            const int keyword = end < 0 || end > 8 + int(length) ? int(length) : end - 8;
            found << TextChunk{whole.mid(8, keyword), whole};
        }
        if (type == "IEND")
            break;
        at += 12 + qint64(length);
    }
    return found;
}

PngChunks::Declarations PngChunks::declarations(const std::function<QByteArray(qint64 at, qint64 size)>& read)
{
    Declarations d;
    if (read(0, 8) != QByteArray::fromRawData(kSignature, 8))
        return d;
    qint64 at = 8;
    for (;;) {
        const QByteArray header = read(at, 8);
        if (header.size() != 8)
            break;
        const quint32 length = bigEndian32(reinterpret_cast<const uchar*>(header.constData()));
        const QByteArray type = header.mid(4);
        if (type == "IEND")
            break;
        if (type == "sRGB") {
            d.sRGB = true;
        } else if (type == "iCCP") {
            d.iCCP = true;
        } else if ((type == "gAMA" && length == 4) || (type == "cHRM" && length == 32)) {
            const QByteArray data = read(at + 8, length);
            if (data.size() != int(length))
                break;
            const uchar* v = reinterpret_cast<const uchar*>(data.constData());
            if (type == "gAMA") {
                d.gamma = bigEndian32(v);
            } else {
                d.hasChromaticities = true;
                for (int i = 0; i < 8; ++i)
                    d.chromaticities[i] = bigEndian32(v + 4 * i);
            }
            // Framed anew by chunk(), so the CRC is computed from the data read.
            d.gammaChunks += chunk(type.constData(), data);
        } else if (type == "eXIf" && d.exif.isEmpty()) {
            d.exif = read(at + 8, qMin<qint64>(length, 64 << 10));
        }
        at += 12 + qint64(length);
    }
    return d;
}

PngChunks::Declarations PngChunks::declarations(const QByteArray& png)
{
    return declarations([&png](qint64 at, qint64 size) {
        // The offset is tested before it is narrowed to int, as a chunk's length may point far
        // past the end.
        return at >= png.size() ? QByteArray() : png.mid(int(at), int(qMin<qint64>(size, png.size() - at)));
    });
}

bool PngChunks::insertBeforeImageData(std::vector<unsigned char>& png, const QByteArray& chunks)
{
    // The signature is taken for granted here; the caller must pass a whole PNG.
    size_t at = 8;
    while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0)
        at += 12 + size_t(bigEndian32(&png[at]));
    if (at + 8 > png.size()) {
        qWarning() << "ERROR!!! the written PNG has no image data";
        return false;
    }
    // The insertion moves the image data back and may reallocate, so pointers into `png` held by
    // the caller no longer hold.
    png.insert(png.begin() + std::ptrdiff_t(at), chunks.begin(), chunks.end());
    return true;
}
