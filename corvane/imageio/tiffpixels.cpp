#include "imageio/tiffpixels.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The largest tile a page may declare, in bytes: a tile is decoded whole
// whatever part of it the page shows. A row of a page of strips is bounded
// the same way.
constexpr uint64_t kMaxTileBytes = uint64_t(256) << 20;
// A strip that decodes to more bytes than this is decoded a row at a time
// (a 150 KB ZSTD strip can declare gigabytes of samples the picture does not
// show: extra samples left out).
constexpr uint64_t kMaxStripBytes = uint64_t(16) << 20;

bool tiffpixelsPredictorFits(uint16_t predictor, uint16_t bits, uint16_t format)
{
    switch (predictor) {
    case PREDICTOR_NONE:
        return true;
    case PREDICTOR_HORIZONTAL:
        return bits == 8 || bits == 16 || bits == 32 || bits == 64;
    case PREDICTOR_FLOATINGPOINT:
        return format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 24 || bits == 32 || bits == 64);
    default:
        return false;
    }
}

// The fax decoders report a bad code word, a line of the wrong length or data
// that ends early only as warnings, and fill the line; the other codecs
// report missing data as errors and warn about whole but odd strips (a
// PackBits run past the rows, LZW in the old bit order), which still decode.
bool tiffpixelsWarningsMeanDamage(uint16_t compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW
           || compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

bool tiffpixelsPredictorApplies(uint16_t compression)
{
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE
           || compression == COMPRESSION_DEFLATE || compression == COMPRESSION_LZMA
           || compression == COMPRESSION_ZSTD || compression == COMPRESSION_PIXARLOG;
}

// A half-precision float's value.
float tiffpixelsHalf(uint16_t h)
{
    const uint32_t sign = uint32_t(h >> 15) << 31;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    float magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? NAN : INFINITY;
    else
        magnitude = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -magnitude : magnitude;
}

// How one sample's stored value becomes the output's.
struct TiffpixelsMapping {
    uint16_t bits;
    uint16_t format;
    bool invert;
    int outMax;               // 255 or 65535
    std::vector<uint16_t> lut; // integers of up to 16 bits, by stored bit pattern

    TiffpixelsMapping(uint16_t b, uint16_t f, bool inv, int max) : bits(b), format(f), invert(inv), outMax(max)
    {
        if (format == SAMPLEFORMAT_IEEEFP || bits > 16)
            return;
        const uint32_t top = (uint32_t(1) << bits) - 1;
        lut.resize(size_t(top) + 1);
        for (uint32_t raw = 0; raw <= top; ++raw)
            lut[raw] = uint16_t(scaled(unsignedOf(raw)));
    }
    // A CIELab page's a* or b*, signed 8 or 16-bit (a* = v / 256 at 16
    // bits), as Little CMS's 16-bit encoding of them ((a* + 128) * 257).
    static TiffpixelsMapping labChroma(uint16_t bits, int max)
    {
        TiffpixelsMapping m(bits, SAMPLEFORMAT_INT, false, max);
        if (bits == 16 && max == 65535) {
            for (uint16_t& v : m.lut)
                v = uint16_t(std::min<uint32_t>(65535, (uint32_t(v) * 257 + 128) / 256));
        }
        return m;
    }
    // Signed samples are offset to unsigned: flipping the sign bit of the
    // two's complement pattern adds 2^(bits-1).
    uint64_t unsignedOf(uint64_t raw) const
    {
        return format == SAMPLEFORMAT_INT ? raw ^ (uint64_t(1) << (bits - 1)) : raw;
    }
    uint32_t scaled(uint64_t u) const
    {
        const uint64_t top = (uint64_t(1) << bits) - 1;
        const uint32_t v = uint32_t((u * uint64_t(outMax) + top / 2) / top);
        return invert ? uint32_t(outMax) - v : v;
    }
    uint32_t ofFloat(double f) const
    {
        if (invert)
            f = 1.0 - f;
        if (!(f > 0.0))
            return 0;
        if (f >= 1.0)
            return uint32_t(outMax);
        return uint32_t(f * outMax + 0.5);
    }
};

// Sample `i` of a decoded row, as its stored bit pattern (integers) or value
// (floats): libtiff hands 16-, 24-, 32- and 64-bit samples in the machine's
// byte order, others packed from the most significant bit.
template <typename Out>
void tiffpixelsConvertRow(const uint8_t* src, size_t first, size_t step, size_t count, Out* dst, size_t dstStep,
                          const TiffpixelsMapping& m)
{
    const bool floats = m.format == SAMPLEFORMAT_IEEEFP;
    if (!floats && !m.lut.empty()) {
        const uint16_t* lut = m.lut.data();
        if (m.bits == 8) {
            for (size_t x = 0, i = first; x < count; ++x, i += step)
                dst[x * dstStep] = Out(lut[src[i]]);
        } else if (m.bits == 16) {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
            for (size_t x = 0, i = first; x < count; ++x, i += step)
                dst[x * dstStep] = Out(lut[s[i]]);
        } else {
            const uint32_t mask = (uint32_t(1) << m.bits) - 1;
            for (size_t x = 0, i = first; x < count; ++x, i += step) {
                const uint64_t bit = uint64_t(i) * m.bits;
                const uint8_t* p = src + bit / 8;
                // Up to 16 bits starting anywhere in a byte span three bytes.
                const uint32_t window = (uint32_t(p[0]) << 16) | (uint32_t(bit % 8 + m.bits > 8 ? p[1] : 0) << 8)
                                        | uint32_t(bit % 8 + m.bits > 16 ? p[2] : 0);
                const uint32_t raw = (window >> (24 - bit % 8 - m.bits)) & mask;
                dst[x * dstStep] = Out(lut[raw]);
            }
        }
        return;
    }
    for (size_t x = 0, i = first; x < count; ++x, i += step) {
        uint32_t v = 0;
        if (floats) {
            double f = 0;
            switch (m.bits) {
            case 16: f = tiffpixelsHalf(reinterpret_cast<const uint16_t*>(src)[i]); break;
            case 32: f = reinterpret_cast<const float*>(src)[i]; break;
            default: f = reinterpret_cast<const double*>(src)[i]; break;
            }
            v = m.ofFloat(f);
        } else if (m.bits == 32) {
            v = m.scaled(m.unsignedOf(reinterpret_cast<const uint32_t*>(src)[i]));
        } else if (m.bits == 24) {
            const uint8_t* p = src + i * 3;
            v = m.scaled(m.unsignedOf(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16));
        } else {
            // Up to 32 bits starting anywhere in a byte span five bytes.
            const uint64_t bit = uint64_t(i) * m.bits;
            const uint64_t last = (bit + m.bits - 1) / 8;
            uint64_t window = 0;
            for (uint64_t k = bit / 8; k < bit / 8 + 5; ++k)
                window = (window << 8) | (k <= last ? src[k] : 0);
            const uint64_t raw = (window >> (40 - bit % 8 - m.bits)) & ((uint64_t(1) << m.bits) - 1);
            v = m.scaled(m.unsignedOf(raw));
        }
        dst[x * dstStep] = Out(v);
    }
}

int tiffpixelsPhotometricColours(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE:
        return 1;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 3;
    }
}

