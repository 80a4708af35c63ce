/*
 * Writes TIFF files whose tags and data layout follow a page description, and reads files back
 * through libtiff and Python's tifffile to give reference samples. Samples travel as doubles,
 * pixel by pixel from the top row, whatever the file's own layout; tiffSamples makes them, and
 * writeTiffPages cuts them into strips or tiles and packs them to the file's bits. A negative tag
 * field leaves the tag unset, and both sides then compute with the same fallback. The tifffile
 * functions run a Python script that leaves its samples in a file beside the TIFF.
 */
#include "imageio/tifflayouts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <random>
#include <tiffio.h>

namespace iotest {
namespace {

// The fallback the callers pass is what a reader assumes when the tag is absent, such as 1 bit and
// 1 sample.
int effective(int tagValue, int fallback)
{
    return tagValue < 0 ? fallback : tagValue;
}

// Counts the samples of a pixel that carry colour, which is also the index of the first extra
// sample: 3 for RGBA, 4 for CMYK with alpha.
int colourSamples(int photometric, int samples)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_PALETTE:
        return 1;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return std::min(3, samples);
    }
}

// One sample's stored pattern at bit `bitAt` of a row, most significant bit
// first (values of 8 bits and more in the machine's order, which libtiff
// swaps for a big-endian file).
void putSample(std::vector<uint8_t>& row, size_t index, double value, int bits, int format)
{
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bits == 32) {
            const float f = float(value);
            std::memcpy(&row[index * 4], &f, 4);
        } else if (bits == 64) {
            std::memcpy(&row[index * 8], &value, 8);
        } else {
            const cv::float16_t h{float(value)};
            const uint16_t b = h.bits();
            std::memcpy(&row[index * 2], &b, 2);
        }
        return;
    }
    // The mask keeps the low bits of the two's complement value, so -3 in 4 bits is 1101. For 64
    // bits 0 - 1 gives all ones, since shifting by 64 is undefined.
    const uint64_t pattern = uint64_t(int64_t(std::llround(value))) & ((bits == 64 ? 0 : (uint64_t(1) << bits)) - 1);
    switch (bits) {
    case 8: row[index] = uint8_t(pattern); return;
    case 16: { const uint16_t v = uint16_t(pattern); std::memcpy(&row[index * 2], &v, 2); return; }
    case 24: for (int k = 0; k < 3; ++k) row[index * 3 + size_t(k)] = uint8_t(pattern >> (8 * k)); return;
    case 32: { const uint32_t v = uint32_t(pattern); std::memcpy(&row[index * 4], &v, 4); return; }
    default: break;
    }
    // Odd widths are packed without gaps: sample 1 of a 12-bit row starts at bit 12, mask 0x08 of
    // byte 1. Bits are only switched on, so the row must come in zeroed.
    const uint64_t bit = uint64_t(index) * uint64_t(bits);
    for (int k = 0; k < bits; ++k) {
        const uint64_t at = bit + uint64_t(k);
        if ((pattern >> (bits - 1 - k)) & 1)
            row[at / 8] |= uint8_t(0x80 >> (at % 8));
    }
}

// The largest unsigned value of `bits` bits, 64 included.
uint64_t largestOfBits(int bits)
{
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

} // namespace

// The seed depends on the depth alone, so a caller can get the map written to a file by asking
// again. Red comes first, then green, then blue: 4 bits give 48 entries, 16 of each.
std::vector<uint16_t> tiffColourMap(int bits)
{
    const int n = 1 << bits;
    std::vector<uint16_t> map(size_t(3 * n));
    std::mt19937 rng(unsigned(bits) * 7919u);
    for (auto& v : map)
        v = uint16_t(rng() & 0xffff);
    return map;
}

