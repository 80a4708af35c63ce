// JPEG 2000 files decoded by libopenjp2, their declarations followed or refused.
#include "imageio/jp2pixels.h"
#include <lcms2.h>
#include <opencv2/core/utility.hpp>
#include <openjpeg.h>
#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Holds no bytes of its own: `data` points into the caller's QByteArray, which must outlive the
// stream. The three callbacks below keep `at` <= `size`, so the unsigned `size - at` cannot wrap.
struct Jp2Source
{
    const uchar* data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T at;
};

// Hands out at most what is left, so a request near the end comes back short. At the end it
// returns OPJ_SIZE_T(-1), which libopenjp2 takes as the end of the stream; a plain 0 would not say
// so.
OPJ_SIZE_T jp2pixelsRead(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    auto* s = static_cast<Jp2Source*>(user);
    const OPJ_SIZE_T n = std::min(bytes, s->size - s->at);
    if (n == 0)
        return OPJ_SIZE_T(-1);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return n;
}

// Refuses a skip backwards or past the end and leaves the position as it was, which keeps `at`
// within `size`. The sign is tested first, since a negative count cast to OPJ_SIZE_T would become
// huge.
OPJ_OFF_T jp2pixelsSkip(OPJ_OFF_T bytes, void* user)
{
    auto* s = static_cast<Jp2Source*>(user);
    if (bytes < 0 || OPJ_SIZE_T(bytes) > s->size - s->at)
        return -1;
    s->at += OPJ_SIZE_T(bytes);
    return bytes;
}

