// JPEG 2000 fixtures written with libopenjp2 and read back by opj_decompress.
#include "imageio/jp2layouts.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <openjpeg.h>
#include <cstring>
#include <random>

namespace iotest {

namespace {

// Rounds up for a non-negative a and a positive b: 7 over 2 gives 4.
int ceilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

// Given to the codec as its message handlers, so its messages are dropped and failures show only
// in return values.
void jp2layoutsQuiet(const char*, void*) {}

} // namespace

// Describes the components on the reference grid, fills them from the seeded generator, encodes
// them without loss and, for premultiplied alpha in a JP2 file, corrects the channel definition
// afterwards. False means that some step failed; a partly written file may then remain.
bool writeJp2(const QString& path, const Jp2Layout& l, unsigned seed)
{
    const int n = l.components;
    std::vector<opj_image_cmptparm_t> parms(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        opj_image_cmptparm_t& p = parms[std::size_t(i)];
        std::memset(&p, 0, sizeof p);
        const cv::Point step = l.subsampling.empty() ? cv::Point(1, 1) : l.subsampling[std::size_t(i)];
        p.dx = OPJ_UINT32(step.x);
        p.dy = OPJ_UINT32(step.y);
        p.x0 = OPJ_UINT32(ceilDiv(l.origin.x, step.x));
        p.y0 = OPJ_UINT32(ceilDiv(l.origin.y, step.y));
        // A component has the grid points that are multiples of its step. With origin 3, width 10
        // and step 2 it runs from 2 to 7, so it is 5 wide, not half of 10 by chance but by these
        // two roundings.
        p.w = OPJ_UINT32(ceilDiv(l.origin.x + l.width, step.x)) - p.x0;
        p.h = OPJ_UINT32(ceilDiv(l.origin.y + l.height, step.y)) - p.y0;
        p.prec = OPJ_UINT32(l.precision);
        p.sgnd = l.isSigned ? 1 : 0;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(n), parms.data(), OPJ_COLOR_SPACE(l.colourSpace));
    if (!image)
        return false;
    image->x0 = OPJ_UINT32(l.origin.x);
    image->y0 = OPJ_UINT32(l.origin.y);
    image->x1 = OPJ_UINT32(l.origin.x + l.width);
    image->y1 = OPJ_UINT32(l.origin.y + l.height);
    std::mt19937 random(seed);
    const int top = (1 << l.precision) - 1;
    // Samples are made from 0 to top and shifted when stored: signed 8-bit ones end up from -128
    // to 127.
    const int low = l.isSigned ? -(1 << (l.precision - 1)) : 0;
    // The first component with a non-zero alpha type, or -1; type 2 means premultiplied.
    const int alphaAt = [&] {
        for (int i = 0; i < int(l.alpha.size()); ++i)
            if (l.alpha[std::size_t(i)] != 0)
                return i;
        return -1;
    }();
    const bool premultiplied = alphaAt >= 0 && l.alpha[std::size_t(alphaAt)] == 2;
    // The alpha first, so premultiplied colours can stay under it.
    std::vector<int> order;
    if (alphaAt >= 0)
        order.push_back(alphaAt);
    for (int i = 0; i < n; ++i)
        if (i != alphaAt)
            order.push_back(i);
    for (int i : order) {
        opj_image_comp_t& c = image->comps[i];
        if (!l.alpha.empty())
            c.alpha = OPJ_UINT16(l.alpha[std::size_t(i)]);
        // Neighbouring samples differ by a bounded random step, from -32 to 32 at 8 bits, so that
        // rows vary smoothly instead of being noise.
        std::uniform_int_distribution<int> step(-top / 8 - 1, top / 8 + 1);
        std::uniform_int_distribution<int> any(0, top);
        for (OPJ_UINT32 y = 0; y < c.h; ++y) {
            int v = any(random);
            for (OPJ_UINT32 x = 0; x < c.w; ++x) {
                v = std::clamp(v + step(random), 0, top);
                int stored = v;
                // Scales a colour by the alpha already stored: 200 under 128 of 255 becomes 100.
                // Only components of equal size qualify, since both use the same index. In the
                // alpha itself, columns 0, 14, 28 are zero and columns 7, 21, 35 hold 1 to 4.
                if (premultiplied && i != alphaAt && c.w == image->comps[alphaAt].w && c.h == image->comps[alphaAt].h)
                    stored = v * image->comps[alphaAt].data[y * c.w + x] / top;
                else if (i == alphaAt && x % 7 == 0)
                    stored = x % 14 == 0 ? 0 : 1 + v % 4; // low and zero opacity, where division shows
                c.data[y * c.w + x] = stored + low;
            }
        }
    }
    // The image only borrows the layout's bytes, which is why the pointer is cleared again before
    // the image is destroyed.
    if (!l.icc.isEmpty()) {
        image->icc_profile_buf = reinterpret_cast<OPJ_BYTE*>(const_cast<char*>(l.icc.constData()));
        image->icc_profile_len = OPJ_UINT32(l.icc.size());
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0; // lossless
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 3;
    parameters.image_offset_x0 = l.origin.x;
    parameters.image_offset_y0 = l.origin.y;
    // Without a tile width the encoder's defaults stand.
    if (l.tile.width > 0) {
        parameters.tile_size_on = OPJ_TRUE;
        parameters.cp_tx0 = l.tileOrigin.x;
        parameters.cp_ty0 = l.tileOrigin.y;
        parameters.cp_tdx = l.tile.width;
        parameters.cp_tdy = l.tile.height;
    }
    const bool subsampled = !l.subsampling.empty();
    // The colour transform mixes the first three components sample by sample, so they must be of
    // one size; colour space 3 is sYCC, already split into luma and chroma.
    parameters.tcp_mct = (n >= 3 && l.colourSpace != 3 && !subsampled) ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(l.codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_set_warning_handler(codec, jp2layoutsQuiet, nullptr);
    opj_set_info_handler(codec, jp2layoutsQuiet, nullptr);
    opj_set_error_handler(codec, jp2layoutsQuiet, nullptr);
    bool ok = opj_setup_encoder(codec, &parameters, image);
    opj_stream_t* stream = ok ? opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE)
                              : nullptr;
    // Each step runs only if the one before succeeded; a null stream from a failed setup stops the
    // chain at once.
    ok = stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream)
         && opj_end_compress(codec, stream);
    // Destroying the stream closes the file, which has to happen before it is opened again below.
    if (stream)
        opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    image->icc_profile_buf = nullptr;
    image->icc_profile_len = 0;
    opj_image_destroy(image);
    // The encoder marks every alpha as plain opacity: a premultiplied one
    // gets its type written into the channel definition here.
    if (ok && premultiplied && !l.codestream) {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite))
            return false;
        QByteArray bytes = f.readAll();
        const int at = bytes.indexOf("cdef");
        if (at < 0)
            return false;
        // After the name come a 2-byte count and entries of 6 bytes: channel, type and
        // association, 2 bytes each. The type's low byte is therefore at entry + 3; for the fourth
        // entry that is at + 27.
        const int entries = (uchar(bytes[at + 4]) << 8) | uchar(bytes[at + 5]);
        for (int e = 0; e < entries; ++e) {
            const int entry = at + 6 + 6 * e;
            if (((uchar(bytes[entry]) << 8) | uchar(bytes[entry + 1])) == alphaAt)
                bytes[entry + 3] = 2;
        }
        // The length has not changed, so writing from the start replaces the whole file.
        ok = f.seek(0) && f.write(bytes) == bytes.size();
    }
    return ok;
}

