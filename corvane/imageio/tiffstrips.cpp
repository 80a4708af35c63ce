/*
 * Writes the rows of an image into a page of an open TIFF. Uncompressed strips are handed to
 * libtiff one after another; compressed ones are first encoded in parallel, each as a one-strip
 * TIFF in memory, and their finished bytes are then copied into the real file in strip order. The
 * page's tags have to be set before either public method is called, since strip height, byte order
 * and codec settings are read back from the handle. That handle is touched only by the calling
 * thread: the workers share a plain copy of the layout and the pixels, and each fills a result of
 * its own.
 */
#include "imageio/tiffstrips.h"

#include <QtCore/QDebug>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The scratch file one strip is encoded into.
struct TiffstripsMemory
{
    std::vector<uint8_t> bytes;
    // May lie past the end of the bytes after a seek: a read there gives nothing, and a write
    // fills the gap with zeros.
    uint64_t pos = 0;
};

TiffstripsMemory& tiffstripsMemoryOf(thandle_t h)
{
    return *static_cast<TiffstripsMemory*>(h);
}

tmsize_t tiffstripsRead(thandle_t h, void* buf, tmsize_t size)
{
    TiffstripsMemory& m = tiffstripsMemoryOf(h);
    // Also keeps the subtraction below from wrapping round when the position is past the end.
    if (size <= 0 || m.pos >= m.bytes.size())
        return 0;
    const size_t n = std::min<uint64_t>(uint64_t(size), m.bytes.size() - m.pos);
    std::memcpy(buf, m.bytes.data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}

// Overwrites in place and grows the file only by what reaches past its end: with 12 bytes held, 10
// written at position 8 make it 18 long. libtiff needs the overwriting, as it goes back to the
// header to enter the directory's offset.
tmsize_t tiffstripsWrite(thandle_t h, void* buf, tmsize_t size)
{
    TiffstripsMemory& m = tiffstripsMemoryOf(h);
    if (size < 0)
        return -1;
    if (m.pos + uint64_t(size) > m.bytes.size())
        m.bytes.resize(size_t(m.pos + uint64_t(size)));
    std::memcpy(m.bytes.data() + m.pos, buf, size_t(size));
    m.pos += uint64_t(size);
    return size;
}

toff_t tiffstripsSeek(thandle_t h, toff_t offset, int whence)
{
    TiffstripsMemory& m = tiffstripsMemoryOf(h);
    // The offset is unsigned, so a step backwards arrives as a huge number and the sum wraps to
    // the right place: from position 100, an offset of -4 gives 96.
    const uint64_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? m.bytes.size() : 0;
    m.pos = base + offset;
    return m.pos;
}

// Nothing is released here: the bytes belong to the caller's TiffstripsEncoded, which is read
// after TIFFClose().
int tiffstripsClose(thandle_t)
{
    return 0;
}

toff_t tiffstripsSize(thandle_t h)
{
    return tiffstripsMemoryOf(h).bytes.size();
}

// Zero tells libtiff that the file cannot be mapped, so it goes through the read procedure.
int tiffstripsNoMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffstripsNoUnmap(thandle_t, void*, toff_t) {}

// Keeps the first message only, as later ones tend to be consequences of it, cut to 511
// characters. Returning 1 marks the message as handled, so libtiff's global handler is not called
// from a worker thread.
int tiffstripsFirstError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* out = static_cast<std::string*>(user);
    if (out->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *out = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int tiffstripsNoWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// What a strip's encoding depends on, read from the page once: libtiff's
// handle is not read from several threads.
struct TiffstripsLayout
{
    bool bigEndian = false;
    uint32_t width = 0;
    uint16_t bits = 8, samples = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    // -1 leaves the codec's default level in place.
    int zipQuality = -1;
    std::vector<uint16_t> extraSamples;
};

TiffstripsLayout tiffstripsLayoutOf(TIFF* tif)
{
    TiffstripsLayout l;
    l.bigEndian = TIFFIsBigEndian(tif) != 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &l.fillOrder);
    // The predictor tag belongs to the codec, so it is asked for only under these compressions;
    // otherwise it stays at none and is not set on the scratch page.
    if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE
        || l.compression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &l.predictor);
    if (l.compression == COMPRESSION_ADOBE_DEFLATE || l.compression == COMPRESSION_DEFLATE)
        TIFFGetField(tif, TIFFTAG_ZIPQUALITY, &l.zipQuality);
    // The floating-point predictor stores each sample's bytes most significant
    // first whatever the file's byte order, so its strips are encoded in the
    // machine's: libtiff (4.5) swaps the samples of a file in the other order
    // before that predictor as well, and writes strips no reader decodes.
    if (l.predictor == PREDICTOR_FLOATINGPOINT)
        l.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // A plane of separately stored samples is encoded as a page of one sample.
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // For separate planes the defaults stay: one min-is-black sample and no extra samples, even
    // where the page itself is RGB.
    if (planar == PLANARCONFIG_CONTIG) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
        uint16_t count = 0;
        uint16_t* extra = nullptr;
        // The array belongs to the handle, so its values are copied for the workers to use without
        // it.
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1 && extra)
            l.extraSamples.assign(extra, extra + count);
    }
    return l;
}