// Draws all values from one seeded generator, so the same page and seed repeat them. An unset
// depth, format or sample count works as 1, matching writeTiffDirectory.
std::vector<double> tiffSamples(const TiffPage& page, unsigned seed)
{
    const int bits = effective(page.bits, 1), format = effective(page.sampleFormat, 1);
    const int spp = effective(page.samples, 1);
    std::mt19937_64 rng(seed);
    std::vector<double> out(size_t(page.width) * size_t(page.height) * size_t(spp));
    const int colours = colourSamples(page.photometric, spp);
    for (size_t i = 0; i < out.size(); ++i) {
        if (format == SAMPLEFORMAT_IEEEFP) {
            // The range reaches past 0 and 1 on both sides, so values outside the nominal range
            // can occur. Rounding through the file's own precision below makes the expected double
            // equal to the stored number.
            out[i] = std::uniform_real_distribution<double>(-0.1, 1.1)(rng);
            if (bits == 16)
                out[i] = double(float(cv::float16_t(float(out[i]))));
            else if (bits == 32)
                out[i] = double(float(out[i]));
        } else if (format == SAMPLEFORMAT_INT) {
            // One bit goes to the sign: for 8 bits highest is 127 and the draw runs from -128 to
            // 127.
            const int64_t highest = int64_t(largestOfBits(bits - 1));
            out[i] = double(std::uniform_int_distribution<int64_t>(-highest - 1, highest)(rng));
        } else {
            out[i] = double(std::uniform_int_distribution<uint64_t>(0, largestOfBits(bits))(rng));
        }
    }
    // Associated alpha: colours within the alpha, as such files hold them.
    if (!page.extraSamples.empty() && page.extraSamples[0] == EXTRASAMPLE_ASSOCALPHA && format == SAMPLEFORMAT_UINT) {
        // The alpha follows the colours in each pixel. At 8 bits a colour of 200 under alpha 128
        // becomes floor(200 * 128 / 255) = 100, so no colour exceeds its alpha.
        for (size_t p = 0; p < out.size(); p += size_t(spp))
            for (int c = 0; c < colours; ++c)
                out[p + size_t(c)] = std::floor(out[p + size_t(c)] * out[p + size_t(colours)] / double(largestOfBits(bits)));
    }
    return out;
}