// Runs opj_decompress to get raw samples and opj_dump to learn how to cut them into components.
// Returns one CV_32S matrix per component, or an empty vector with the reason in `error` when that
// is given.
std::vector<cv::Mat> opjDecompressComponents(const QString& path, QString* error)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.rawl"));
    QProcess p;
    p.start(QStringLiteral("opj_decompress"), {QStringLiteral("-i"), path, QStringLiteral("-o"), out});
    const bool ran = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString words = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    QFile f(out);
    if (!ran || !f.open(QIODevice::ReadOnly)) {
        // A program that could not be started says nothing itself, so QProcess's own error text is
        // used.
        if (error)
            *error = words.isEmpty() ? p.errorString() : words;
        return {};
    }
    const QByteArray bytes = f.readAll();
    // The components' sizes and depths come from the decoder's own dump of
    // the file: opj_decompress writes them one after another, each sample
    // in one byte up to 8 bits, else two (little-endian), signed where the
    // component is.
    QProcess dump;
    dump.start(QStringLiteral("opj_dump"), {QStringLiteral("-i"), path});
    dump.waitForFinished(60000);
    const QString info = QString::fromLocal8Bit(dump.readAllStandardOutput());
    std::vector<cv::Mat> components;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<cv::Point> steps;
    std::vector<int> precs, signs;
    for (const QString& line : info.split('\n')) {
        const QString t = line.trimmed();
        // Takes the number after "key=" from a line split at blanks and commas, so "dx=2, dy=1"
        // serves both keys; `into` keeps its value when the key is absent.
        const auto grab = [&](const char* key, int& into) {
            const QString k = QLatin1String(key);
            for (const QString& part : t.split(QRegExp(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts))
                if (part.startsWith(k + '='))
                    into = part.mid(k.size() + 1).toInt();
        };
        // The match is at the line's start, so a line beginning "tdx=" is not taken for "dx=".
        // Steps, depths and signs are collected in separate lists and belong together by position.
        if (t.startsWith(QLatin1String("x0=")))
            grab("x0", x0), grab("y0", y0);
        else if (t.startsWith(QLatin1String("x1=")))
            grab("x1", x1), grab("y1", y1);
        else if (t.startsWith(QLatin1String("dx="))) {
            cv::Point s;
            grab("dx", s.x);
            grab("dy", s.y);
            steps.push_back(s);
        } else if (t.startsWith(QLatin1String("prec="))) {
            int v = 0;
            grab("prec", v);
            precs.push_back(v);
        } else if (t.startsWith(QLatin1String("sgnd="))) {
            int v = 0;
            grab("sgnd", v);
            signs.push_back(v);
        }
    }
    // opj_decompress brings sYCC chroma to the luma's size; every component
    // it writes is then of the first one's size.
    const int n = int(steps.size());
    // The same rounding as in writeJp2: from 3 to 13 with step 2 gives 5.
    const auto span = [](int a0, int a1, int d) { return ceilDiv(a1, d) - ceilDiv(a0, d); };
    const int w = span(x0, x1, n ? steps[0].x : 1), h = span(y0, y1, n ? steps[0].y : 1);
    std::size_t at = 0;
    for (int i = 0; i < n && i < int(precs.size()) && i < int(signs.size()); ++i) {
        const std::size_t bytesPer = precs[std::size_t(i)] > 8 ? 2 : 1;
        cv::Mat c(h, w, CV_32S);
        // Checked before any sample is read, so that the loop below stays within the bytes.
        if (at + bytesPer * std::size_t(w) * std::size_t(h) > std::size_t(bytes.size())) {
            if (error)
                *error = QStringLiteral("opj_decompress wrote %1 bytes, short of component %2").arg(bytes.size()).arg(i);
            return {};
        }
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t k = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * bytesPer;
                int v = bytesPer == 2 ? int(b[k] | b[k + 1] << 8) : int(b[k]);
                // Signed samples as written: two's complement in the
                // component's own bits.
                if (signs[std::size_t(i)]) {
                    const int bits = precs[std::size_t(i)];
                    // Clears any bits above the depth, then subtracts the full range from the
                    // upper half: at 12 bits, 4095 becomes -1 and 2048 becomes -2048.
                    v &= (1 << bits) - 1;
                    if (v >= 1 << (bits - 1))
                        v -= 1 << bits;
                }
                c.at<int>(y, x) = v;
            }
        // The next component starts right behind this one, with its own bytes per sample.
        at += bytesPer * std::size_t(w) * std::size_t(h);
        components.push_back(c);
    }
    if (components.empty() && error)
        *error = QStringLiteral("opj_dump named no components: ") + info.left(400);
    return components;
}

} // namespace iotest