// The colour space of the page's embedded profile; 0 without one that opens.
cmsColorSpaceSignature tiffpixelsProfileSpace(TIFF* tif)
{
    uint32_t bytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &bytes, &icc) != 1 || !icc || bytes == 0)
        return cmsColorSpaceSignature(0);
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc, bytes);
    if (!profile)
        return cmsColorSpaceSignature(0);
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsCloseProfile(profile);
    return space;
}

// Whether an embedded profile of `space` can describe the page's samples:
// grey and colour samples take a grey or an RGB profile (one of the other
// kind of the two is set aside by the reader, as many writers embed their
// working space in every file), inks a CMYK one and Lab a Lab one. Other
// interpretations are judged by their readers.
bool tiffpixelsProfileFits(uint16_t photometric, cmsColorSpaceSignature space)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_RGB: case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
        return space == cmsSigGrayData || space == cmsSigRgbData;
    case PHOTOMETRIC_SEPARATED:
        return space == cmsSigCmykData;
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB:
        return space == cmsSigLabData;
    default:
        return true;
    }
}

QString tiffpixelsSpaceName(cmsColorSpaceSignature space)
{
    switch (space) {
    case cmsSigGrayData: return QStringLiteral("grey");
    case cmsSigRgbData: return QStringLiteral("RGB");
    case cmsSigCmykData: return QStringLiteral("CMYK");
    case cmsSigLabData: return QStringLiteral("Lab");
    default: {
        const uint32_t s = uint32_t(space);
        const char signature[4] = {char(s >> 24), char(s >> 16 & 0xff), char(s >> 8 & 0xff), char(s & 0xff)};
        return QString::fromLatin1(signature, 4).trimmed();
    }
    }
}

} // namespace

