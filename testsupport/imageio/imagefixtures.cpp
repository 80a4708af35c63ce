/*
 * Writes test images and then damages or inspects them at byte level. Whole files come from
 * OpenImageIO, libtiff or, for BigTIFF, from bytes laid out by hand. The JPEG, TIFF and PNG
 * helpers walk the format's own segments, directories or chunks to find a position, and report a
 * missing one through an empty, zero, false or -1 result.
 */
#include "imageio/imagefixtures.h"
#include "core/testprofiles.h"
#include <QFile>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>
#include <algorithm>
#include <vector>

namespace iotest {

bool writeImage(const QString& path, const cv::Mat& image, const SpecEdit& edit, int jpegQuality)
{
    const OIIO::TypeDesc format = image.depth() == CV_16U ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec spec(image.cols, image.rows, image.channels(), format);
    if (path.endsWith(".jpg"))
        spec.attribute("Compression", OIIO::string_view("jpeg:" + std::to_string(jpegQuality)));
    // Runs after the compression is set, so an edit can replace that too.
    if (edit)
        edit(spec);
    auto out = OIIO::ImageOutput::create(path.toStdString());
    if (!out || !out->open(path.toStdString(), spec))
        return false;
    // write_image is given no strides and so expects packed rows; a view into a larger image is
    // cloned to get them.
    const cv::Mat m = image.isContinuous() ? image : image.clone();
    const bool ok = out->write_image(format, m.data);
    // close() stands first so that the file is closed even when writing failed.
    return out->close() && ok;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBayerDng(const QString& path, int width, int height, ushort red, ushort green, ushort blue)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_MAKE, "Testmaker");
    TIFFSetField(t, TIFFTAG_MODEL, "Bayer 1");
    const uint16_t dim[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    const uint8_t pattern[4] = {0, 1, 1, 2}; // RGGB
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Bayer 1");
    // XYZ to camera: the camera sees sRGB primaries.
    const float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(static_cast<size_t>(width));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        // Even rows alternate red and green, odd rows green and blue, matching the pattern tag
        // above: a 4 by 2 image is R G R G over G B G B.
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = (y % 2 == 0) ? (x % 2 == 0 ? red : green) : (x % 2 == 0 ? green : blue);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

QByteArray corruptExif(QByteArray jpeg)
{
    // The length is passed because the marker holds zero bytes, at which a plain C string would
    // end.
    const int app1 = jpeg.indexOf(QByteArray("Exif\0\0", 6));
    if (app1 < 0)
        return QByteArray();
    const int tiff = app1 + 6;
    // The two bytes before "Exif" are the segment's length, which counts itself. With "Exif" at 6
    // and a length of 100, the segment ends at 104 and the TIFF header starts at 12.
    const int segmentEnd = app1 - 2 + ((uchar(jpeg[app1 - 2]) << 8) | uchar(jpeg[app1 - 1]));
    // Keep the byte-order mark, then point the first directory far away and give
    // every entry absurd counts and offsets.
    jpeg[tiff + 4] = char(0xf0);
    jpeg[tiff + 5] = char(0xff);
    jpeg[tiff + 6] = char(0xff);
    jpeg[tiff + 7] = char(0x7f);
    // Fills the rest with values from 0xf9 to 0xff. The segment's length stays as it was, so the
    // segments behind it can still be found.
    for (int i = tiff + 8; i < segmentEnd; ++i)
        jpeg[i] = char(0xff - (i % 7));
    return jpeg;
}

QByteArray wideDisplayProfile(const char* description)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    // The one curve serves all three channels and is freed once; the profile keeps its own copies.
    cmsFreeToneCurve(g);
    return vltest::profileBytes(h, description);
}

cv::Mat quadrants(int width, int height)
{
    cv::Mat m(height, width, CV_8UC3);
    const cv::Vec3b colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 40, 220}, {240, 240, 60}};
    // The lower half adds 2 to the index and the right half 1. With odd sizes the extra row or
    // column goes to the lower or right side: a width of 5 splits into 2 and 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) = colours[(y >= height / 2) * 2 + (x >= width / 2)];
    return m;
}