// A seek to exactly `size` is allowed: it is the end position, where the next read reports the end
// of the stream.
OPJ_BOOL jp2pixelsSeek(OPJ_OFF_T to, void* user)
{
    auto* s = static_cast<Jp2Source*>(user);
    if (to < 0 || OPJ_SIZE_T(to) > s->size)
        return OPJ_FALSE;
    s->at = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

// Only the first message is kept, since later ones tend to follow from it. The constructor puts it
// into m_damaged.
void jp2pixelsKeepError(const char* message, void* user)
{
    auto* words = static_cast<std::string*>(user);
    if (words->empty())
        *words = message;
}

// Drops warnings and notices, so that only errors reach the text a failed decode leaves.
void jp2pixelsQuiet(const char*, void*) {}

// The colour specification a JP2 file's header box declares first: its
// method (1 enumerated, 2 or 3 a profile) and, for an enumerated one, its
// space. Zero method for a bare codestream or a header without one.
struct Jp2Colour
{
    int method = 0;
    quint32 space = 0;
};

// Each byte is widened to quint32 before its shift: a uchar would be promoted to int, and a byte
// of 0x80 or more shifted by 24 would run into the sign bit. The caller makes sure that four bytes
// are there.
quint32 jp2pixelsBig32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// Walks the boxes of [at, end) for one of `type`; its contents' bounds in
// `from`, `to`.
bool jp2pixelsFindBox(const uchar* data, std::size_t at, std::size_t end, const char* type, std::size_t& from,
                      std::size_t& to)
{
    // Each box begins with a 4-byte big-endian length, counted from the box's own start, and a
    // 4-byte type. Fewer than 8 bytes left cannot hold another box, so the walk ends there.
    while (end - at >= 8) {
        std::uint64_t length = jp2pixelsBig32(data + at);
        std::size_t header = 8;
        // A length of 1 means that the real one follows the type as 64 bits, which makes the
        // header 16 bytes long. A length of 0 means that the box runs to the end of the range.
        if (length == 1) {
            if (end - at < 16)
                return false;
            length = std::uint64_t(jp2pixelsBig32(data + at + 8)) << 32 | jp2pixelsBig32(data + at + 12);
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        // A length below the header's would stall the walk or step back into the box, and one
        // beyond the range would take `at` past `end` and wrap `end - at`. Either ends the search
        // as not found.
        if (length < header || length > end - at)
            return false;
        if (std::memcmp(data + at + 4, type, 4) == 0) {
            from = at + header;
            to = at + std::size_t(length);
            return true;
        }
        at += std::size_t(length);
    }
    return false;
}

// The `colr` box is sought only inside the contents of `jp2h`. Its contents are one byte of
// method, two bytes passed over, then the 4-byte space of an enumerated specification: hence at
// least 3 bytes for the method and 7 for the space. Anything shorter leaves the zero defaults.
Jp2Colour jp2pixelsColour(const QByteArray& bytes)
{
    Jp2Colour c;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    std::size_t headerFrom = 0, headerTo = 0, from = 0, to = 0;
    if (jp2pixelsFindBox(data, 0, std::size_t(bytes.size()), "jp2h", headerFrom, headerTo)
        && jp2pixelsFindBox(data, headerFrom, headerTo, "colr", from, to) && to - from >= 3) {
        c.method = data[from];
        if (c.method == 1 && to - from >= 7)
            c.space = jp2pixelsBig32(data + from + 3);
    }
    return c;
}

// Full range of `bits` unsigned.
inline int jp2pixelsTop(int bits)
{
    return (1 << bits) - 1;
}

// One sYCC sample to RGB at the components' precision, as ITU-T T.800's
// reference conversion: luma as stored, chroma about the middle of the range.
inline void jp2pixelsSycc(int offset, int top, int y, int cb, int cr, int& r, int& g, int& b)
{
    cb -= offset;
    cr -= offset;
    r = std::clamp(y + int(1.402 * double(cr)), 0, top);
    g = std::clamp(y - int(0.344 * double(cb) + 0.714 * double(cr)), 0, top);
    b = std::clamp(y + int(1.772 * double(cb)), 0, top);
}

} // namespace

// Owns the decoded picture. It outlives the codec and the stream, because read() takes the samples
// from it long after the constructor has destroyed both.
struct Jp2Pixels::Image
{
    opj_image_t* image = nullptr;
    ~Image()
    {
        if (image)
            opj_image_destroy(image);
    }
};

// Defined here, where Image is a complete type, as the unique_ptr needs it to be to delete it.
Jp2Pixels::~Jp2Pixels() = default;

// Decodes the whole picture at once and leaves the outcome in the members: m_tooLarge, m_damaged
// or m_unsupported tells why there is no usable picture. judge() runs only after a full decode
// whose declared colour space was not refused.
Jp2Pixels::Jp2Pixels(const QByteArray& bytes, qint64 maxPixels) : m_image(std::make_unique<Image>())
{
    // The 12-byte signature box that opens a JP2 file: its length (12), its type and four fixed
    // bytes. Without it the bytes are taken as a bare codestream, which has no boxes to look into
    // for a colour.
    static const char kBox[] = "\0\0\0\x0CjP  \r\n\x87\n";
    const bool boxes = bytes.size() >= 12 && std::memcmp(bytes.constData(), kBox, 12) == 0;
    opj_codec_t* codec = opj_create_decompress(boxes ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    std::string error;
    opj_set_error_handler(codec, jp2pixelsKeepError, &error);
    opj_set_warning_handler(codec, jp2pixelsQuiet, nullptr);
    opj_set_info_handler(codec, jp2pixelsQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // The stream keeps a pointer to this local, and the codec one to `error`, so both are
    // destroyed before the constructor returns. No free function is given with the user data, as
    // nothing here is the stream's to release.
    Jp2Source source{reinterpret_cast<const uchar*>(bytes.constData()), OPJ_SIZE_T(bytes.size()), 0};
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(stream, &source, nullptr);
    // libopenjp2 cannot find the length through the callbacks; it uses this one to tell how many
    // bytes are left.
    opj_stream_set_user_data_length(stream, source.size);
    opj_stream_set_read_function(stream, jp2pixelsRead);
    opj_stream_set_skip_function(stream, jp2pixelsSkip);
    opj_stream_set_seek_function(stream, jp2pixelsSeek);
    bool ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &m_image->image);
    // The size is judged from the header alone, before opj_decode spends memory on the samples.
    // Emptiness is tested first because the coordinates are unsigned: an x1 below x0 would wrap to
    // a huge width.
    if (ok) {
        const opj_image_t* im = m_image->image;
        const bool empty = im->x1 <= im->x0 || im->y1 <= im->y0;
        m_tooLarge = !empty && qint64(im->x1 - im->x0) * qint64(im->y1 - im->y0) > maxPixels;
        ok = !empty && !m_tooLarge;
    }
    // hardware_concurrency() may return 0 when the count is not known, so the clamp keeps at least
    // one thread, and at most eight.
    if (ok) {
        // Tiles decode side by side; the picture is the same.
        if (opj_has_thread_support())
            opj_codec_set_threads(codec, int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
        ok = opj_decode(codec, stream, m_image->image) && opj_end_decompress(codec, stream);
    }
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    // Too large is an outcome of its own: m_damaged and m_unsupported stay empty, so it is not
    // mistaken for a broken file.
    if (m_tooLarge)
        return;
    if (!ok) {
        m_damaged = QStringLiteral("damaged JPEG 2000 data: ")
                    + (error.empty() ? QStringLiteral("it does not decode") : QString::fromStdString(error).trimmed());
        return;
    }
    // The declaration is read from the file's own boxes, because the decoded image's color_space
    // does not tell every enumerated space apart. A file with no specification has method 0 and
    // passes both tests on to judge().
    if (boxes) {
        const Jp2Colour colour = jp2pixelsColour(bytes);
        if (colour.method == 1 && colour.space != 16 && colour.space != 17 && colour.space != 18) {
            const char* name = colour.space == 12 ? "CMYK"
                               : colour.space == 14 ? "CIE Lab"
                               : colour.space == 24 ? "e-sYCC"
                                                    : nullptr;
            m_unsupported = name ? QStringLiteral("a JPEG 2000 of the %1 colour space").arg(QLatin1String(name))
                                 : QStringLiteral("a JPEG 2000 of colour space %1").arg(colour.space);
            return;
        }
        if (colour.method > 2) {
            m_unsupported = QStringLiteral("a JPEG 2000 colour specification of method %1").arg(colour.method);
            return;
        }
    }
    judge();
}

// Turns the decoded components into what describe() and read() rely on: size, precision, sign,
// colour order and alpha. It stops at the first thing it cannot follow; the members set until then
// stay, so a reader must look at m_unsupported and m_damaged first.
void Jp2Pixels::judge()
{
    const opj_image_t* im = m_image->image;
    const auto refuse = [this](const QString& why) { m_unsupported = why; };
    if (!im || im->numcomps == 0 || !im->comps) {
        m_damaged = QStringLiteral("damaged JPEG 2000 data: no components");
        return;
    }
    const opj_image_comp_t* c = im->comps;
    const int n = int(im->numcomps);
    for (int i = 0; i < n; ++i) {
        if (!c[i].data) {
            m_damaged = QStringLiteral("damaged JPEG 2000 data: component %1 was not decoded").arg(i);
            return;
        }
    }
    // The size is the first component's own, not the extent on the reference grid. When all
    // components are subsampled alike, say 2 x 2, the picture is simply the smaller one that is
    // stored.
    m_width = int(c[0].w);
    m_height = int(c[0].h);
    m_precision = int(c[0].prec);
    m_signed = c[0].sgnd != 0;
    if (m_precision < 1 || m_precision > 16) {
        refuse(QStringLiteral("JPEG 2000 components of %1 bits").arg(m_precision));
        return;
    }
    // read() applies one offset, one top value and one scale to all channels, so they must agree
    // in depth and sign.
    for (int i = 1; i < n; ++i) {
        if (int(c[i].prec) != m_precision || (c[i].sgnd != 0) != m_signed) {
            refuse(QStringLiteral("JPEG 2000 components of different depths or signs"));
            return;
        }
    }
    // The channels' meaning as the channel definition gave it (libopenjp2 has
    // put the colours in order): 0 a colour, 1 opacity, 2 premultiplied
    // opacity, anything else no stated meaning.
    std::vector<int> colours;
    for (int i = 0; i < n; ++i) {
        switch (c[i].alpha) {
        case 0:
            colours.push_back(i);
            break;
        case 1:
        case 2:
            if (m_alpha >= 0) {
                refuse(QStringLiteral("a JPEG 2000 of two alpha channels"));
                return;
            }
            m_alpha = i;
            m_premultiplied = c[i].alpha == 2;
            break;
        default:
            refuse(QStringLiteral("a JPEG 2000 channel of no stated meaning"));
            return;
        }
    }
    // Without a channel definition, a component after the colours is the
    // alpha as stored (a grey and alpha or RGB and alpha codestream).
    int colourCount = 0;
    // A profile settles the number of colours unless color_space below names one itself. Bytes
    // that lcms cannot open are still kept in m_icc but leave the count at 0, so the components
    // decide it.
    if (im->icc_profile_len > 0) {
        m_icc = QByteArray(reinterpret_cast<const char*>(im->icc_profile_buf), int(im->icc_profile_len));
        cmsHPROFILE profile = cmsOpenProfileFromMem(im->icc_profile_buf, im->icc_profile_len);
        const cmsColorSpaceSignature space = profile ? cmsGetColorSpace(profile) : cmsColorSpaceSignature(0);
        if (profile)
            cmsCloseProfile(profile);
        if (space == cmsSigGrayData)
            colourCount = 1;
        else if (space == cmsSigRgbData)
            colourCount = 3;
        else if (profile) {
            refuse(QStringLiteral("a JPEG 2000 whose profile is not of grey or RGB colours"));
            return;
        }
    } else if (im->icc_profile_buf) {
        // libopenjp2 hands a CIE Lab declaration as a profile of no length.
        refuse(QStringLiteral("a JPEG 2000 of the CIE Lab colour space"));
        return;
    }
    switch (im->color_space) {
    case OPJ_CLRSPC_SRGB:
        colourCount = 3;
        break;
    case OPJ_CLRSPC_GRAY:
        colourCount = 1;
        break;
    case OPJ_CLRSPC_SYCC:
        colourCount = 3;
        m_sycc = true;
        break;
    case OPJ_CLRSPC_EYCC:
        refuse(QStringLiteral("a JPEG 2000 of the e-sYCC colour space"));
        return;
    case OPJ_CLRSPC_CMYK:
        refuse(QStringLiteral("a JPEG 2000 of the CMYK colour space"));
        return;
    default:
        // Nothing has named the colours yet, so their number is guessed from the components: three
        // or more are taken as RGB, fewer as grey.
        if (colourCount == 0) {
            colourCount = int(colours.size()) >= 3 ? 3 : 1;
            // A bare codestream of subsampled chroma is YCC, as its
            // reference decoder takes it.
            m_sycc = colours.size() == 3 && n == 3 && c[0].dx == 1 && c[0].dy == 1
                     && (c[1].dx != 1 || c[1].dy != 1);
        }
        break;
    }
    // Four undeclared components for three colours make the last one alpha, and so do two for one.
    // Five for three match neither and are refused below.
    if (m_alpha < 0 && int(colours.size()) == colourCount + 1) {
        m_alpha = colours.back();
        colours.pop_back();
    }
    if (int(colours.size()) != colourCount) {
        refuse(QStringLiteral("a JPEG 2000 of %1 components for %2 colours")
                   .arg(colours.size() + (m_alpha >= 0 ? 1 : 0))
                   .arg(colourCount));
        return;
    }
    // The conversion centres chroma on the middle of an unsigned range and needs three colours;
    // this also makes m_order[1] and m_order[2] valid in the loop below.
    if (m_sycc && (m_signed || colourCount != 3)) {
        refuse(QStringLiteral("a JPEG 2000 of signed or incomplete sYCC components"));
        return;
    }
    m_colours = colourCount;
    // Holds component indices, not samples, without the alpha: with opacity stored as component 0
    // and RGB after it, this is 1, 2, 3, and read() appends the 0.
    m_order = colours;
    // Every component covers the picture at full resolution, but sYCC's
    // chroma, which may be halved across, down or both.
    for (int i = 0; i < n; ++i) {
        const bool chroma = m_sycc && (i == m_order[1] || i == m_order[2]);
        const bool full = c[i].dx == c[0].dx && c[i].dy == c[0].dy && c[i].w == c[0].w && c[i].h == c[0].h;
        const bool halved = chroma && c[0].dx == 1 && c[0].dy == 1 && c[i].dx <= 2 && c[i].dy <= 2 && c[i].w > 0
                            && c[i].h > 0;
        if (!full && !halved) {
            refuse(QStringLiteral("a JPEG 2000 of components subsampled %1 x %2 outside sYCC's chroma")
                       .arg(c[i].dx)
                       .arg(c[i].dy));
            return;
        }
    }
    // The picture's size and the subsampling test above both go by component 0, so that has to be
    // the luma at full resolution.
    if (m_sycc && m_order[0] != 0) {
        refuse(QStringLiteral("a JPEG 2000 whose sYCC luma is not its first component"));
        return;
    }
}

// Overwrites what an earlier reader may have put into `spec`, so that it matches what read()
// delivers. Up to 8 bits are declared as UINT8 and 9 to 16 as UINT16; the stored precision goes
// into oiio:BitsPerSample, so 12-bit samples are UINT16 with 12 there.
void Jp2Pixels::describe(OIIO::ImageSpec& spec) const
{
    const int channels = this->channels();
    const OIIO::TypeDesc type = m_precision > 8 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    spec.width = spec.full_width = m_width;
    spec.height = spec.full_height = m_height;
    spec.x = spec.y = spec.full_x = spec.full_y = 0;
    spec.tile_width = spec.tile_height = 0;
    spec.set_format(type);
    spec.channelformats.clear();
    spec.nchannels = channels;
    spec.channelnames.clear();
    spec.default_channel_names();
    if (channels == 2)
        spec.channelnames = {"Y", "A"};
    // Alpha is always the last channel here, wherever the file stores it, because read() appends
    // it after the colours.
    spec.alpha_channel = m_alpha >= 0 ? channels - 1 : -1;
    spec.erase_attribute("oiio:UnassociatedAlpha");
    if (m_alpha >= 0)
        spec.attribute("oiio:UnassociatedAlpha", m_premultiplied ? 0 : 1);
    spec.attribute("oiio:BitsPerSample", m_precision);
    // An old profile is removed even when this picture has none, or its pixels would be shown
    // through a profile that is not theirs.
    spec.erase_attribute("ICCProfile");
    if (!m_icc.isEmpty())
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, m_icc.size()), m_icc.constData());
}

// Fills a matrix the caller has already allocated with the picture's size and channels. Its depth
// may be 8 or 16 bits whatever the precision, since samples are scaled to it. Colours are stored
// red first, not in OpenCV's usual BGR order.
bool Jp2Pixels::read(cv::Mat& mat, std::string& error) const
{
    const int channels = this->channels();
    if (!m_unsupported.isEmpty() || !m_damaged.isEmpty() || mat.rows != m_height || mat.cols != m_width
        || mat.channels() != channels || (mat.depth() != CV_8U && mat.depth() != CV_16U)) {
        error = "the JPEG 2000 picture does not fit the image it is read into";
        return false;
    }
    const opj_image_t* im = m_image->image;
    const opj_image_comp_t* c = im->comps;
    std::vector<int> order = m_order;
    if (m_alpha >= 0)
        order.push_back(m_alpha);
    const int bits = m_precision;
    const int top = jp2pixelsTop(bits);
    // Moves signed samples to start at 0: at 8 bits, -128 to 127 become 0 to 255.
    const int offset = m_signed ? 1 << (bits - 1) : 0;
    const bool sixteen = mat.depth() == CV_16U;
    const double scale = (sixteen ? 65535.0 : 255.0) / double(top);
    const bool exact = bits == (sixteen ? 16 : 8);
    // Where each pixel's chroma sample lies: the sample whose area on the
    // reference grid holds the pixel.
    std::vector<int> chromaX, chromaY;
    if (m_sycc) {
        const opj_image_comp_t& cb = c[order[1]];
        // Builds a table from pixel to chroma sample. `first` is the origin divided by the step,
        // rounded up: the grid position of the first stored sample. With origin 0 and step 2,
        // pixels 0 to 3 take samples 0, 0, 1, 1. With origin 1 they take 0, 0, 0, 1: pixel 0 would
        // fall on -1, before the first sample, and is clamped to 0.
        const auto place = [](int count, OPJ_UINT32 origin, OPJ_UINT32 step, OPJ_UINT32 samples) {
            std::vector<int> at(static_cast<std::size_t>(count));
            const std::int64_t first = (std::int64_t(origin) + step - 1) / step;
            for (int i = 0; i < count; ++i)
                at[std::size_t(i)] = int(std::clamp<std::int64_t>((std::int64_t(origin) + i) / step - first, 0,
                                                                 std::int64_t(samples) - 1));
            return at;
        };
        chromaX = place(m_width, im->x0, cb.dx, cb.w);
        chromaY = place(m_height, im->y0, cb.dy, cb.h);
    }
    // Each stripe has its own row buffer and writes only its own rows of `mat`; the components and
    // chroma tables are only read, so no lock is needed.
    cv::parallel_for_(cv::Range(0, m_height), [&](const cv::Range& rows) {
        std::vector<int> values(std::size_t(m_width) * std::size_t(channels));
        for (int y = rows.start; y < rows.end; ++y) {
            // Gathers the separate component planes into one interleaved row, pixel x's channel k
            // at x * channels + k, still at the file's precision.
            for (int k = 0; k < channels; ++k) {
                const opj_image_comp_t& comp = c[order[std::size_t(k)]];
                const bool chroma = m_sycc && (k == 1 || k == 2);
                const OPJ_INT32* row =
                    comp.data + std::size_t(chroma ? chromaY[std::size_t(y)] : y) * std::size_t(comp.w);
                for (int x = 0; x < m_width; ++x) {
                    const int v = chroma ? row[chromaX[std::size_t(x)]] : row[x];
                    values[std::size_t(x) * std::size_t(channels) + std::size_t(k)] = std::clamp(v + offset, 0, top);
                }
            }
            // Converted before scaling, since the middle and the top are those of the stored
            // precision. An alpha at p[3] is not touched.
            if (m_sycc) {
                const int middle = 1 << (bits - 1);
                for (int x = 0; x < m_width; ++x) {
                    int* p = &values[std::size_t(x) * std::size_t(channels)];
                    jp2pixelsSycc(middle, top, p[0], p[1], p[2], p[0], p[1], p[2]);
                }
            }
            uchar* out = mat.ptr(y);
            const std::size_t count = values.size();
            for (std::size_t i = 0; i < count; ++i) {
                const int v = values[i];
                // Adding 0.5 rounds to the nearest value, as the samples are not negative. For 4
                // bits into 8 the scale is 255 / 15 = 17, so 7 becomes 119 and 15 becomes 255.
                // Samples already at the matrix's depth are stored unchanged.
                const int scaled = exact ? v : int(v * scale + 0.5);
                if (sixteen)
                    reinterpret_cast<ushort*>(out)[i] = ushort(scaled);
                else
                    out[i] = uchar(scaled);
            }
        }
    });
    return true;
}