namespace {
// Sets the tags, writes the data piece by piece, then writes the directory. The tags come first
// because they settle the size and encoding of the pieces. `samples` must hold width * height *
// samples-per-pixel values.
bool writeTiffDirectory(TIFF* t, const TiffPage& page, const std::vector<double>& samples)
{
    const int bits = effective(page.bits, 1), spp = effective(page.samples, 1);
    const int format = effective(page.sampleFormat, 1), compression = effective(page.compression, 1);
    const bool separate = page.planar == PLANARCONFIG_SEPARATE && spp > 1;
    const bool ycbcr = page.photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    if (page.bits >= 0)
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.bits);
    if (page.samples >= 0)
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    if (page.photometric >= 0)
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page.photometric);
    if (page.sampleFormat >= 0)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    if (page.planar >= 0)
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, page.planar);
    if (page.compression >= 0)
        TIFFSetField(t, TIFFTAG_COMPRESSION, page.compression);
    // Predictor and the JPEG tags belong to a codec, so libtiff knows them only once the
    // compression has been set.
    if (page.predictor > 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, page.predictor);
    if (!page.extraSamples.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(page.extraSamples.size()), page.extraSamples.data());
    std::vector<uint16_t> map;
    if (page.photometric == PHOTOMETRIC_PALETTE) {
        map = tiffColourMap(bits);
        // libtiff copies 2^BitsPerSample entries from each of the three pointers, so the depth has
        // to be set before the map.
        const size_t n = size_t(1) << bits;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (page.photometric == PHOTOMETRIC_SEPARATED && page.inkSet >= 0)
        TIFFSetField(t, TIFFTAG_INKSET, page.inkSet);
    if (page.fillOrder >= 0)
        TIFFSetField(t, TIFFTAG_FILLORDER, page.fillOrder);
    if (page.numberOfInks >= 0)
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, page.numberOfInks);
    if (!page.icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(page.icc.size()), page.icc.constData());
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, page.jpegQuality);
        // In this mode libtiff takes RGB and converts to YCbCr itself. The samples of a JPEG page
        // are thus RGB, while the other YCbCr path below takes them as Y, Cb and Cr.
        if (ycbcr)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const int sub = ycbcr ? page.ycbcrSubsampling : 1;
    if (ycbcr)
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, sub, sub);
    if (page.subfileType != 0)
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, page.subfileType);
    // The zeros are placeholders. libtiff makes the next directories written, as many as there are
    // entries, children of this one and fills in their offsets, so the sub-images have to follow
    // directly in the list of pages.
    std::vector<uint64_t> subIfds(size_t(std::max(0, page.subIfds)), 0);
    if (!subIfds.empty())
        TIFFSetField(t, TIFFTAG_SUBIFD, uint16_t(subIfds.size()), subIfds.data());
    if (page.tile > 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(page.tile));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(page.tile));
    } else if (page.rowsPerStrip >= 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.rowsPerStrip));
    }

    // A piece is a tile, or a strip as wide as the page. Without a positive rowsPerStrip the whole
    // page is one strip.
    const int pieceW = page.tile > 0 ? page.tile : page.width;
    const int pieceH = page.tile > 0 ? page.tile : (page.rowsPerStrip > 0 ? page.rowsPerStrip : page.height);
    // Rounds up: width 37 with 16-pixel tiles gives (37 + 15) / 16 = 3 across.
    const int across = (page.width + pieceW - 1) / pieceW, down = (page.height + pieceH - 1) / pieceH;
    const int planes = separate ? spp : 1;
    const int perPixel = separate ? 1 : spp;
    bool ok = true;
    for (int plane = 0; ok && plane < planes; ++plane) {
        for (int ty = 0; ok && ty < down; ++ty) {
            for (int tx = 0; ok && tx < across; ++tx) {
                const int x0 = tx * pieceW, y0 = ty * pieceH;
                // A strip holds only the page's rows; a tile is whole.
                const int rows = page.tile > 0 ? pieceH : std::min(pieceH, page.height - y0);
                std::vector<uint8_t> data;
                if (ycbcr && compression != COMPRESSION_JPEG) {
                    // Data units of sub x sub luma samples and one Cb and Cr.
                    for (int by = 0; by < rows; by += sub)
                        for (int bx = 0; bx < pieceW; bx += sub) {
                            // The chroma of a unit is the mean over its pixels. With sub 2 a unit
                            // is 4 luma bytes, Cb and Cr: 6 bytes for 4 pixels.
                            double cb = 0, cr = 0;
                            for (int dy = 0; dy < sub; ++dy)
                                for (int dx = 0; dx < sub; ++dx) {
                                    // Pixels beyond the page repeat its last column and row: at
                                    // width 37 and sub 2 the last unit reads column 36 twice.
                                    const int x = std::min(x0 + bx + dx, page.width - 1);
                                    const int y = std::min(y0 + by + dy, page.height - 1);
                                    const size_t p = (size_t(y) * size_t(page.width) + size_t(x)) * size_t(spp);
                                    data.push_back(uint8_t(samples[p]));
                                    cb += samples[p + 1];
                                    cr += samples[p + 2];
                                }
                            data.push_back(uint8_t(std::lround(cb / (sub * sub))));
                            data.push_back(uint8_t(std::lround(cr / (sub * sub))));
                        }
                } else {
                    // Rows are padded to whole bytes: 37 samples of 12 bits are 444 bits, or 56
                    // bytes.
                    const size_t rowBytes = (size_t(pieceW) * size_t(perPixel) * size_t(bits) + 7) / 8;
                    data.assign(rowBytes * size_t(rows), 0);
                    for (int r = 0; r < rows; ++r) {
                        std::vector<uint8_t> row(rowBytes, 0);
                        const int y = std::min(y0 + r, page.height - 1);
                        for (int x = 0; x < pieceW; ++x)
                            for (int s = 0; s < perPixel; ++s) {
                                // With separate planes s stays 0 and only places the sample in the
                                // row; the plane picks which one is read.
                                const int sample = separate ? plane : s;
                                const size_t p = (size_t(y) * size_t(page.width) + size_t(std::min(x0 + x, page.width - 1)))
                                                     * size_t(spp)
                                                 + size_t(sample);
                                putSample(row, size_t(x) * size_t(perPixel) + size_t(s), samples[p], bits, format);
                            }
                        std::memcpy(&data[size_t(r) * rowBytes], row.data(), rowBytes);
                    }
                }
                // Pieces count across, then down, then by plane: with 3 across and 2 down, plane
                // 1, row 1, column 0 is 6 + 3 + 0 = 9.
                const uint32_t index = uint32_t(plane * across * down + ty * across + tx);
                ok = (page.tile > 0 ? TIFFWriteEncodedTile(t, index, data.data(), tmsize_t(data.size()))
                                    : TIFFWriteEncodedStrip(t, index, data.data(), tmsize_t(data.size())))
                     >= 0;
            }
        }
    }
    // The directory is written even when a piece failed, but the result is then false.
    return TIFFWriteDirectory(t) == 1 && ok;
}
} // namespace

bool writeTiffPages(const QString& path, const std::vector<std::pair<TiffPage, std::vector<double>>>& pages)
{
    if (pages.empty())
        return false;
    // The byte order holds for the whole file, so only the first page's flag counts.
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), pages[0].first.bigEndian ? "wb" : "wl");
    if (!t)
        return false;
    bool ok = true;
    for (const auto& [page, samples] : pages)
        ok = ok && writeTiffDirectory(t, page, samples);
    TIFFClose(t);
    return ok;
}

bool writeTiffPage(const QString& path, const TiffPage& page, const std::vector<double>& samples)
{
    return writeTiffPages(path, {{page, samples}});
}

