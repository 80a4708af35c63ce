/*
 * Encodes seeded test pictures with libjpeg into a memory buffer, overwrites single header bytes
 * where the layout asks for it, and only then writes the file; the other direction decodes a file
 * through the same library. Patching the finished bytes lets a header contradict the data it
 * heads. Both directions share one error scheme: a fatal libjpeg error jumps back into the
 * function that made the call, which destroys its codec object and reports failure.
 */
#include "imageio/jpeglayouts.h"
#include <QFile>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
#include <jpeglib.h>

namespace iotest {

namespace {

// mgr must stay the first member: libjpeg hands back only a jpeg_error_mgr pointer, which the
// handler casts to the whole struct to reach jump and words.
struct JpeglayoutsError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char words[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so control leaves by longjmp to the setjmp of the
// function that owns this struct, with the message already stored for it.
void jpeglayoutsExit(j_common_ptr c)
{
    auto* e = reinterpret_cast<JpeglayoutsError*>(c->err);
    c->err->format_message(c, e->words);
    std::longjmp(e->jump, 1);
}

} // namespace

bool writeJpeg(const QString& path, const JpegLayout& l, unsigned seed)
{
    cv::RNG rng(seed);
    std::vector<unsigned char> samples(std::size_t(l.width) * l.height * l.components);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t x = (i / l.components) % std::size_t(l.width);
        // A ramp from 0 at the left edge to 255 at the right, with noise of -40 to 40, clamped to
        // a byte: at width 45, column 22 gives 127 and so 87 to 167. The division needs a width of
        // at least 2.
        samples[i] = (unsigned char)std::min(255, std::max(0, int(x * 255 / (l.width - 1)) + rng.uniform(-40, 41)));
    }
    jpeg_compress_struct c;
    JpeglayoutsError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeglayoutsExit;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(l.width);
    c.image_height = JDIMENSION(l.height);
    c.input_components = l.components;
    c.in_color_space = l.components == 1 ? JCS_GRAYSCALE : l.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    // jpeg_set_colorspace resets the component table and marker flags, so the Adobe flag, the
    // sampling factors and the progressive script have to come after it.
    if (l.components == 3)
        jpeg_set_colorspace(&c, l.transformed ? JCS_YCbCr : JCS_RGB);
    else if (l.components == 4)
        jpeg_set_colorspace(&c, l.transformed ? JCS_YCCK : JCS_CMYK);
    if (l.adobeMarker)
        c.write_Adobe_marker = TRUE;
    // libjpeg's defaults for YCbCr and YCCK subsample chroma by giving luma factors of 2; all are
    // levelled to 1 before the layout's own factors go to component 0.
    for (int i = 0; i < l.components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.comp_info[0].h_samp_factor = l.hSampling;
    c.comp_info[0].v_samp_factor = l.vSampling;
    if (l.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = samples.data() + std::size_t(c.next_scanline) * l.width * l.components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    if (l.transformInFile >= 0) {
        const int at = bytes.indexOf(QByteArray("\xFF\xEE", 2));
        if (at < 0 || bytes.mid(at + 4, 5) != "Adobe")
            return false;
        // From the marker: 2 marker bytes, 2 length bytes, the 5 letters and three 2-byte fields
        // precede the transform, so it sits at offset 15.
        bytes[at + 4 + 11] = char(l.transformInFile);
    }
    if (l.precisionInFile) {
        // A baseline frame starts with FFC0, a progressive one with FFC2; the precision follows
        // the marker and the 2-byte length, hence offset 4.
        int at = -1;
        for (const char* sof : {"\xFF\xC0", "\xFF\xC2"})
            if (at < 0)
                at = bytes.indexOf(QByteArray(sof, 2));
        if (at < 0)
            return false;
        bytes[at + 4] = char(l.precisionInFile);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

cv::Mat libjpegSamples(const QString& path, QString* error)
{
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    jpeg_decompress_struct d;
    JpeglayoutsError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeglayoutsExit;
    cv::Mat image;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        if (error)
            *error = QString::fromLatin1(err.words);
        return cv::Mat();
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
    jpeg_read_header(&d, TRUE);
    // Has to follow jpeg_read_header, which fills in the component count and a default output
    // space that this replaces.
    d.out_color_space = d.num_components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d);
    image.create(int(d.output_height), int(d.output_width), CV_8UC(d.output_components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = image.ptr(int(d.output_scanline));
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return image;
}

} // namespace iotest