// The rows and columns one strip or tile covers, and its sample plane.
struct TiffPixels::Piece {
    uint32_t x0, y0, cols, rows;
    int plane;       // separate planes: the sample the piece holds; else -1
    tmsize_t rowBytes;
};

TiffPixels::Directory TiffPixels::photoOf(TIFF* tif)
{
    uint32_t type = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
    if (!(type & FILETYPE_REDUCEDIMAGE))
        return Directory();
    // The SubIFD list belongs to the directory read last: copied first.
    std::vector<uint64_t> subIfds;
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) == 1 && offsets)
        subIfds.assign(offsets, offsets + count);
    Directory best;
    uint64_t bestPixels = 0;
    const auto consider = [&](const Directory& where) {
        uint32_t kind = 0, width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        const uint64_t pixels = uint64_t(width) * height;
        if (!(kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) && pixels > bestPixels) {
            best = where;
            bestPixels = pixels;
        }
    };
    for (tdir_t page = 1; TIFFReadDirectory(tif) == 1; ++page)
        consider({page, 0});
    for (const uint64_t offset : subIfds) {
        if (TIFFSetSubDirectory(tif, offset) == 1)
            consider({0, offset});
    }
    moveTo(tif, best);
    return best;
}

bool TiffPixels::moveTo(TIFF* tif, const Directory& where)
{
    if (where.subIfd != 0)
        return TIFFSetSubDirectory(tif, where.subIfd) == 1;
    return TIFFSetDirectory(tif, where.page) == 1;
}