// One strip's result: `offset` and `size` mark the encoded strip within the scratch file, whose
// header and directory are not copied. `ok` turns true only at the very end of the encoding, so an
// early return counts as a failure.
struct TiffstripsEncoded
{
    TiffstripsMemory file;
    uint64_t offset = 0, size = 0;
    std::string error;
    bool ok = false;
};

// Rows [y0, y0 + rows) of `pixels` encoded as the only strip of a scratch
// page of the layout; `samples` is the caller's buffer for the rows, which
// libtiff changes as it encodes (byte order, predictor).
void tiffstripsEncode(const TiffstripsLayout& l, const cv::Mat& pixels, int y0, int rows,
                      std::vector<uint8_t>& samples, TiffstripsEncoded& out)
{
    const size_t rowBytes = size_t(pixels.cols) * pixels.elemSize();
    samples.resize(rowBytes * size_t(rows));
    // Copied row by row because the rows of a cv::Mat may have padding between them, while libtiff
    // expects them packed.
    for (int y = 0; y < rows; ++y)
        std::memcpy(samples.data() + size_t(y) * rowBytes, pixels.ptr(y0 + y), rowBytes);
    // Room for the strip and some more for header and directory, to spare reallocations; a strip
    // that grows in encoding still fits, as the write procedure resizes.
    out.file.bytes.reserve(samples.size() + 4096);
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffstripsFirstError, &out.error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffstripsNoWarning, nullptr);
    // The mode's second letter forces the byte order. It has to be the one chosen in the layout,
    // because the strip later enters the real file as raw bytes that are not swapped again.
    TIFF* t = TIFFClientOpenExt("strip", l.bigEndian ? "wb" : "wl", &out.file, tiffstripsRead, tiffstripsWrite,
                                tiffstripsSeek, tiffstripsClose, tiffstripsSize, tiffstripsNoMap, tiffstripsNoUnmap,
                                opts);
    TIFFOpenOptionsFree(opts);
    if (!t)
        return;
    // The page is exactly as high as the strip, so a shorter last strip is encoded at its real
    // height. The 16-bit values are passed as int, which is what variadic arguments are promoted
    // to.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width) == 1 && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows)) == 1
        && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, int(l.bits)) == 1
        && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, int(l.samples)) == 1
        && TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, int(l.format)) == 1
        && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, int(l.photometric)) == 1
        && TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
        && TIFFSetField(t, TIFFTAG_FILLORDER, int(l.fillOrder)) == 1
        && TIFFSetField(t, TIFFTAG_COMPRESSION, int(l.compression)) == 1
        && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rows)) == 1;
    // Set after the samples per pixel, against which libtiff checks the number of extra samples.
    if (ok && !l.extraSamples.empty())
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, int(l.extraSamples.size()), l.extraSamples.data()) == 1;
    // Set after the compression, whose codec owns them.
    if (ok && l.predictor != PREDICTOR_NONE)
        ok = TIFFSetField(t, TIFFTAG_PREDICTOR, int(l.predictor)) == 1;
    if (ok && l.zipQuality != -1)
        ok = TIFFSetField(t, TIFFTAG_ZIPQUALITY, l.zipQuality) == 1;
    ok = ok && TIFFWriteEncodedStrip(t, 0, samples.data(), tmsize_t(samples.size())) >= 0;
    if (ok) {
        // Asked for while the handle is still open; the offset counts from the scratch file's
        // start and so indexes its bytes directly.
        out.offset = TIFFGetStrileOffset(t, 0);
        out.size = TIFFGetStrileByteCount(t, 0);
    }
    // Closing writes the scratch page's directory after the strip, which stays as it is.
    TIFFClose(t);
    // An error reported at any point, closing included, fails the strip even if the calls
    // succeeded. The bounds check covers the pointer that write() forms from offset and size.
    out.ok = ok && out.error.empty() && out.offset + out.size <= out.file.bytes.size();
    if (!ok && out.error.empty())
        out.error = "libtiff cannot encode the strip";
}

} // namespace

// Gives the whole page as one strip when its rows can go out unchanged, otherwise as many rows as
// fit in kStripBytes before compression. Uncompressed samples that need swapping are split too,
// which keeps write()'s copy to one strip. The row size comes from the page's tags, so width,
// bits, samples, planar layout and compression must be set first.
uint32_t TiffStrips::rowsPerStrip(TIFF* tif)
{
    uint32_t height = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // At least 1, so that the clamp below has a valid range even for a page without a height.
    const uint32_t rows = std::max<uint32_t>(1, height);
    const int64_t rowBytes = int64_t(TIFFScanlineSize64(tif));
    const bool swapped = TIFFIsByteSwapped(tif) && bits > 8;
    if ((compression == COMPRESSION_NONE && !swapped) || rowBytes <= 0)
        return rows;
    // A row larger than kStripBytes divides to 0 and is raised to 1; a quotient of 40 on a page of
    // 25 rows is lowered to 25.
    return uint32_t(std::clamp<int64_t>(kStripBytes / rowBytes, 1, rows));
}