std::pair<int, int> jpegScanData(const QByteArray& jpeg)
{
    const int sos = jpeg.indexOf("\xff\xda");
    const int eoi = jpeg.lastIndexOf("\xff\xd9");
    if (sos < 0 || eoi < 0 || sos + 4 > jpeg.size())
        return {0, 0};
    // The length counts its own two bytes but not the marker: a scan header at 600 with length 12
    // puts the data at 614. The end is the file's last end marker, so later scans fall within the
    // range as well.
    const int headerLength = (uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]);
    const int begin = sos + 2 + headerLength;
    return begin < eoi ? std::make_pair(begin, eoi) : std::make_pair(0, 0);
}

QByteArray jpegWithFrame(QByteArray jpeg, uchar sof, int precision)
{
    // The segments before the first scan, each after its marker and length.
    for (int at = 2; at + 4 < jpeg.size() && uchar(jpeg[at]) == 0xFF;
         at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]))) {
        const uchar marker = uchar(jpeg[at + 1]);
        // Entropy-coded data follows this marker, so the walk by segment lengths has to end here.
        if (marker == 0xDA)
            break;
        // 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            jpeg[at + 1] = char(sof);
            // The precision byte comes right after the marker's two bytes and the length's two.
            jpeg[at + 4] = char(precision);
            return jpeg;
        }
    }
    return QByteArray();
}

namespace {
// Reads a little-endian number from its highest byte down: 34 12 gives 0x1234. The caller checks
// that the bytes exist.
quint32 le(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uchar(b[at + i]);
    return v;
}

// Byte position of entry `index` of a SHORT or LONG array tag of directory
// `page`, and its width.
std::pair<int, int> tiffArrayEntry(const QByteArray& tif, int tag, int index, int page)
{
    // A BigTIFF has '+' in place of '*' and is turned away here, since its directories are laid
    // out differently.
    if (tif.size() < 8 || !tif.startsWith("II*"))
        return {-1, 0};
    int ifd = int(le(tif, 4, 4));
    // Each step skips the 2-byte count and the 12-byte entries to reach the next directory's
    // offset; a zero there means that the page does not exist.
    for (int p = 0; p < page && ifd > 0 && ifd + 2 <= tif.size(); ++p) {
        const int next = ifd + 2 + 12 * int(le(tif, ifd, 2));
        ifd = next + 4 <= tif.size() ? int(le(tif, next, 4)) : 0;
    }
    if (ifd <= 0 || ifd + 2 > tif.size())
        return {-1, 0};
    const int count = int(le(tif, ifd, 2));
    for (int i = 0; i < count; ++i) {
        const int e = ifd + 2 + 12 * i;
        if (e + 12 > tif.size() || int(le(tif, e, 2)) != tag)
            continue;
        const int width = le(tif, e + 2, 2) == 3 ? 2 : 4;
        const int values = int(le(tif, e + 4, 4));
        if (index < 0 || index >= values)
            return {-1, 0};
        // Values that fit in four bytes stand in the entry itself, longer arrays elsewhere: two
        // SHORTs are inline, three need 6 bytes and are reached through an offset.
        const int base = values * width <= 4 ? e + 8 : int(le(tif, e + 8, 4));
        const int at = base + index * width;
        return at + width <= tif.size() ? std::make_pair(at, width) : std::make_pair(-1, 0);
    }
    return {-1, 0};
}
} // namespace

qint64 tiffStripEntry(const QByteArray& tif, int tag, int index, int page)
{
    const auto [at, width] = tiffArrayEntry(tif, tag, index, page);
    return at < 0 ? -1 : qint64(le(tif, at, width));
}

bool setTiffStripEntry(QByteArray& tif, int tag, int index, quint32 value, int page)
{
    const auto [at, width] = tiffArrayEntry(tif, tag, index, page);
    if (at < 0)
        return false;
    // Only the entry's own width is written, so a SHORT keeps the low 16 bits: 70000 becomes 4464.
    for (int i = 0; i < width; ++i)
        tif[at + i] = char((value >> (8 * i)) & 0xff);
    return true;
}