cv::Mat libtiffRgba(const QString& path, QString* why)
{
    return libtiffRgbaOf(path, 0, -1, why);
}

// `page` counts the main directories from 0; a negative subIfd reads that page itself. The result
// is empty if the file or directory is missing or decoding fails, and `why` is set only when
// TIFFRGBAImageOK turns the image down.
cv::Mat libtiffRgbaOf(const QString& path, int page, int subIfd, QString* why)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return cv::Mat();
    bool there = TIFFSetDirectory(t, tdir_t(page)) == 1;
    if (there && subIfd >= 0) {
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        there = TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets) == 1 && subIfd < count
                && TIFFSetSubDirectory(t, offsets[subIfd]) == 1;
    }
    if (!there) {
        TIFFClose(t);
        return cv::Mat();
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    char message[1024] = {};
    cv::Mat rgba;
    if (TIFFRGBAImageOK(t, message) == 1) {
        rgba.create(int(h), int(w), CV_8UC4);
        // Asks for the top row first, where plain TIFFReadRGBAImage starts at the bottom. Red is
        // packed into the low byte, so on a little-endian machine the channels lie as R, G, B, A
        // and not in OpenCV's usual B, G, R order.
        if (TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(rgba.data), ORIENTATION_TOPLEFT, 1) != 1)
            rgba.release();
    } else if (why) {
        *why = QString::fromLatin1(message);
    }
    TIFFClose(t);
    return rgba;
}

// Handles only 32 and 64-bit float data in strips with interleaved samples; anything else gives an
// empty Mat, as does a strip that fails to read. Values are widened to double and not scaled.
cv::Mat libtiffFloatSamples(const QString& path)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return cv::Mat();
    uint32_t w = 0, h = 0, rowsPerStrip = 0;
    uint16_t bits = 0, spp = 1, format = 1, planar = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    cv::Mat out;
    if (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64) && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t)) {
        out.create(int(h), int(w), CV_64FC(spp));
        std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
        const size_t perRow = size_t(w) * spp;
        // With 29 rows and 8 per strip, strips 0 to 3 start at rows 0, 8, 16 and 24, and min()
        // cuts the last to 5 rows.
        for (uint32_t y0 = 0, i = 0; y0 < h && !out.empty(); y0 += rowsPerStrip, ++i) {
            if (TIFFReadEncodedStrip(t, i, strip.data(), tmsize_t(strip.size())) < 0) {
                out.release();
                break;
            }
            for (uint32_t y = y0; y < std::min(h, y0 + rowsPerStrip); ++y)
                for (size_t k = 0; k < perRow; ++k) {
                    const size_t at = size_t(y - y0) * perRow + k;
                    out.ptr<double>(int(y))[k] = bits == 32 ? double(reinterpret_cast<const float*>(strip.data())[at])
                                                            : reinterpret_cast<const double*>(strip.data())[at];
                }
        }
    }
    TIFFClose(t);
    return out;
}

namespace {
// Reads each file's first page with tifffile; samples that tifffile cannot
// unpack itself without its optional codecs (2, 4, 12 bits ...) are unpacked
// here from the strips it hands over, most significant bit first.
const char* const kTifffileScript = R"PY(
import sys, zlib, numpy, tifffile
def unpack(page):
    bits = page.bitspersample
    spp = 1 if page.planarconfig == 2 else page.samplesperpixel
    rows = []
    fh = page.parent.filehandle
    for off, cnt in zip(page.dataoffsets, page.databytecounts):
        fh.seek(off)
        raw = fh.read(cnt)
        if page.compression == 8 or page.compression == 32946:
            raw = zlib.decompress(raw)
        elif page.compression != 1:
            raise ValueError('compression %d' % page.compression)
        rows.append(raw)
    per = (page.imagewidth * spp * bits + 7) // 8
    data = numpy.frombuffer(b''.join(rows), numpy.uint8)
    n = len(data) // per
    if bits == 24:
        # Whole bytes in the file's byte order.
        b = data[:n * per].reshape(n, page.imagewidth * spp, 3).astype(numpy.uint64)
        if page.parent.byteorder == '>':
            b = b[..., ::-1]
        values = b[..., 0] | (b[..., 1] << numpy.uint64(8)) | (b[..., 2] << numpy.uint64(16))
    else:
        rowbits = numpy.unpackbits(data[:n * per].reshape(n, per), axis=1)[:, :page.imagewidth * spp * bits]
        weights = 2 ** numpy.arange(bits - 1, -1, -1, dtype=numpy.uint64)
        values = (rowbits.reshape(n, page.imagewidth * spp, bits).astype(numpy.uint64) * weights).sum(axis=2)
    if page.sampleformat == 2:
        values = values.astype(numpy.int64)
        values = values - ((values >> (bits - 1)) << bits)
    planes = page.samplesperpixel if page.planarconfig == 2 else 1
    values = values.reshape(planes, page.imagelength, page.imagewidth, spp)
    return numpy.moveaxis(values[..., 0], 0, -1) if planes > 1 else values[0]
def first(v):
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, tuple) and v and isinstance(v[0], (int, float)):
        return float(v[0])
    return None