// Writes one plane per call: the whole page when samples are interleaved, or the plane of that
// index when they are stored separately. On failure it returns false at once, and strips already
// written stay in the file.
bool TiffStrips::write(TIFF* tif, const cv::Mat& pixels, uint16_t plane)
{
    const tmsize_t rowBytes = tmsize_t(pixels.cols) * tmsize_t(pixels.elemSize());
    // The copies and strip sizes below are computed from the mat while libtiff encodes by the
    // tags, so both must agree on the row size. A mat that is not empty also gives the clamp below
    // a height of at least 1.
    if (pixels.empty() || TIFFScanlineSize(tif) != rowBytes) {
        qWarning() << "ERROR!!! TiffStrips: the rows of" << pixels.cols << "x" << pixels.channels()
                   << "samples do not match the page's layout";
        return false;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint32_t height = uint32_t(pixels.rows);
    // An unset tag defaults to the largest 32-bit value; clamping it to the height makes one strip
    // and keeps the rounding up below from overflowing.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    // Strips are numbered plane after plane: 10 rows at 4 per strip make 3 strips of 4, 4 and 2
    // rows, so plane 2 starts at strip 6. The count comes from the mat, which therefore has to
    // hold the plane's full height.
    const uint32_t first = plane * strips;
    const TiffstripsLayout layout = tiffstripsLayoutOf(tif);
    const bool swapped = TIFFIsByteSwapped(tif) && pixels.elemSize1() > 1;

    // Uncompressed rows go to the file straight from the image, or from a
    // copy of one strip's rows that libtiff swaps in place: libtiff writes an
    // uncompressed strip from the buffer it is given, after swapping it.
    if (layout.compression == COMPRESSION_NONE) {
        const bool direct = !swapped && pixels.isContinuous();
        std::vector<uint8_t> copy;
        for (uint32_t y = 0, strip = first; y < height; y += rowsPerStrip, ++strip) {
            const uint32_t rows = std::min(rowsPerStrip, height - y);
            const size_t bytes = size_t(rowBytes) * rows;
            // The cast is needed because libtiff takes a non-const buffer; when samples are to be
            // swapped, the pointer is replaced by the copy's.
            uint8_t* data = const_cast<uchar*>(pixels.ptr(int(y)));
            if (!direct) {
                copy.resize(bytes);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(copy.data() + size_t(r) * size_t(rowBytes), pixels.ptr(int(y + r)), size_t(rowBytes));
                data = copy.data();
            }
            if (TIFFWriteEncodedStrip(tif, strip, data, tmsize_t(bytes)) < 0)
                return false;
        }
        return true;
    }

    // A few strips per worker are encoded at a time, then written in order.
    const uint32_t batch = uint32_t(4 * std::max(1, cv::getNumThreads()));
    std::vector<TiffstripsEncoded> encoded;
    for (uint32_t start = 0; start < strips; start += batch) {
        const int count = int(std::min(batch, strips - start));
        // Clearing first gives every element a fresh state, without the bytes, error or `ok` of
        // the previous batch. The size is fixed before the workers start, as libtiff holds
        // pointers into the elements while encoding.
        encoded.clear();
        encoded.resize(size_t(count));
        cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
            // One buffer per range, reused from strip to strip and refilled each time, since
            // encoding alters it.
            std::vector<uint8_t> samples;
            for (int i = range.start; i < range.end; ++i) {
                const uint32_t y0 = (start + uint32_t(i)) * rowsPerStrip;
                tiffstripsEncode(layout, pixels, int(y0), int(std::min(rowsPerStrip, height - y0)), samples,
                                 encoded[size_t(i)]);
            }
        }, count);
        for (int i = 0; i < count; ++i) {
            TiffstripsEncoded& e = encoded[size_t(i)];
            const uint32_t strip = first + start + uint32_t(i);
            if (!e.ok) {
                qWarning().noquote() << "ERROR!!! TiffStrips: strip" << strip << "cannot be encoded:"
                                     << QString::fromStdString(e.error);
                return false;
            }
            // The bytes are already compressed and in the file's order, so they bypass the codec;
            // a short write counts as a failure.
            if (TIFFWriteRawStrip(tif, strip, e.file.bytes.data() + e.offset, tmsize_t(e.size)) != tmsize_t(e.size))
                return false;
            // Assigning an empty vector frees the strip's memory at once, where clear() would keep
            // its capacity.
            e.file.bytes = std::vector<uint8_t>();
        }
    }
    return true;
}