TiffPixels::TiffPixels(TIFF* tif, const Directory& where) : m_where(where)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &m_width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &m_height);
    // BitsPerSample, like the others, has a default (1): bilevel files often
    // leave it out.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &m_bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &m_samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &m_format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m_compression);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    m_separate = planar == PLANARCONFIG_SEPARATE && m_samples > 1;
    m_tiled = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &m_rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &m_tileLength);
    // libtiff names the interpretation of a page that lacks it, as its
    // other readers take it.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &m_photometric) != 1)
        m_photometric = m_samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!m_where.first()) {
        // The first page's declarations, which the image spec holds, are the
        // preview's: the photograph's own take their place.
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &m_orientation);
        uint32_t iccBytes = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) == 1 && icc)
            m_icc.assign(static_cast<const uint8_t*>(icc), static_cast<const uint8_t*>(icc) + iccBytes);
    }

    if (!TIFFIsCODECConfigured(m_compression)) {
        m_unsupported = QStringLiteral("compression %1 is not supported").arg(m_compression);
        return;
    }
    if (m_tiled && (m_tileWidth == 0 || m_tileLength == 0
                    || uint64_t(m_tileWidth) * m_tileLength * m_samples * ((m_bits + 7) / 8) > kMaxTileBytes)) {
        m_unsupported = QStringLiteral("tiles of %1 x %2 pixels are not supported").arg(m_tileWidth).arg(m_tileLength);
        return;
    }
    const uint64_t rowBytes = TIFFScanlineSize64(tif);
    if (!m_tiled && rowBytes > kMaxTileBytes) {
        m_unsupported = QStringLiteral("rows of %1 bytes are not supported").arg(rowBytes);
        return;
    }
    uint16_t predictor = PREDICTOR_NONE;
    if (tiffpixelsPredictorApplies(m_compression))
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    if (!tiffpixelsPredictorFits(predictor, m_bits, m_format)) {
        m_unsupported = QStringLiteral("predictor %1 with %2-bit samples is not supported").arg(predictor).arg(m_bits);
        return;
    }

    const bool jpegYCbCr = m_photometric == PHOTOMETRIC_YCBCR && m_compression == COMPRESSION_JPEG;
    // A profile of another colour space than the samples' says the page is
    // not what its samples are: it is refused rather than set aside.
    const cmsColorSpaceSignature profile = tiffpixelsProfileSpace(tif);
    if (profile != cmsColorSpaceSignature(0) && !tiffpixelsProfileFits(m_photometric, profile)) {
        m_unsupported = QStringLiteral("an embedded profile of %1 colours for samples of photometric "
                                       "interpretation %2 is not supported")
                            .arg(tiffpixelsSpaceName(profile))
                            .arg(m_photometric);
        return;
    }
    // Inks whose embedded profile says what they print as, and CIE Lab, are
    // handed as samples for Little CMS.
    if (m_photometric == PHOTOMETRIC_SEPARATED && profile == cmsSigCmykData)
        m_space = Space::Cmyk;
    else if (m_photometric == PHOTOMETRIC_CIELAB || m_photometric == PHOTOMETRIC_ICCLAB)
        m_space = Space::Lab;
    if (m_photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t inkSet = INKSET_CMYK, inks = 4;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        const bool inksNamed = TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) == 1;
        if (inkSet != INKSET_CMYK) {
            m_unsupported = QStringLiteral("inks other than CMYK (InkSet %1) are not supported").arg(inkSet);
            return;
        }
        if (inksNamed && inks != 4) {
            m_unsupported = QStringLiteral("CMYK of %1 inks (NumberOfInks) is not supported").arg(inks);
            return;
        }
    }
    if (m_photometric == PHOTOMETRIC_ITULAB) {
        m_unsupported = QStringLiteral("CIE Lab in ITU-T T.42's encoding (photometric interpretation 10) is not "
                                       "supported");
        return;
    }
    if (m_space == Space::Lab
        && !((m_bits == 8 || (m_bits == 16 && m_photometric == PHOTOMETRIC_CIELAB))
             && m_format != SAMPLEFORMAT_IEEEFP)) {
        m_unsupported = QStringLiteral("%1-bit%2 %3 samples are not supported")
                            .arg(m_bits)
                            .arg(m_format == SAMPLEFORMAT_IEEEFP ? QStringLiteral(" floating-point") : QString())
                            .arg(m_photometric == PHOTOMETRIC_CIELAB ? QStringLiteral("CIELab")
                                                                     : QStringLiteral("ICCLab"));
        return;
    }
    const bool direct = m_photometric == PHOTOMETRIC_MINISBLACK || m_photometric == PHOTOMETRIC_MINISWHITE
                        || m_photometric == PHOTOMETRIC_RGB || jpegYCbCr || m_space != Space::Device;
    if (!direct || m_compression == COMPRESSION_OJPEG) {
        // libtiff's RGBA reader turns these into RGB; it shows no alpha of them.
        // Begun, not only asked: some layouts it accepts it cannot put.
        char message[1024] = {};
        TIFFRGBAImage probe{};
        const bool begun = TIFFRGBAImageOK(tif, message) == 1 && TIFFRGBAImageBegin(&probe, tif, 1, message) == 1;
        if (begun)
            TIFFRGBAImageEnd(&probe);
        if (!begun) {
            m_unsupported = QString::fromLatin1(message);
            if (m_unsupported.isEmpty())
                m_unsupported = QStringLiteral("photometric interpretation %1 is not supported").arg(m_photometric);
            return;
        }
        // The RGBA reader shows no alpha of these pages (CMYK with alpha:
        // five samples): the page would lose it, and with associated alpha
        // show its colours multiplied.
        const int listed = std::min<int>(extraCount, std::max(0, int(m_samples) - 1));
        for (int i = 0; i < listed; ++i) {
            if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
                m_unsupported = QStringLiteral("alpha with photometric interpretation %1%2 is not supported")
                                    .arg(m_photometric)
                                    .arg(m_photometric == PHOTOMETRIC_SEPARATED ? QStringLiteral(" (CMYK)")
                                                                                : QString());
                return;
            }
        }
        m_road = Road::Rgba;
        m_colours = 3;
        return;
    }

    m_colours = tiffpixelsPhotometricColours(m_photometric);
    const bool integers = m_format == SAMPLEFORMAT_UINT || m_format == SAMPLEFORMAT_INT
                          || m_format == SAMPLEFORMAT_VOID;
    const bool floats = m_format == SAMPLEFORMAT_IEEEFP && (m_bits == 16 || m_bits == 32 || m_bits == 64);
    if (!(integers && m_bits >= 1 && m_bits <= 32) && !floats) {
        m_unsupported = QStringLiteral("%1-bit samples of sample format %2 are not supported").arg(m_bits).arg(m_format);
        return;
    }
    if (m_format == SAMPLEFORMAT_VOID)
        m_format = SAMPLEFORMAT_UINT;
    if (jpegYCbCr && m_bits != 8) {
        m_unsupported = QStringLiteral("JPEG data of %1-bit samples is not supported").arg(m_bits);
        return;
    }
    const int extras = int(m_samples) - m_colours;
    if (extras < 0) {
        m_unsupported = QStringLiteral("%1 samples per pixel are too few for photometric interpretation %2")
                            .arg(m_samples)
                            .arg(m_photometric);
        return;
    }
    // The extra samples are the last ones; a page may list fewer than it has.
    const int listed = std::min<int>(extraCount, extras);
    for (int i = 0; i < listed; ++i) {
        if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
            m_alphaSample = int(m_samples) - listed + i;
            m_alphaAssociated = extra[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    if (m_alphaSample >= 0 && m_space != Space::Device) {
        m_unsupported = QStringLiteral("alpha with %1 samples is not supported")
                            .arg(m_space == Space::Cmyk ? QStringLiteral("CMYK") : QStringLiteral("CIE Lab"));
        return;
    }
}

OIIO::TypeDesc TiffPixels::sampleType() const
{
    if (m_road == Road::Rgba)
        return OIIO::TypeDesc::UINT8;
    if (m_format == SAMPLEFORMAT_IEEEFP)
        return m_bits == 16 ? OIIO::TypeDesc::HALF : m_bits == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::DOUBLE;
    const bool sign = m_format == SAMPLEFORMAT_INT;
    if (m_bits <= 8)
        return sign ? OIIO::TypeDesc::INT8 : OIIO::TypeDesc::UINT8;
    if (m_bits <= 16)
        return sign ? OIIO::TypeDesc::INT16 : OIIO::TypeDesc::UINT16;
    return sign ? OIIO::TypeDesc::INT32 : OIIO::TypeDesc::UINT32;
}

void TiffPixels::describe(OIIO::ImageSpec& spec) const
{
    if (!m_where.first()) {
        spec.width = spec.full_width = int(m_width);
        spec.height = spec.full_height = int(m_height);
        spec.x = spec.y = spec.full_x = spec.full_y = 0;
        spec.tile_width = m_tiled ? int(m_tileWidth) : 0;
        spec.tile_height = m_tiled ? int(m_tileLength) : 0;
        if (m_orientation != 0)
            spec.attribute("Orientation", int(m_orientation));
        if (!m_icc.empty())
            spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(m_icc.size())), m_icc.data());
    }
    spec.nchannels = channels();
    spec.set_format(sampleType());
    spec.channelformats.clear();
    spec.default_channel_names();
    if (m_colours == 1)
        spec.channelnames[0] = "Y";
    spec.erase_attribute("corvane:SampleSpace");
    if (m_space == Space::Cmyk) {
        spec.channelnames = {"C", "M", "Y", "K"};
        spec.attribute("corvane:SampleSpace", "CMYK");
    } else if (m_space == Space::Lab) {
        spec.channelnames = {"L", "a", "b"};
        spec.attribute("corvane:SampleSpace", "Lab");
    }
    spec.alpha_channel = m_alphaSample >= 0 ? m_colours : -1;
    if (spec.alpha_channel >= 0)
        spec.channelnames[size_t(spec.alpha_channel)] = "A";
    spec.attribute("oiio:BitsPerSample", int(m_road == Road::Rgba ? 8 : m_bits));
    if (m_alphaSample >= 0 && m_alphaAssociated)
        spec.erase_attribute("oiio:UnassociatedAlpha");
    else if (m_alphaSample >= 0)
        spec.attribute("oiio:UnassociatedAlpha", 1);
}

