/*
 * Produces PNG test images of a chosen layout and decodes them again with libpng as a reference.
 * writePng makes samples from a seed, has libpng encode them into a memory buffer, then splices
 * the colour and eXIf chunks into that buffer as raw bytes before saving it. libpngSamples goes
 * the other way, from a file's bytes to a 16-bit Mat. Both directions give libpng the same error
 * callback, which stores the message in a QString and jumps back to the setjmp of the running
 * function, so that setjmp has to come before the reading or writing calls.
 */
#include "imageio/pnglayouts.h"
#include "corvane/imageio/pngchunks.h"
#include <QFile>
#include <png.h>
#include <zlib.h>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace iotest {

namespace {

void pnglayoutsWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void pnglayoutsFlush(png_structp) {}

struct PnglayoutsSource {
    const QByteArray* bytes;
    std::size_t at = 0;
};

// Reading past the end must not return short, because libpng takes a return as success. png_error
// leaves through pnglayoutsError instead, so a truncated file ends as a failed decode.
void pnglayoutsRead(png_structp png, png_bytep data, png_size_t size)
{
    auto* in = static_cast<PnglayoutsSource*>(png_get_io_ptr(png));
    if (in->at + size > std::size_t(in->bytes->size()))
        png_error(png, "end of file");
    std::memcpy(data, in->bytes->constData() + in->at, size);
    in->at += size;
}

void pnglayoutsError(png_structp png, png_const_charp message)
{
    *static_cast<QString*>(png_get_error_ptr(png)) = QString::fromLatin1(message);
    png_longjmp(png, 1);
}

void pnglayoutsWarning(png_structp, png_const_charp) {}

// A big-endian Exif block holding one directory with the orientation.
QByteArray pnglayoutsExif(int orientation)
{
    // The length is passed because the literal holds zero bytes. The ten bytes are the big-endian
    // mark, 42, the directory's offset 8 and an entry count of 1.
    QByteArray b("MM\0*\0\0\0\x08\0\x01", 10);
    // Tag 0x0112, type 3 (16-bit), count 1. A 16-bit value sits in the first two of the four value
    // bytes, so orientation 6 gives 0, 6, 0, 0.
    const unsigned char entry[12] = {0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (unsigned char)orientation, 0, 0};
    b.append(reinterpret_cast<const char*>(entry), 12);
    b.append("\0\0\0\0", 4);
    return b;
}

// Walks from chunk to chunk and returns where the chunk's length field starts, or -1. Following
// the lengths keeps type letters that happen to occur inside compressed data from matching.
int pnglayoutsOffsetOf(const std::vector<unsigned char>& png, const char* type)
{
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return int(at);
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
                                   | std::size_t(png[at + 2]) << 8 | png[at + 3];
        // Length, type and CRC take 12 bytes around the data: the 13-byte IHDR at 8 leads to 8 +
        // 12 + 13 = 33.
        at += 12 + length;
    }
    return -1;
}

QByteArray pnglayoutsBigEndian(const unsigned* values, int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((values[i] >> shift) & 0xFF));
    return b;
}

} // namespace