for path in sys.argv[1:]:
    try:
        with tifffile.TiffFile(path) as t:
            p = t.pages[0]
            tags = ' '.join('%d=%r' % (tag.code, first(tag.value)) for tag in p.tags.values()
                            if first(tag.value) is not None)
            channels = 0
            try:
                if p.bitspersample in (1, 8, 16, 32, 64) or p.sampleformat == 3:
                    a = p.asarray()
                    if p.planarconfig == 2 and p.samplesperpixel > 1:
                        a = numpy.moveaxis(a, 0, -1)
                else:
                    a = unpack(p)
                a = numpy.asarray(a).reshape(p.imagelength, p.imagewidth, -1).astype('<f8')
                open(path + '.samples', 'wb').write(a.tobytes())
                channels = a.shape[2]
            except Exception as e:
                print('ERR\t%s\t%s' % (path, str(e).replace('\n', ' ').replace('\t', ' ')))
            print('OK\t%s\t%d\t%s\t%s' % (path, channels, t.byteorder, tags))
    except Exception as e:
        print('ERR\t%s\t%s' % (path, str(e).replace('\n', ' ').replace('\t', ' ')))
)PY";

// Starts one interpreter for all paths and returns its output lines, tab-separated with OK or ERR
// in front. If Python cannot start the list is empty; after two minutes it holds whatever has
// arrived.
QStringList runTifffile(const QStringList& paths)
{
    QProcess python;
    python.start("/usr/bin/python3", QStringList{"-c", kTifffileScript} + paths);
    python.waitForFinished(120000);
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
} // namespace

// The result is keyed by the path as the script prints it. The script writes the samples as
// little-endian doubles to the path with ".samples" added, and its OK line carries the channel
// count but no dimensions.
std::map<QString, cv::Mat> tifffileSamples(const QStringList& paths, QStringList* errors)
{
    std::map<QString, cv::Mat> out;
    for (const QString& line : runTifffile(paths)) {
        const QStringList f = line.split('\t');
        if (f.size() >= 3 && f[0] == "OK") {
            QFile file(f[1] + ".samples");
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            const int channels = f[2].toInt();
            // Width and height come from libtiff. If it cannot open the file they stay 0 and the
            // size check drops a non-empty sample file.
            TIFF* t = TIFFOpen(QFile::encodeName(f[1]).constData(), "r");
            uint32_t w = 0, h = 0;
            if (t) {
                TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
                TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
                TIFFClose(t);
            }
            // After a decode error the script still prints an OK line, with 0 channels, which
            // stops here at the latest. Otherwise 37 x 29 pixels of 3 channels must come to 25752
            // bytes.
            if (channels <= 0 || size_t(bytes.size()) != size_t(w) * h * size_t(channels) * 8)
                continue;
            cv::Mat m(int(h), int(w), CV_64FC(channels));
            std::memcpy(m.data, bytes.constData(), size_t(bytes.size()));
            out[f[1]] = m;
        } else if (f.size() >= 3 && errors) {
            errors->append(f[1] + ": " + f[2]);
        }
    }
    return out;
}

// Runs the same script, so the .samples files are written as well. Tags are returned even when the
// samples failed to decode, and tags whose value does not start with a number are left out.
std::map<QString, std::map<int, double>> tifffileTags(const QStringList& paths)
{
    std::map<QString, std::map<int, double>> out;
    for (const QString& line : runTifffile(paths)) {
        const QStringList f = line.split('\t');
        if (f.size() < 5 || f[0] != "OK")
            continue;
        auto& tags = out[f[1]];
        tags[-1] = f[3] == ">" ? 1 : 0; // big-endian
        for (const QString& kv : f[4].split(' ', Qt::SkipEmptyParts)) {
            const int eq = kv.indexOf('=');
            // The script prints the first number of a tag as a float: "258=8.0" becomes tags[258]
            // = 8.
            tags[kv.left(eq).toInt()] = kv.mid(eq + 1).toDouble();
        }
    }
    return out;
}
}