QByteArray bigTiff(const std::vector<cv::Mat>& pages, bool tiled, const std::map<int, quint64>& declaredBytes,
                   int unreadablePage)
{
    // Byte order, version 43 ('+'), an offset size of 8 and two zero bytes; the first directory's
    // offset follows at byte 8.
    QByteArray b("II+\0\x08\0\0\0", 8);
    const auto put = [&b](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    const auto patch = [&b](int at, quint64 v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    put(0, 8);
    int nextPointer = 8; // where the offset of the next directory goes
    for (int page = 0; page < int(pages.size()); ++page) {
        const cv::Mat& rgb = pages[size_t(page)];
        CV_Assert(rgb.type() == CV_8UC3);
        QByteArray raw;
        // Copied row by row, because a matrix may have gaps between its rows.
        for (int y = 0; y < rgb.rows; ++y)
            raw.append(reinterpret_cast<const char*>(rgb.ptr(y)), int(rgb.cols * 3));
        // compressBound gives the room needed at worst; compress2 then sets packed to the size
        // really used.
        uLongf packed = compressBound(uLong(raw.size()));
        QByteArray deflated(int(packed), '\0');
        CV_Assert(compress2(reinterpret_cast<Bytef*>(deflated.data()), &packed,
                            reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 6) == Z_OK);
        const quint64 dataOffset = quint64(b.size());
        b.append(deflated.left(int(packed)));
        const quint64 stored = quint64(b.size()) - dataOffset;
        const auto declared = declaredBytes.find(page);
        // Only the declared count changes; the stored data stays whole.
        const quint64 count = declared != declaredBytes.end() ? declared->second : stored;
        // Tag, type (3 short, 4 long, 16 long8) and the one value of each.
        std::vector<std::pair<quint16, std::pair<quint16, quint64>>> entries = {
            {254, {4, 2}}, {256, {4, quint64(rgb.cols)}}, {257, {4, quint64(rgb.rows)}}, {258, {3, 8}},
            {259, {3, 8}}, {262, {3, 2}}, {277, {3, 3}}, {284, {3, 1}}};
        if (tiled)
            entries.insert(entries.end(), {{322, {4, quint64(rgb.cols)}}, {323, {4, quint64(rgb.rows)}},
                                           {324, {16, dataOffset}}, {325, {16, count}}});
        else
            entries.insert(entries.end(), {{273, {16, dataOffset}}, {278, {4, quint64(rgb.rows)}}, {279, {16, count}}});
        if (page == unreadablePage)
            entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == 257; }),
                          entries.end());
        // TIFF wants a directory's tags in ascending order, and the strip tags 273 to 279 were
        // added behind 284.
        std::sort(entries.begin(), entries.end());
        // The directory begins here, so its position goes into the pointer left open by the header
        // or the previous page.
        patch(nextPointer, quint64(b.size()));
        put(entries.size(), 8);
        for (const auto& e : entries) {
            put(e.first, 2);
            put(e.second.first, 2);
            put(1, 8);
            // The value field is 8 bytes wide for each type; little-endian order puts a short's
            // bytes first, where a reader looks for them.
            put(e.second.second, 8);
        }
        // Stays zero after the last page, which ends the chain.
        nextPointer = b.size();
        put(0, 8);
    }
    return b;
}

QList<PngChunk> pngChunks(const QByteArray& png)
{
    QList<PngChunk> chunks;
    // Skips the 8-byte signature. A chunk takes 12 bytes besides its data (length, type and
    // checksum), so an IHDR with 13 data bytes at 8 is followed by a chunk at 33.
    int at = 8;
    while (at + 12 <= png.size()) {
        const int length = int((uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
                               uchar(png[at + 3]));
        chunks.append({png.mid(at + 4, 4), at, length});
        at += 12 + length;
    }
    return chunks;
}

} // namespace iotest