TiffPixels::Piece TiffPixels::pieceOf(uint32_t index) const
{
    Piece p{};
    const uint32_t across = m_tiled ? (m_width + m_tileWidth - 1) / m_tileWidth : 1;
    const uint32_t stepDown = m_tiled ? m_tileLength : std::max<uint32_t>(1, std::min(m_rowsPerStrip, m_height));
    const uint32_t down = (m_height + stepDown - 1) / stepDown;
    const uint32_t perPlane = across * down;
    p.plane = m_separate ? int(index / perPlane) : -1;
    const uint32_t at = index % perPlane;
    p.x0 = m_tiled ? (at % across) * m_tileWidth : 0;
    p.y0 = (at / across) * stepDown;
    p.cols = m_tiled ? std::min(m_tileWidth, m_width - p.x0) : m_width;
    p.rows = std::min(stepDown, m_height - p.y0);
    return p;
}

// Whether libtiff's decoded strips are the output's rows as they are.
bool TiffPixels::direct(const cv::Mat& mat) const
{
    const bool sameDepth = (m_bits == 8 && mat.depth() == CV_8U) || (m_bits == 16 && mat.depth() == CV_16U);
    return !m_tiled && !m_separate && sameDepth && m_format == SAMPLEFORMAT_UINT
           && m_photometric != PHOTOMETRIC_MINISWHITE && m_photometric != PHOTOMETRIC_CIELAB
           && int(m_samples) == channels() && mat.isContinuous();
}

