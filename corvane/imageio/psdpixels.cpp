// What a PSD declares about its picture, and its indexed colours decoded.
#include "imageio/psdpixels.h"
#include <cstring>

namespace {

// Big-endian reads that fail, rather than run past the end.
struct PsdCursor
{
    const std::uint8_t* data;
    std::size_t size;
    // Never beyond `size`, which keeps `size - at` from wrapping around in the checks below.
    std::size_t at = 0;
    // Once false it stays false, and later reads give 0 without moving. A run of fields can thus
    // be read first and checked once at the end.
    bool ok = true;

    bool has(std::size_t n) const { return ok && n <= size - at; }
    std::uint64_t take(int bytes)
    {
        // A read that does not fit consumes nothing, not even the bytes that are there.
        if (!has(std::size_t(bytes))) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | data[at++];
        return v;
    }
    void skip(std::uint64_t n)
    {
        // Compared in 64 bits before narrowing, so a huge length from a PSB fails instead of
        // moving the position somewhere wrong.
        if (!ok || n > size - at)
            ok = false;
        else
            at += std::size_t(n);
    }
};

const std::uint8_t* psdpixelsData(const QByteArray& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

// PackBits into `out` (exactly its size); false when the codes run short or over.
bool psdpixelsUnpack(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize)
{
    // A code of 0 to 127 copies the next n + 1 bytes, one of -1 to -127 repeats the next byte 1 -
    // n times, and -128 does nothing. So 02 0A 0B 0C gives three bytes as they stand, and FE AA,
    // where n is -2, gives AA three times. The loop ends once the row is full.
    std::size_t i = 0, o = 0;
    while (o < outSize) {
        if (i >= inSize)
            return false;
        const int n = int(std::int8_t(in[i++]));
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (count > inSize - i || count > outSize - o)
                return false;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != -128) {
            const std::size_t count = std::size_t(1 - n);
            if (i >= inSize || count > outSize - o)
                return false;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    return true;
}

} // namespace

PsdDeclarations PsdDeclarations::read(const QByteArray& bytes)
{
    PsdDeclarations d;
    PsdCursor c{psdpixelsData(bytes), std::size_t(bytes.size())};
    if (c.take(4) != 0x38425053) { // "8BPS"
        d.damaged = QStringLiteral("no PSD signature");
        return d;
    }
    d.version = int(c.take(2));
    c.skip(6);
    d.channels = int(c.take(2));
    d.height = int(c.take(4));
    d.width = int(c.take(4));
    d.depth = int(c.take(2));
    d.mode = int(c.take(2));
    // Only the layer section's lengths widen in a PSB; the colour mode data and the resources keep
    // 4-byte lengths in both versions.
    const int wide = d.version == 2 ? 8 : 4;
    // Colour mode data: the indexed mode's table.
    const std::uint64_t modeData = c.take(4);
    // The table is copied without moving the cursor, so the skip below still counts from the start
    // of the section.
    if (d.mode == Indexed && modeData >= 768 && c.has(768))
        d.colourTable = QByteArray(bytes.constData() + c.at, 768);
    c.skip(modeData);
    // Image resources.
    const std::uint64_t resources = c.take(4);
    if (c.ok && resources <= c.size - c.at) {
        // A cursor of its own, bounded by the section's end: a malformed resource ends this loop
        // only, while `c` skips the section by its declared length. Offsets stay absolute in the
        // file.
        PsdCursor r{c.data, c.at + std::size_t(resources), c.at};
        while (r.ok && r.has(12) && r.take(4) == 0x3842494D) { // "8BIM"
            const int id = int(r.take(2));
            const std::uint64_t nameLength = r.take(1);
            // An empty name skips one padding byte, a name of 3 characters skips just those 3, so
            // with the length byte they take 2 and 4 bytes.
            r.skip(nameLength + ((nameLength + 1) % 2)); // the name and its length byte padded to even
            const std::uint64_t size = r.take(4);
            if (!r.has(std::size_t(size)))
                break;
            const std::uint8_t* p = r.data + r.at;
            if (id == 1057 && size >= 5) // version info: its fifth byte says whether the merged image is real
                d.realMergedData = p[4] != 0;
            else if (id == 1047 && size >= 2)
                d.transparentIndex = int(p[0]) << 8 | p[1];
            else if (id == 1039 && size > 0)
                d.icc = QByteArray(reinterpret_cast<const char*>(p), int(size));
            // Data of odd size is followed by a padding byte. If the last resource lacks it, the
            // cursor fails and the loop ends with that resource already taken.
            r.skip(size + (size % 2));
        }
    }
    c.skip(resources);
    // Layer and mask information: the layers' areas and the compression of
    // each of their channels.
    const std::uint64_t layerSection = c.take(wide);
    // Clamped to the bytes there are, so a section cut short can still be looked through; the skip
    // after it then marks the file as damaged.
    const std::size_t layersEnd = c.at + std::size_t(std::min<std::uint64_t>(layerSection, c.size - c.at));
    if (c.ok && layerSection >= std::uint64_t(wide)) {
        PsdCursor l{c.data, layersEnd, c.at};
        const std::uint64_t layerInfo = l.take(wide);
        if (layerInfo > 0) {
            // The count is signed and may be stored negative; its magnitude is the number of
            // layers. 0xFFFE reads as -2 and means two.
            const int count = std::abs(int(std::int16_t(l.take(2))));
            d.layerCount = count;
            // The records of all layers come before the pixel data of any, so the channel lengths
            // are kept until the second loop walks that data.
            std::vector<std::vector<std::uint64_t>> channelLengths;
            for (int i = 0; i < count && l.ok; ++i) {
                const std::int32_t top = std::int32_t(l.take(4)), left = std::int32_t(l.take(4));
                const std::int32_t bottom = std::int32_t(l.take(4)), right = std::int32_t(l.take(4));
                // One layer with an area is enough; unsupported() uses this to tell whether an
                // absent merged image loses anything.
                if (bottom > top && right > left)
                    d.layersHoldPixels = true;
                const int channels = int(l.take(2));
                std::vector<std::uint64_t> lengths;
                for (int k = 0; k < channels && l.ok; ++k) {
                    // Passes over the channel's id, as only its data length is needed.
                    l.skip(2);
                    lengths.push_back(l.take(wide));
                }
                channelLengths.push_back(lengths);
                l.skip(12); // signature, blend mode, opacity, clipping, flags, filler
                // The inner read gives the length of the record's variable part, which the outer
                // call then passes over to reach the next layer.
                l.skip(l.take(4));
            }
            for (const auto& lengths : channelLengths) {
                for (const std::uint64_t length : lengths) {
                    if (!l.ok || length < 2)
                        break;
                    // Each channel's data opens with its compression word, which its length
                    // includes, hence the 2 bytes fewer in the skip.
                    d.layerCompressions.push_back(int(l.take(2)));
                    l.skip(length - 2);
                }
            }
        }
    }
    c.skip(layerSection);
    d.mergedCompression = int(c.take(2));
    // Where psdMergedChannel() starts. It holds only when `parsed` is true, as a failed cursor
    // stays where it was.
    d.mergedAt = c.at;
    d.parsed = c.ok;
    if (!c.ok)
        d.damaged = QStringLiteral("the PSD ends inside its sections");
    return d;
}

// The checks run from the general to the particular and the first that applies gives the answer,
// so the depth is named only for a mode that can be read.
QString PsdDeclarations::unsupported() const
{
    switch (mode) {
    case Bitmap:
    case Grey:
    case Indexed:
    case Rgb:
    case Cmyk:
    case Multichannel:
        break;
    case Duotone:
        return QStringLiteral("a PSD in duotone colour mode");
    case Lab:
        return QStringLiteral("a PSD in Lab colour mode");
    default:
        return QStringLiteral("a PSD of colour mode %1").arg(mode);
    }
    if (depth != 1 && depth != 8 && depth != 16)
        return QStringLiteral("a PSD of %1-bit samples").arg(depth);
    // PsdIndexedPixels takes one byte per index and looks each up in the full table, so it needs
    // both of these to hold.
    if (mode == Indexed && (depth != 8 || colourTable.size() != 768))
        return QStringLiteral("an indexed-colour PSD of %1-bit indexes").arg(depth);
    if (mergedCompression == 2 || mergedCompression == 3)
        return QStringLiteral("a PSD whose merged image is zip-compressed");
    if (mergedCompression != 0 && mergedCompression != 1)
        return QStringLiteral("a PSD whose merged image is of compression %1").arg(mergedCompression);
    for (const int compression : layerCompressions) {
        if (compression == 2 || compression == 3)
            return QStringLiteral("a PSD whose layers are zip-compressed");
        if (compression != 0 && compression != 1)
            return QStringLiteral("a PSD whose layers are of compression %1").arg(compression);
    }
    // Layers without any area hold no picture, so a file with only such layers passes.
    if (!realMergedData && layerCount > 0 && layersHoldPixels)
        return QStringLiteral("a PSD whose picture is only in its layers (saved without maximum compatibility)");
    return QString();
}

std::vector<std::uint8_t> psdMergedChannel(const QByteArray& bytes, const PsdDeclarations& d, int channel)
{
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 10 of 16 bits take 20.
    const std::size_t rowBytes = (std::size_t(d.width) * std::size_t(d.depth) + 7) / 8;
    const std::size_t plane = rowBytes * std::size_t(d.height);
    std::vector<std::uint8_t> out(plane);
    PsdCursor c{psdpixelsData(bytes), std::size_t(bytes.size()), d.mergedAt};
    if (d.mergedCompression == 0) {
        // Raw data holds one whole channel after another, so the wanted one starts `channel`
        // planes in.
        c.skip(plane * std::size_t(channel));
        if (!c.has(plane))
            return {};
        std::memcpy(out.data(), c.data + c.at, plane);
        return out;
    }
    // PackBits: the byte counts of every channel's rows first, then the rows.
    const int countBytes = d.version == 2 ? 4 : 2;
    const std::size_t rows = std::size_t(d.height) * std::size_t(d.channels);
    const std::size_t counts = c.at;
    c.skip(rows * std::size_t(countBytes));
    if (!c.ok)
        return {};
    std::size_t at = c.at;
    // Two positions advance together: `n` through the table of counts and `at` through the packed
    // rows after it. Rows have no fixed length, so those of earlier channels must be stepped over
    // one by one.
    PsdCursor n{c.data, c.size, counts};
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t length = std::size_t(n.take(countBytes));
        // The rows run channel by channel: at a height of 100, row 250 is row 50 of channel 2.
        const int ch = int(row / std::size_t(d.height));
        if (ch == channel) {
            const std::size_t y = row % std::size_t(d.height);
            if (length > c.size - at || !psdpixelsUnpack(c.data + at, length, out.data() + y * rowBytes, rowBytes))
                return {};
        } else if (ch > channel) {
            // Later channels are not looked at, so damage in them does not spoil this one.
            break;
        }
        at += length;
        // Keeps `c.size - at` from wrapping around in the next row's check.
        if (at > c.size)
            return {};
    }
    return out;
}

// The QByteArray copy shares its buffer, so holding the file's bytes here does not duplicate them.
// Bytes made with fromRawData() would still have to outlive this object.
PsdIndexedPixels::PsdIndexedPixels(const QByteArray& bytes, const PsdDeclarations& declared)
    : m_bytes(bytes), m_declared(declared)
{
}

void PsdIndexedPixels::describe(OIIO::ImageSpec& spec) const
{
    // Only an index a byte can hold gives an alpha; -1, the default, means none. read() makes the
    // same test, and the two must agree, since it refuses an image with another channel count.
    const bool alpha = m_declared.transparentIndex >= 0 && m_declared.transparentIndex < 256;
    spec.width = spec.full_width = m_declared.width;
    spec.height = spec.full_height = m_declared.height;
    spec.x = spec.y = spec.full_x = spec.full_y = 0;
    spec.set_format(OIIO::TypeDesc::UINT8);
    spec.channelformats.clear();
    spec.nchannels = alpha ? 4 : 3;
    spec.channelnames.clear();
    spec.default_channel_names();
    spec.alpha_channel = alpha ? 3 : -1;
    // Removed first, so that a mark already in the spec does not stay on a picture without alpha.
    spec.erase_attribute("oiio:UnassociatedAlpha");
    if (alpha)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    spec.attribute("oiio:BitsPerSample", 8);
}

bool PsdIndexedPixels::read(cv::Mat& mat, std::string& error) const
{
    const int channels = m_declared.transparentIndex >= 0 && m_declared.transparentIndex < 256 ? 4 : 3;
    if (mat.rows != m_declared.height || mat.cols != m_declared.width || mat.channels() != channels
        || mat.depth() != CV_8U) {
        error = "the indexed PSD does not fit the image it is read into";
        return false;
    }
    // The indexes are the only channel needed, number 0. An empty result stands for data that ends
    // early or does not decode.
    const std::vector<std::uint8_t> indexes = psdMergedChannel(m_bytes, m_declared, 0);
    if (indexes.empty()) {
        error = "damaged PSD: the merged image's indexes end early or do not decode";
        return false;
    }
    // The table holds 256 reds, then the greens, then the blues.
    const auto* table = reinterpret_cast<const std::uint8_t*>(m_declared.colourTable.constData());
    for (int y = 0; y < mat.rows; ++y) {
        // Rows follow one another at one byte per index, while the target's rows go through ptr(),
        // as a cv::Mat may pad them.
        const std::uint8_t* in = indexes.data() + std::size_t(y) * std::size_t(mat.cols);
        std::uint8_t* out = mat.ptr<std::uint8_t>(y);
        for (int x = 0; x < mat.cols; ++x) {
            const int i = in[x];
            out[channels * x] = table[i];
            out[channels * x + 1] = table[256 + i];
            out[channels * x + 2] = table[512 + i];
            // Alpha is either 0 or 255, and the transparent index keeps its table colour, which
            // fits the unassociated alpha that describe() declares.
            if (channels == 4)
                out[channels * x + 3] = i == m_declared.transparentIndex ? 0 : 255;
        }
    }
    return true;
}

PsdCmykPixels::PsdCmykPixels(const QByteArray& bytes, const PsdDeclarations& declared)
    : m_bytes(bytes), m_declared(declared)
{
}

void PsdCmykPixels::describe(OIIO::ImageSpec& spec) const
{
    spec.width = spec.full_width = m_declared.width;
    spec.height = spec.full_height = m_declared.height;
    spec.x = spec.y = spec.full_x = spec.full_y = 0;
    // The spec follows the file's depth, yet read() fills an 8-bit or a 16-bit image whichever of
    // the two the file holds.
    spec.set_format(m_declared.depth == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    spec.channelformats.clear();
    spec.nchannels = 4;
    spec.channelnames = {"C", "M", "Y", "K"};
    spec.alpha_channel = -1;
    spec.erase_attribute("oiio:UnassociatedAlpha");
    spec.attribute("oiio:BitsPerSample", m_declared.depth);
    spec.attribute("corvane:SampleSpace", "CMYK");
    // Erased whatever its type and letter case, so no earlier profile stays beside the PSD's own.
    spec.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, m_declared.icc.size()), m_declared.icc.constData());
}