bool writePng(const QString& path, const PngLayout& l, unsigned seed)
{
    const int channels = l.colourType == 2 ? 3 : l.colourType == 4 ? 2 : l.colourType == 6 ? 4 : 1;
    const int top = (1 << l.bitDepth) - 1;
    cv::RNG rng(seed);
    // Samples as values of the file's depth, one row of each after another.
    std::vector<int> samples(std::size_t(l.width) * l.height * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t pixel = i / channels;
        const int ramp = int((pixel % std::size_t(l.width)) * top / std::max(1, l.width - 1));
        // Pixel 0 is 0 and pixel 1 the maximum in each channel. At 8 bits and width 37, column 18
        // has ramp 127 and noise from -64 to 64, giving 63 to 191; at 1 bit the noise still runs
        // from -1 to 1.
        samples[i] = pixel < 2 ? (pixel == 0 ? 0 : top) : std::clamp(ramp + rng.uniform(-top / 4 - 1, top / 4 + 2), 0, top);
    }
    std::vector<unsigned char> out;
    QString error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pnglayoutsError, pnglayoutsWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int rowBytes = (l.width * channels * l.bitDepth + 7) / 8;
    std::vector<std::vector<unsigned char>> rows(std::size_t(l.height), std::vector<unsigned char>(std::size_t(rowBytes)));
    for (int y = 0; y < l.height; ++y) {
        unsigned char* row = rows[std::size_t(y)].data();
        for (int i = 0; i < l.width * channels; ++i) {
            const unsigned v = unsigned(samples[std::size_t(y) * l.width * channels + i]);
            if (l.bitDepth == 16) {
                row[2 * i] = (unsigned char)(v >> 8);
                row[2 * i + 1] = (unsigned char)v;
            } else if (l.bitDepth == 8) {
                row[i] = (unsigned char)v;
            } else {
                const int bit = i * l.bitDepth;
                // The leftmost sample takes the high bits: at 4 bits sample 0 shifts by 4 and
                // sample 1 by 0. Or-ing relies on the rows starting as zeros.
                row[bit / 8] |= (unsigned char)(v << (8 - l.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // These stand before setjmp so that a jump back does not skip their destructors.
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pnglayoutsWrite, pnglayoutsFlush);
    png_set_IHDR(png, info, png_uint_32(l.width), png_uint_32(l.height), l.bitDepth, l.colourType,
                 l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.colourType == 3) {
        for (int i = 0; i <= top; ++i) {
            palette.push_back({png_byte(rng.uniform(0, 256)), png_byte(rng.uniform(0, 256)), png_byte(rng.uniform(0, 256))});
            // Alpha rises evenly with the index: 0, 85, 170, 255 for a 2-bit palette.
            alphas.push_back(png_byte(i * 255 / std::max(1, top)));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (l.transparency)
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    } else if (l.transparency && (l.colourType == 0 || l.colourType == 2)) {
        png_color_16 key = {};
        key.gray = png_uint_16(samples[0]);
        key.red = png_uint_16(samples[0]);
        key.green = png_uint_16(samples[l.colourType == 2 ? 1 : 0]);
        key.blue = png_uint_16(samples[l.colourType == 2 ? 2 : 0]);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (l.significantBits) {
        // Palette colours are 8-bit whatever the index depth, so a palette file declares 7.
        const png_byte bits = png_byte(std::max(1, std::min(l.colourType == 3 ? 8 : l.bitDepth, 16) - 1));
        png_color_8 sbit = {bits, bits, bits, bits, bits};
        png_set_sBIT(png, info, &sbit);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);

    // The colour chunks right after the header, before any palette; eXIf
    // there too or before the end.
    QByteArray colour;
    if (l.srgbIntent >= 0)
        colour += PngChunks::chunk("sRGB", QByteArray(1, char(l.srgbIntent)));
    if (l.gamma)
        colour += PngChunks::chunk("gAMA", pnglayoutsBigEndian(&l.gamma, 1));
    if (l.chromaticities != std::array<unsigned, 8>{})
        colour += PngChunks::chunk("cHRM", pnglayoutsBigEndian(l.chromaticities.data(), 8));
    if (!l.icc.isEmpty()) {
        // compressBound gives the worst case; compress then lowers size to the bytes really used.
        std::vector<unsigned char> packed(compressBound(uLong(l.icc.size())));
        uLongf size = uLongf(packed.size());
        if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(l.icc.constData()), uLong(l.icc.size())) != Z_OK)
            return false;
        // The profile name, its terminator and compression method 0 precede the zlib stream; the
        // explicit 9 keeps both zero bytes.
        colour += PngChunks::chunk("iCCP", QByteArray("profile\0\0", 9) + QByteArray(reinterpret_cast<const char*>(packed.data()), int(size)));
    }
    QByteArray exif;
    if (l.exifOrientation)
        exif = PngChunks::chunk("eXIf", pnglayoutsExif(l.exifOrientation));
    // eXIf goes in at this offset before the colour chunks go in at 33; the other order would
    // shift IEND and make the offset stale.
    const int end = pnglayoutsOffsetOf(out, "IEND");
    if (end < 0)
        return false;
    if (l.exifAfterImage)
        out.insert(out.begin() + end, exif.begin(), exif.end());
    else
        colour += exif;
    out.insert(out.begin() + 33, colour.begin(), colour.end());
    QFile f(path);
    return f.open(QIODevice::WriteOnly)
           && f.write(reinterpret_cast<const char*>(out.data()), qint64(out.size())) == qint64(out.size());
}

namespace {

cv::Mat pnglayoutsDecode(const QString& path, QString* errorOut)
{
    QFile f(path);
    // A file that cannot be opened gives no bytes, so the first read fails with "end of file" and
    // the result is an empty Mat.
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    QString error;
    PnglayoutsSource source{&bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pnglayoutsError, pnglayoutsWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    cv::Mat image;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return image;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (errorOut)
            *errorOut = error;
        return cv::Mat();
    }
    png_set_read_fn(png, &source, pnglayoutsRead);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Puts the transformations asked for above into effect, so they must come first; the channel
    // count read next is then the decoded one, 3 or 4.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    image.create(int(png_get_image_height(png, info)), int(png_get_image_width(png, info)), CV_16UC(channels));
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.rows; ++y)
        rows.push_back(image.ptr(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // libpng hands 16-bit samples big-endian.
    for (int y = 0; y < image.rows; ++y) {
        // Bytes 12 34 load as 0x3412 on a little-endian machine and become 0x1234.
        auto* p = image.ptr<ushort>(y);
        for (int i = 0; i < image.cols * channels; ++i)
            p[i] = ushort(p[i] >> 8 | p[i] << 8);
    }
    return image;
}

} // namespace

cv::Mat libpngSamples(const QString& path, QString* error)
{
    return pnglayoutsDecode(path, error);
}

} // namespace iotest