bool TiffPixels::readPiece(TIFF* tif, uint32_t index, std::vector<uint8_t>& buffer, cv::Mat& mat,
                           std::string& error) const
{
    const Piece p = pieceOf(index);
    if (p.rows == 0 || p.cols == 0)
        return true;
    const tmsize_t rowBytes = m_tiled ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    const tmsize_t need = rowBytes * tmsize_t(p.rows);
    auto decode = [&](void* into, tmsize_t size) {
        return m_tiled ? TIFFReadEncodedTile(tif, index, into, size) : TIFFReadEncodedStrip(tif, index, into, size);
    };
    if (direct(mat) && rowBytes == tmsize_t(mat.step[0])) {
        if (decode(mat.ptr(int(p.y0)), need) != need) {
            error = (m_tiled ? "tile " : "strip ") + std::to_string(index) + " does not decode in full";
            return false;
        }
        return true;
    }
    const int outChannels = mat.channels();
    const size_t step = m_separate ? 1 : size_t(m_samples);
    const int outMax = mat.depth() == CV_8U ? 255 : 65535;
    const TiffpixelsMapping colour(m_bits, m_format, m_photometric == PHOTOMETRIC_MINISWHITE, outMax);
    const TiffpixelsMapping alpha(m_bits, m_format, false, outMax);
    // CIELab's a* and b* are signed whatever SampleFormat says.
    const bool signedChroma = m_photometric == PHOTOMETRIC_CIELAB;
    const TiffpixelsMapping chroma = signedChroma ? TiffpixelsMapping::labChroma(m_bits, outMax) : colour;
    // Rows [r0, r0 + n) of the piece, decoded at `rows`, into the output.
    const auto convert = [&](const uint8_t* rows, uint32_t r0, uint32_t n) {
        for (int c = 0; c < outChannels; ++c) {
            const int sample = c < m_colours ? c : m_alphaSample;
            if (m_separate && sample != p.plane)
                continue;
            const TiffpixelsMapping& m = c >= m_colours ? alpha : (c == 1 || c == 2) && signedChroma ? chroma : colour;
            const size_t first = m_separate ? 0 : size_t(sample);
            for (uint32_t r = 0; r < n; ++r) {
                const uint8_t* src = rows + size_t(r) * size_t(rowBytes);
                uchar* row = mat.ptr(int(p.y0 + r0 + r));
                const size_t at = size_t(p.x0) * size_t(outChannels) + size_t(c);
                if (mat.depth() == CV_8U)
                    tiffpixelsConvertRow(src, first, step, p.cols, row + at, size_t(outChannels), m);
                else
                    tiffpixelsConvertRow(src, first, step, p.cols, reinterpret_cast<ushort*>(row) + at,
                                         size_t(outChannels), m);
            }
        }
    };
    if (rowBytes <= 0) {
        error = "the page's strips do not hold its rows";
        return false;
    }
    if (!m_tiled && uint64_t(need) > kMaxStripBytes) {
        // In order, so that the codec goes on where the last row ended.
        buffer.resize(size_t(rowBytes));
        const uint16_t plane = uint16_t(std::max(0, p.plane));
        for (uint32_t r = 0; r < p.rows; ++r) {
            if (TIFFReadScanline(tif, buffer.data(), p.y0 + r, plane) != 1) {
                error = "strip " + std::to_string(index) + " does not decode in full";
                return false;
            }
            convert(buffer.data(), r, 1);
        }
        return true;
    }
    const tmsize_t pieceBytes = m_tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (pieceBytes < need) {
        error = "the page's strips do not hold its rows";
        return false;
    }
    buffer.resize(size_t(pieceBytes));
    if (decode(buffer.data(), pieceBytes) < need) {
        error = (m_tiled ? "tile " : "strip ") + std::to_string(index) + " does not decode in full";
        return false;
    }
    convert(buffer.data(), 0, p.rows);
    return true;
}