bool PsdCmykPixels::read(cv::Mat& mat, std::string& error) const
{
    // The image's depth need not be the file's: both depths are taken and the samples are scaled
    // below.
    if (mat.rows != m_declared.height || mat.cols != m_declared.width || mat.channels() != 4
        || (mat.depth() != CV_8U && mat.depth() != CV_16U)) {
        error = "the CMYK PSD does not fit the image it is read into";
        return false;
    }
    const bool wide = m_declared.depth == 16;
    for (int c = 0; c < 4; ++c) {
        // Each ink is decoded as a plane of its own and then woven into the interleaved pixels, so
        // only one decoded plane is in memory at a time. A failure at a later ink leaves the
        // earlier ones already written to `mat`.
        const std::vector<std::uint8_t> plane = psdMergedChannel(m_bytes, m_declared, c);
        if (plane.empty()) {
            error = "damaged PSD: the merged image's inks end early or do not decode";
            return false;
        }
        for (int y = 0; y < mat.rows; ++y) {
            const std::uint8_t* in = plane.data() + std::size_t(y) * std::size_t(mat.cols) * (wide ? 2 : 1);
            for (int x = 0; x < mat.cols; ++x) {
                // Stored big-endian, 0 full ink.
                const unsigned v = wide ? 65535u - (unsigned(in[2 * x]) << 8 | in[2 * x + 1]) : 255u - in[x];
                // 8 to 16 bits multiplies by 257, which takes 255 to exactly 65535. 16 to 8 bits
                // rounds to the nearest: 32768 gives 128 and 65535 gives 255. The largest product,
                // 65535 * 255, fits in 32 bits.
                if (mat.depth() == CV_16U)
                    mat.ptr<std::uint16_t>(y)[4 * x + c] = std::uint16_t(wide ? v : v * 257);
                else
                    mat.ptr<std::uint8_t>(y)[4 * x + c] = std::uint8_t(wide ? (v * 255 + 32767) / 65535 : v);
            }
        }
    }
    return true;
}