bool TiffPixels::read(const Opener& open, cv::Mat& mat, std::string& error) const
{
    if (!m_unsupported.isEmpty() || mat.rows != int(m_height) || mat.cols != int(m_width)
        || mat.channels() != channels() || (mat.depth() != CV_8U && mat.depth() != CV_16U)) {
        error = "the page cannot be decoded into the image given";
        return false;
    }
    if (m_road == Road::Rgba)
        return readRgba(open, mat, error);
    std::string first;
    const bool warningsCount = tiffpixelsWarningsMeanDamage(m_compression);
    const uint32_t stepDown = m_tiled ? m_tileLength : std::max<uint32_t>(1, std::min(m_rowsPerStrip, m_height));
    const uint64_t across = m_tiled ? (m_width + m_tileWidth - 1) / m_tileWidth : 1;
    const uint64_t pieces = across * ((m_height + stepDown - 1) / stepDown) * (m_separate ? m_samples : 1);
    std::mutex lock;
    std::atomic<bool> failed{false};
    const int tasks = std::max(1, std::min<int>(int(std::min<uint64_t>(pieces, 1u << 30)), 4 * cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, int(pieces)), [&](const cv::Range& range) {
        std::string errors, warnings, why;
        TIFF* t = open(errors, warnings);
        bool ok = t != nullptr && (m_where.first() || moveTo(t, m_where));
        if (ok && m_photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<uint8_t> buffer;
        for (int i = range.start; ok && !failed && i < range.end; ++i)
            ok = readPiece(t, uint32_t(i), buffer, mat, why) && errors.empty() && (!warningsCount || warnings.empty());
        if (t)
            TIFFClose(t);
        if (!ok) {
            failed = true;
            std::lock_guard<std::mutex> g(lock);
            if (first.empty())
                first = !errors.empty() ? errors : !warnings.empty() ? warnings : !why.empty() ? why
                                                                                               : "libtiff cannot open the file";
        }
    }, tasks);
    error = first;
    return !failed;
}

bool TiffPixels::readRgba(const Opener& open, cv::Mat& mat, std::string& error) const
{
    std::string errors, warnings;
    TIFF* tif = open(errors, warnings);
    if (tif && !m_where.first() && !moveTo(tif, m_where)) {
        TIFFClose(tif);
        tif = nullptr;
    }
    if (!tif) {
        error = errors.empty() ? "libtiff cannot open the file" : errors;
        return false;
    }
    // Rows as stored: the reader turns the picture upright by its orientation
    // afterwards, as for every file.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    cv::Mat rgba(int(m_height), int(m_width), CV_8UC4);
    const bool ok = TIFFReadRGBAImageOriented(tif, m_width, m_height, reinterpret_cast<uint32_t*>(rgba.data),
                                              orientation, 1) == 1;
    TIFFClose(tif);
    if (!ok || !errors.empty() || (tiffpixelsWarningsMeanDamage(m_compression) && !warnings.empty())) {
        error = !errors.empty() ? errors : !warnings.empty() ? warnings : "libtiff cannot decode the page";
        return false;
    }
    // libtiff packs each pixel as A << 24 | B << 16 | G << 8 | R.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words read as bytes R, G, B, A");
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    if (mat.depth() == CV_16U)
        rgb.convertTo(mat, CV_16U, 257.0);
    else
        rgb.copyTo(mat);
    return true;
}
