// TIFF pages of many layouts made at run time, read by the image reader and
// compared with what libtiff's RGBA reader or tifffile decodes, and written
// back over themselves as a save over the opened file does.
#include "core/messagelog.h"
#include "core/testprofiles.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagereadfailure.h"
#include "corvane/imageio/imagewritefailure.h"
#include "imageio/imagefixtures.h"
#include "imageio/imageiotestsupport.h"
#include "imageio/tifflayouts.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <cmath>
#include <tiffio.h>

using namespace iotest;

namespace {

// Libtiff: its RGBA reader; Tifffile: its samples; Twin: tifffile's samples
// of the same page written uncompressed (a codec tifffile lacks here).
enum class Ref { Libtiff, Tifffile, Twin };
enum class Answer { Opens, Unsupported, Damaged };

struct Row {
    const char* name;
    TiffPage page;
    Ref ref;
    Answer answer = Answer::Opens;
};

TiffPage page(std::initializer_list<std::pair<const char*, int>> fields, std::vector<uint16_t> extra = {})
{
    TiffPage p;
    for (const auto& [k, v] : fields) {
        const std::string key = k;
        if (key == "bits") p.bits = v;
        else if (key == "spp") p.samples = v;
        else if (key == "photometric") p.photometric = v;
        else if (key == "format") p.sampleFormat = v;
        else if (key == "planar") p.planar = v;
        else if (key == "compression") p.compression = v;
        else if (key == "predictor") p.predictor = v;
        else if (key == "rows") p.rowsPerStrip = v;
        else if (key == "tile") p.tile = v;
        else if (key == "big") p.bigEndian = v != 0;
        else if (key == "sub") p.ycbcrSubsampling = v;
        else if (key == "width") p.width = v;
        else if (key == "height") p.height = v;
    }
    p.extraSamples = std::move(extra);
    return p;
}

int colourCount(int photometric)
{
    return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1 : 3;
}

// The pixels the reader is to give (RGB or RGBA, grey in three equal
// channels) from the stored samples, by the rules the README states.
cv::Mat expectedFromSamples(const TiffPage& p, const cv::Mat& samples, int depth)
{
    const int bits = p.bits < 0 ? 1 : p.bits, format = p.sampleFormat < 0 ? 1 : p.sampleFormat;
    const int colours = colourCount(p.photometric);
    int alpha = -1;
    for (size_t i = 0; i < p.extraSamples.size(); ++i)
        if (p.extraSamples[i] == EXTRASAMPLE_ASSOCALPHA || p.extraSamples[i] == EXTRASAMPLE_UNASSALPHA) {
            alpha = samples.channels() - int(p.extraSamples.size()) + int(i);
            break;
        }
    const int out = alpha >= 0 ? 4 : 3;
    const double outMax = depth == CV_8U ? 255 : 65535;
    auto map = [&](double v, bool invert) {
        double u;
        if (format == SAMPLEFORMAT_IEEEFP) {
            u = invert ? 1 - v : v;
            return std::floor(std::clamp(u, 0.0, 1.0) * outMax + 0.5);
        }
        const double top = std::pow(2.0, bits) - 1;
        u = format == SAMPLEFORMAT_INT ? v + std::pow(2.0, bits - 1) : v;
        // Up to 8 bits a file is read at 8 bits and widened.
        const double max = bits <= 8 && format == SAMPLEFORMAT_UINT ? 255 : outMax;
        double r = std::floor((u * max + std::floor(top / 2)) / top);
        if (invert)
            r = max - r;
        return max == outMax ? r : r * 257;
    };
    cv::Mat e(samples.rows, samples.cols, CV_MAKETYPE(depth, out));
    const int n = samples.channels();
    for (int y = 0; y < samples.rows; ++y)
        for (int x = 0; x < samples.cols; ++x) {
            const double* s = samples.ptr<double>(y) + size_t(x) * size_t(n);
            for (int c = 0; c < out; ++c) {
                const double v = c < 3 ? map(s[colours == 1 ? 0 : c], p.photometric == PHOTOMETRIC_MINISWHITE)
                                       : map(s[alpha], false);
                if (depth == CV_8U)
                    e.ptr<uchar>(y)[x * out + c] = uchar(v);
                else
                    e.ptr<ushort>(y)[x * out + c] = ushort(v);
            }
        }
    return e;
}

struct Read {
    cv::Mat image;
    TImageSpec spec;
    ImageReadFailure failure;
};

Read readAsStored(const QString& path, bool sixteen)
{
    Read r;
    QString name;
    bool converted = false;
    r.image = ImageIOManager::loadFile(path, r.spec, name, converted, TSMat::None, true, sixteen, false);
    r.failure = lastImageReadFailure();
    return r;
}

// The reader hands colours unassociated; stored associated ones are compared
// after multiplying them by alpha again (one level of rounding either way).
cv::Mat asStoredAlpha(const cv::Mat& image, bool associated)
{
    return associated ? ImageIOManager::associatedAlpha(image) : image;
}

// The size of every image of each file as tifffile reads it, its pages in
// order and each page's SubIFDs after it ("333x271 sub 1332x1084"), or its
// words when it cannot.
std::map<QString, QString> tifffileImages(const QStringList& paths)
{
    QProcess python;
    python.start("/usr/bin/python3",
                 QStringList{"-c",
                             "import sys, tifffile\n"
                             "for path in sys.argv[1:]:\n"
                             "    out = []\n"
                             "    try:\n"
                             "        with tifffile.TiffFile(path) as t:\n"
                             "            for p in t.pages:\n"
                             "                a = p.asarray(); out.append('%dx%d' % (a.shape[1], a.shape[0]))\n"
                             "                for s in p.pages or []:\n"
                             "                    a = s.asarray(); out.append('sub %dx%d' % (a.shape[1], a.shape[0]))\n"
                             "    except Exception as e:\n"
                             "        out.append(str(e).replace('\\n', ' '))\n"
                             "    print(path + '\\t' + ' '.join(out))\n"}
                     + paths);
    python.waitForFinished(60000);
    std::map<QString, QString> out;
    for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        out[line.section('\t', 0, 0)] = line.section('\t', 1);
    return out;
}

// A ZSTD frame of RLE blocks, each 128 KiB of one byte value: the most a ZSTD
// stream can expand (4 bytes a block), decoded by libtiff's codec as any.
QByteArray zstdRuns(const std::vector<uint8_t>& blockValues)
{
    QByteArray frame("\x28\xB5\x2F\xFD", 4);
    frame.append(char(0x00)); // no content size; a window descriptor follows
    frame.append(char(0x38)); // a window of 2^17 bytes
    for (size_t i = 0; i < blockValues.size(); ++i) {
        const uint32_t header = (i + 1 == blockValues.size() ? 1u : 0u) | (1u << 1) | (131072u << 3);
        frame.append(char(header & 0xff));
        frame.append(char((header >> 8) & 0xff));
        frame.append(char(header >> 16));
        frame.append(char(blockValues[i]));
    }
    return frame;
}

// An 8-bit page of one strip: grey and `spp` - 1 unspecified extra samples,
// its stored data given.
bool writeRawStrip(const QString& path, uint32_t width, uint32_t height, uint16_t spp, uint16_t compression,
                   const QByteArray& strip)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    const std::vector<uint16_t> extra(size_t(spp - 1), EXTRASAMPLE_UNSPECIFIED);
    if (!extra.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<char*>(strip.constData()), tmsize_t(strip.size())) == strip.size()
                    && TIFFWriteDirectory(t) == 1;
    TIFFClose(t);
    return ok;
}

// Sets the tags of an 8-bit grey page of one strip.
void setGreyPage(TIFF* t, uint32_t width, uint32_t height)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
}

// The stored data of an 8-bit grey page of zeros in one strip, compressed
// by libtiff's LZMA codec at its fastest preset (which reaches about 6500
// bytes a byte on zeros, as the slowest does).
QByteArray compressedZeros(const QString& path, uint32_t width, uint32_t height)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    setGreyPage(t, width, height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZMA);
    TIFFSetField(t, TIFFTAG_LZMAPRESET, 1);
    std::vector<uint8_t> zeros(size_t(width) * height, 0);
    TIFFWriteEncodedStrip(t, 0, zeros.data(), tmsize_t(zeros.size()));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    QByteArray raw(int(TIFFGetStrileByteCount(t, 0)), 0);
    TIFFReadRawStrip(t, 0, raw.data(), raw.size());
    TIFFClose(t);
    return raw;
}

// The process's resident memory in bytes: now, or at its peak since
// resetPeakMemory().
qint64 memoryLine(const char* name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(std::strlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool resetPeakMemory()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// "Apply": the file read into the working space and written over itself as
// a save over the opened photo does, at 16 bits when its samples are wider
// than 8. False when the read or the save fails.
bool applyOver(const QString& file)
{
    TImageSpec spec;
    QString name;
    bool converted = false;
    cv::Mat image = ImageIOManager::loadFile(file, spec, name, converted, TSMat::prophotoRGB, false, true, false);
    if (image.empty())
        return false;
    int space = -1;
    const int sixteenBit = spec.imageSpec().format.size() >= 2 ? 1 : 0;
    return ImageIOManager::exportImage(false, file, file, image, spec, space, 300, sixteenBit, 90, 2, 60, 0, 0, false,
                                       true, true);
}

class TiffReader : public ::testing::Test
{
protected:
    void SetUp() override { useProPhotoWorkingSpace(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// Every axis of the layout table: photometric interpretation, bits (1, 2, 4,
// 8, 12, 16, 32-bit float, signed 16), planar configuration, strips or tiles,
// compression, extra samples, byte order and tags with defaults left out.
// Rows are chosen so that each pair of values of the axes that interact
// (bits x photometric, bits x compression, planar x tiles x extra samples)
// appears, with the layouts the fax, scan and microscopy tools write.
// The reference is libtiff's RGBA reader where it reads the layout exactly
// at 8 bits, else tifffile's stored samples mapped by the reader's rules.
TEST_F(TiffReader, LayoutTable)
{
    constexpr int B = PHOTOMETRIC_MINISBLACK, W = PHOTOMETRIC_MINISWHITE, RGB = PHOTOMETRIC_RGB,
                  PAL = PHOTOMETRIC_PALETTE, CMYK = PHOTOMETRIC_SEPARATED, YCC = PHOTOMETRIC_YCBCR;
    constexpr int LZW = COMPRESSION_LZW, ZIP = COMPRESSION_ADOBE_DEFLATE,
                  PB = COMPRESSION_PACKBITS, G3 = COMPRESSION_CCITTFAX3, G4 = COMPRESSION_CCITTFAX4,
                  JPEG = COMPRESSION_JPEG, ZSTD = COMPRESSION_ZSTD, LZMA = COMPRESSION_LZMA;
    const uint16_t ASSOC = EXTRASAMPLE_ASSOCALPHA, UNASSOC = EXTRASAMPLE_UNASSALPHA, UNSPEC = EXTRASAMPLE_UNSPECIFIED;
    const Row rows[] = {
        // Bilevel pages, BitsPerSample written and left out (default 1).
        {"bilevel none", page({{"bits", 1}, {"photometric", W}}), Ref::Libtiff},
        {"bilevel no bits none", page({{"bits", -1}, {"photometric", W}}), Ref::Libtiff},
        {"bilevel no bits g3", page({{"bits", -1}, {"photometric", W}, {"compression", G3}}), Ref::Libtiff},
        {"bilevel no bits g4", page({{"bits", -1}, {"photometric", W}, {"compression", G4}}), Ref::Libtiff},
        {"bilevel no bits packbits", page({{"bits", -1}, {"photometric", B}, {"compression", PB}}), Ref::Libtiff},
        {"bilevel no bits lzw", page({{"bits", -1}, {"photometric", B}, {"compression", LZW}}), Ref::Libtiff},
        {"bilevel g4 tiled big-endian", page({{"bits", 1}, {"photometric", W}, {"compression", G4}, {"tile", 16}, {"big", 1}}), Ref::Libtiff},
        // Grey of every width, min-is-black and min-is-white.
        {"grey2 lzw", page({{"bits", 2}, {"compression", LZW}}), Ref::Libtiff},
        {"grey4 white zip tiled", page({{"bits", 4}, {"photometric", W}, {"compression", ZIP}, {"tile", 16}}), Ref::Libtiff},
        {"grey8 white packbits", page({{"bits", 8}, {"photometric", W}, {"compression", PB}}), Ref::Libtiff},
        {"grey12 none", page({{"bits", 12}}), Ref::Tifffile},
        {"grey12 white zip big-endian", page({{"bits", 12}, {"photometric", W}, {"compression", ZIP}, {"big", 1}}), Ref::Tifffile},
        {"grey16 white", page({{"bits", 16}, {"photometric", W}}), Ref::Tifffile},
        {"grey16 white zip predictor big-endian", page({{"bits", 16}, {"photometric", W}, {"compression", ZIP}, {"predictor", 2}, {"big", 1}}), Ref::Tifffile},
        {"grey16 signed", page({{"bits", 16}, {"format", SAMPLEFORMAT_INT}}), Ref::Tifffile},
        {"grey16 signed tiled big-endian", page({{"bits", 16}, {"format", SAMPLEFORMAT_INT}, {"tile", 16}, {"big", 1}}), Ref::Tifffile},
        {"grey8 signed zip", page({{"bits", 8}, {"format", SAMPLEFORMAT_INT}, {"compression", ZIP}}), Ref::Tifffile},
        {"grey32 float zip tiled", page({{"bits", 32}, {"format", SAMPLEFORMAT_IEEEFP}, {"compression", ZIP}, {"tile", 16}}), Ref::Tifffile},
        {"grey16 no rows-per-strip no compression tag", page({{"bits", 16}, {"rows", -1}, {"compression", -1}}), Ref::Tifffile},
        // Grey with extra samples.
        {"grey8 alpha unassociated", page({{"spp", 2}}, {UNASSOC}), Ref::Tifffile},
        {"grey8 alpha + unspecified", page({{"spp", 3}}, {UNASSOC, UNSPEC}), Ref::Tifffile},
        {"grey16 alpha + unspecified separate", page({{"bits", 16}, {"spp", 3}, {"planar", 2}}, {UNASSOC, UNSPEC}), Ref::Tifffile},
        {"grey8 unspecified only", page({{"spp", 2}}, {UNSPEC}), Ref::Tifffile},
        {"grey16 associated alpha zip", page({{"bits", 16}, {"spp", 2}, {"compression", ZIP}}, {ASSOC}), Ref::Tifffile},
        // RGB of every width and layout.
        {"rgb8 lzw predictor", page({{"spp", 3}, {"photometric", RGB}, {"compression", LZW}, {"predictor", 2}}), Ref::Libtiff},
        {"rgb8 separate tiled", page({{"spp", 3}, {"photometric", RGB}, {"planar", 2}, {"tile", 16}}), Ref::Libtiff},
        {"rgb8 no photometric no planar tags", page({{"spp", 3}, {"photometric", -1}, {"planar", -1}}), Ref::Tifffile},
        {"rgb4 zip", page({{"bits", 4}, {"spp", 3}, {"photometric", RGB}, {"compression", ZIP}}), Ref::Tifffile},
        {"rgb12 separate", page({{"bits", 12}, {"spp", 3}, {"photometric", RGB}, {"planar", 2}}), Ref::Tifffile},
        {"rgb16 packbits big-endian", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"compression", PB}, {"big", 1}}), Ref::Tifffile},
        {"rgb16 lzw predictor", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"compression", LZW}, {"predictor", 2}}), Ref::Libtiff},
        {"rgb16 separate tiled zip", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"planar", 2}, {"tile", 16}, {"compression", ZIP}}), Ref::Tifffile},
        {"rgb16 signed", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"format", SAMPLEFORMAT_INT}}), Ref::Tifffile},
        {"rgb32 float separate", page({{"bits", 32}, {"spp", 3}, {"photometric", RGB}, {"format", SAMPLEFORMAT_IEEEFP}, {"planar", 2}}), Ref::Tifffile},
        {"rgba8 unassociated", page({{"spp", 4}, {"photometric", RGB}}, {UNASSOC}), Ref::Tifffile},
        {"rgba8 associated separate", page({{"spp", 4}, {"photometric", RGB}, {"planar", 2}}, {ASSOC}), Ref::Tifffile},
        {"rgba16 associated tiled big-endian", page({{"bits", 16}, {"spp", 4}, {"photometric", RGB}, {"tile", 16}, {"big", 1}}, {ASSOC}), Ref::Tifffile},
        {"rgb8 + unspecified", page({{"spp", 4}, {"photometric", RGB}}, {UNSPEC}), Ref::Tifffile},
        {"rgb8 + alpha + unspecified (two)", page({{"spp", 5}, {"photometric", RGB}, {"compression", ZIP}}, {UNASSOC, UNSPEC}), Ref::Tifffile},
        {"rgb8 jpeg", page({{"spp", 3}, {"photometric", RGB}, {"compression", JPEG}, {"rows", 16}}), Ref::Libtiff},
        // Palette, CMYK and YCbCr through libtiff's RGBA reader.
        {"palette8 lzw", page({{"photometric", PAL}, {"compression", LZW}}), Ref::Libtiff},
        {"palette4 tiled", page({{"bits", 4}, {"photometric", PAL}, {"tile", 16}}), Ref::Libtiff},
        {"palette1", page({{"bits", 1}, {"photometric", PAL}}), Ref::Libtiff},
        {"cmyk8 zip", page({{"spp", 4}, {"photometric", CMYK}, {"compression", ZIP}}), Ref::Libtiff},
        {"ycbcr8 jpeg", page({{"spp", 3}, {"photometric", YCC}, {"compression", JPEG}, {"rows", 16}, {"sub", 2}}), Ref::Libtiff},
        {"ycbcr8 jpeg big-endian tiled", page({{"spp", 3}, {"photometric", YCC}, {"compression", JPEG}, {"tile", 16}, {"sub", 2}, {"big", 1}}), Ref::Libtiff},
        {"ycbcr8 none 2x2", page({{"spp", 3}, {"photometric", YCC}, {"sub", 2}, {"rows", 8}}), Ref::Libtiff},
        {"ycbcr8 none 1x1", page({{"spp", 3}, {"photometric", YCC}, {"sub", 1}}), Ref::Libtiff},
        // Integers of 17 to 32 bits, half and double floats, the
        // floating-point predictor, ZSTD and LZMA, big-endian floats.
        {"grey24", page({{"bits", 24}}), Ref::Tifffile},
        {"grey24 signed big-endian", page({{"bits", 24}, {"format", SAMPLEFORMAT_INT}, {"big", 1}}), Ref::Tifffile},
        {"rgb24 separate zip", page({{"bits", 24}, {"spp", 3}, {"photometric", RGB}, {"planar", 2}, {"compression", ZIP}}), Ref::Tifffile},
        {"grey32 zip", page({{"bits", 32}, {"compression", ZIP}}), Ref::Tifffile},
        {"grey32 signed big-endian", page({{"bits", 32}, {"format", SAMPLEFORMAT_INT}, {"big", 1}}), Ref::Tifffile},
        {"rgba32 separate", page({{"bits", 32}, {"spp", 4}, {"photometric", RGB}, {"planar", 2}}, {UNASSOC}), Ref::Tifffile},
        {"grey17", page({{"bits", 17}}), Ref::Tifffile},
        {"grey20 signed zip", page({{"bits", 20}, {"format", SAMPLEFORMAT_INT}, {"compression", ZIP}}), Ref::Tifffile},
        {"rgb18 big-endian", page({{"bits", 18}, {"spp", 3}, {"photometric", RGB}, {"big", 1}}), Ref::Tifffile},
        {"grey31 strips of 3 rows", page({{"bits", 31}, {"rows", 3}}), Ref::Tifffile},
        {"grey16 half", page({{"bits", 16}, {"format", SAMPLEFORMAT_IEEEFP}}), Ref::Tifffile},
        {"rgb16 half big-endian zip", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"format", SAMPLEFORMAT_IEEEFP}, {"compression", ZIP}, {"big", 1}}), Ref::Tifffile},
        {"grey64 double", page({{"bits", 64}, {"format", SAMPLEFORMAT_IEEEFP}}), Ref::Tifffile},
        {"rgb64 double big-endian separate", page({{"bits", 64}, {"spp", 3}, {"photometric", RGB}, {"format", SAMPLEFORMAT_IEEEFP}, {"planar", 2}, {"big", 1}}), Ref::Tifffile},
        {"grey32 float big-endian", page({{"bits", 32}, {"format", SAMPLEFORMAT_IEEEFP}, {"big", 1}}), Ref::Tifffile},
        {"grey32 float zip predictor 3", page({{"bits", 32}, {"format", SAMPLEFORMAT_IEEEFP}, {"compression", ZIP}, {"predictor", 3}}), Ref::Twin},
        {"rgb16 half zip predictor 3", page({{"bits", 16}, {"spp", 3}, {"photometric", RGB}, {"format", SAMPLEFORMAT_IEEEFP}, {"compression", ZIP}, {"predictor", 3}}), Ref::Twin},
        {"grey64 double lzma predictor 3 tiled", page({{"bits", 64}, {"format", SAMPLEFORMAT_IEEEFP}, {"compression", LZMA}, {"predictor", 3}, {"tile", 16}}), Ref::Twin},
        {"grey16 zstd", page({{"bits", 16}, {"compression", ZSTD}}), Ref::Twin},
        {"rgb8 zstd predictor 2 big-endian", page({{"spp", 3}, {"photometric", RGB}, {"compression", ZSTD}, {"predictor", 2}, {"big", 1}}), Ref::Twin},
        {"grey12 lzma", page({{"bits", 12}, {"compression", LZMA}}), Ref::Twin},
        // Two alphas (the first is the alpha), many extra samples.
        {"rgba8 two alphas", page({{"spp", 5}, {"photometric", RGB}}, {UNASSOC, ASSOC}), Ref::Tifffile},
        {"grey8 + 60 unspecified", page({{"spp", 61}, {"compression", ZSTD}}, std::vector<uint16_t>(60, UNSPEC)), Ref::Twin},
        {"rgb16 + alpha + 40 unspecified separate", page({{"bits", 16}, {"spp", 44}, {"photometric", RGB}, {"planar", 2}}, [] {
             std::vector<uint16_t> e(41, EXTRASAMPLE_UNSPECIFIED);
             e[0] = EXTRASAMPLE_UNASSALPHA;
             return e;
         }()), Ref::Tifffile},
        // Refused in words: sound files of layouts the reader lacks.
        {"cmyk16", page({{"bits", 16}, {"spp", 4}, {"photometric", CMYK}}), Ref::Libtiff, Answer::Unsupported},
        // libtiff's RGBA reader drops the alpha of CMYK.
        {"cmyk8 + alpha", page({{"spp", 5}, {"photometric", CMYK}}, {UNASSOC}), Ref::Libtiff, Answer::Unsupported},
        {"cmyk8 + associated alpha", page({{"spp", 5}, {"photometric", CMYK}}, {ASSOC}), Ref::Libtiff, Answer::Unsupported},
        {"transparency mask", page({{"bits", 1}, {"photometric", PHOTOMETRIC_MASK}}), Ref::Libtiff, Answer::Unsupported},
        {"grey64 signed", page({{"bits", 64}, {"format", SAMPLEFORMAT_INT}}), Ref::Tifffile, Answer::Unsupported},
        {"grey32 complex", page({{"bits", 32}, {"format", SAMPLEFORMAT_COMPLEXIEEEFP}}), Ref::Tifffile, Answer::Unsupported},
    };
    QStringList files, twins;
    std::map<QString, TiffPage> pages;
    const auto twin = [](const QString& file) { return file.chopped(4) + "_uncompressed.tif"; };
    for (const Row& r : rows) {
        const QString file = path(QString::fromLatin1(r.name).replace(' ', '_') + ".tif");
        const TiffPage& p = r.page;
        const std::vector<double> samples = tiffSamples(p, unsigned(qHash(QString::fromLatin1(r.name))));
        ASSERT_TRUE(writeTiffPage(file, p, samples)) << r.name;
        files << file;
        if (r.ref == Ref::Twin) {
            TiffPage plain = p;
            plain.compression = COMPRESSION_NONE;
            plain.predictor = PREDICTOR_NONE;
            ASSERT_TRUE(writeTiffPage(twin(file), plain, samples)) << r.name;
            twins << twin(file);
        }
    }
    QStringList tifffileErrors;
    const std::map<QString, cv::Mat> stored = tifffileSamples(files + twins, &tifffileErrors);
    QStringList applied;
    std::vector<const Row*> appliedRows;

    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const QString& file = files[int(i)];
        SCOPED_TRACE(r.name);
        if (r.answer != Answer::Opens) {
            vltest::MessageLog log;
            const Read got = readAsStored(file, true);
            EXPECT_TRUE(got.image.empty());
            EXPECT_EQ(int(got.failure),
                      int(r.answer == Answer::Unsupported ? ImageReadFailure::Unsupported : ImageReadFailure::Damaged));
            // The words name what is missing, or the damage.
            EXPECT_TRUE(log.contains(r.answer == Answer::Unsupported ? "not supported" : "damaged"))
                << log.messages().join('\n').toStdString();
            continue;
        }
        const bool associated = !r.page.extraSamples.empty() && r.page.extraSamples[0] == EXTRASAMPLE_ASSOCALPHA;
        for (const bool sixteen : {false, true}) {
            SCOPED_TRACE(sixteen ? "16-bit read" : "8-bit read");
            const Read got = readAsStored(file, sixteen);
            ASSERT_FALSE(got.image.empty()) << int(got.failure);
            cv::Mat expected;
            if (r.ref == Ref::Libtiff) {
                QString why;
                cv::Mat rgba = libtiffRgba(file, &why);
                ASSERT_FALSE(rgba.empty()) << why.toStdString();
                if (got.image.channels() == 3)
                    cv::cvtColor(rgba, rgba, cv::COLOR_RGBA2RGB);
                expected = rgba;
                if (sixteen)
                    expected.convertTo(expected, CV_16U, 257);
                // libtiff's RGBA reader rounds 16-bit samples to 8 bits.
                if (r.page.bits > 8) {
                    cv::Mat eight = got.image;
                    if (sixteen)
                        eight.convertTo(eight, CV_8U, 1.0 / 257);
                    EXPECT_EQ(cv::norm(eight, rgba, cv::NORM_INF), 0);
                    continue;
                }
            } else {
                const auto s = stored.find(r.ref == Ref::Twin ? twin(file) : file);
                ASSERT_NE(s, stored.end()) << tifffileErrors.join('\n').toStdString();
                expected = expectedFromSamples(r.page, s->second, sixteen ? CV_16U : CV_8U);
            }
            ASSERT_EQ(got.image.type(), expected.type());
            EXPECT_LE(cv::norm(asStoredAlpha(got.image, associated), expected, cv::NORM_INF),
                      associated ? (sixteen ? 2 : 1) : 0);
        }
        applied << path(QStringLiteral("applied_") + QFileInfo(file).fileName());
        ASSERT_TRUE(QFile::copy(file, applied.last()));
        // "Apply": the working-space read written over the file as a save over
        // the opened photo does.
        Read work;
        QString name;
        bool converted = false;
        work.image = ImageIOManager::loadFile(applied.last(), work.spec, name, converted, TSMat::prophotoRGB, false,
                                              true, false);
        ASSERT_FALSE(work.image.empty());
        int space = -1;
        const int sixteenBit = work.spec.imageSpec().format.size() >= 2 ? 1 : 0;
        const bool written = ImageIOManager::exportImage(false, applied.last(), applied.last(), work.image, work.spec,
                                                         space, 300, sixteenBit, 90, 1, 60, 0, 0, false, true, true);
        // Integers of more than 16 bits and half floats cannot be written
        // back at their width: the save over the file is refused.
        const OIIO::TypeDesc format = work.spec.imageSpec().format;
        if (format == OIIO::TypeDesc::UINT32 || format == OIIO::TypeDesc::INT32 || format == OIIO::TypeDesc::HALF) {
            EXPECT_FALSE(written);
            EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::SampleWidthNotKept));
            EXPECT_TRUE(readBytes(applied.last()) == readBytes(file));
            applied.removeLast();
            continue;
        }
        ASSERT_TRUE(written);
        appliedRows.push_back(&r);
    }

    // The written files read back by tifffile: the picture the reader gave, in
    // the file's byte order, grey or colour, alpha and sample type.
    const std::map<QString, cv::Mat> written = tifffileSamples(applied, &tifffileErrors);
    const auto tags = tifffileTags(applied);
    for (size_t i = 0; i < appliedRows.size(); ++i) {
        const Row& r = *appliedRows[i];
        const QString& file = applied[int(i)];
        SCOPED_TRACE(std::string("apply ") + r.name);
        const auto t = tags.find(file);
        ASSERT_NE(t, tags.end());
        auto tag = [&](int code, double fallback) {
            const auto v = t->second.find(code);
            return v == t->second.end() ? fallback : v->second;
        };
        TiffPage back;
        back.bits = int(tag(258, 1));
        back.samples = int(tag(277, 1));
        back.photometric = int(tag(262, 1));
        back.sampleFormat = int(tag(339, 1));
        if (back.samples == 2 || back.samples == 4)
            back.extraSamples = {uint16_t(tag(338, 0))};
        const bool associated = !back.extraSamples.empty() && back.extraSamples[0] == EXTRASAMPLE_ASSOCALPHA;
        auto s = written.find(file);
        // tifffile does not undo the floating-point predictor here: libtiff
        // decodes the writer's own encoding of it.
        const cv::Mat floats = tag(317, 1) == PREDICTOR_FLOATINGPOINT ? libtiffFloatSamples(file) : cv::Mat();
        if (s != written.end() || !floats.empty()) {
            const bool sixteen = back.bits > 8;
            const cv::Mat now = expectedFromSamples(back, floats.empty() ? s->second : floats, sixteen ? CV_16U : CV_8U);
            const cv::Mat before = readAsStored(path(QFileInfo(file).fileName().mid(8)), sixteen).image;
            ASSERT_EQ(now.type(), before.type());
            // Through the working space and back: a level at 8 bits, a little
            // more at 16; associated alpha rounds once more either way.
            EXPECT_LE(cv::norm(asStoredAlpha(before, associated), now, cv::NORM_INF),
                      (sixteen ? 48 : 1) * (associated ? 2 : 1));
        } else {
            // tifffile decodes no LZW here: libtiff's RGBA reader, at 8 bits.
            ASSERT_EQ(tag(259, 1), COMPRESSION_LZW) << tifffileErrors.join('\n').toStdString();
            cv::Mat rgba = libtiffRgba(file);
            const cv::Mat before = readAsStored(path(QFileInfo(file).fileName().mid(8)), false).image;
            if (before.channels() == 3)
                cv::cvtColor(rgba, rgba, cv::COLOR_RGBA2RGB);
            EXPECT_LE(cv::norm(before, rgba, cv::NORM_INF), back.bits > 8 ? 2 : 1);
        }
        const cv::Mat before = readAsStored(path(QFileInfo(file).fileName().mid(8)), false).image;
        EXPECT_EQ(tag(-1, -1), r.page.bigEndian ? 1 : 0) << "byte order";
        const int colours = colourCount(r.page.photometric);
        if (r.page.photometric == PHOTOMETRIC_MINISBLACK || r.page.photometric == PHOTOMETRIC_MINISWHITE)
            EXPECT_EQ(back.photometric, PHOTOMETRIC_MINISBLACK);
        else
            EXPECT_EQ(back.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(back.samples, before.channels() == 4 ? colours + 1 : colours);
        const int format = r.page.sampleFormat < 0 ? 1 : r.page.sampleFormat;
        EXPECT_EQ(back.sampleFormat, format == SAMPLEFORMAT_IEEEFP ? 3 : format == SAMPLEFORMAT_INT ? 2 : 1);
        std::printf("apply\t%s\t%d-bit sf%d photometric %d spp %d compression %d %s\n", r.name, back.bits,
                    back.sampleFormat, back.photometric, back.samples, int(tag(259, 1)),
                    tag(-1, 0) ? "big-endian" : "little-endian");
    }
}

// A G4 strip with 200 bytes overwritten in its middle: libtiff's decoder
// reports the bad code words and fills the rest of the lines; the read is
// refused as damaged, not shown with stripes.
TEST_F(TiffReader, DamagedFaxDataIsRefused)
{
    TiffPage p = page({{"bits", 1}, {"photometric", PHOTOMETRIC_MINISWHITE}, {"compression", COMPRESSION_CCITTFAX4},
                       {"width", 640}, {"height", 200}, {"rows", 200}});
    // A scan-like page: runs of black and white that code to a long strip.
    std::vector<double> samples(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            samples[size_t(y) * p.width + x] = ((x / (3 + y % 7)) + (y / 5)) % 2;
    ASSERT_TRUE(writeTiffPage(path("g4.tif"), p, samples));
    QByteArray bytes = readBytes(path("g4.tif"));
    const qint64 offset = tiffStripEntry(bytes, 273, 0), count = tiffStripEntry(bytes, 279, 0);
    ASSERT_GT(count, 1000);
    for (int k = 0; k < 200; ++k)
        bytes[int(offset + count / 2 + k)] = char((k * 37) & 0xff);
    ASSERT_TRUE(writeBytes(path("damaged g4.tif"), bytes));
    EXPECT_FALSE(readAsStored(path("g4.tif"), false).image.empty());
    vltest::MessageLog log;
    const Read got = readAsStored(path("damaged g4.tif"), false);
    EXPECT_TRUE(got.image.empty());
    EXPECT_EQ(int(got.failure), int(ImageReadFailure::Damaged));
    EXPECT_TRUE(log.contains("Fax4Decode")) << log.messages().join('\n').toStdString();
}

// libtiff reports some odd but whole strips through warnings: a PackBits run
// that reaches past the strip's rows (the bytes beyond are dropped) and LZW in
// the old bit order. The picture is complete, so the file opens with
// libtiff's pixels; only the fax decoders report damage as warnings.
TEST_F(TiffReader, CodecWarningsOnWholeStripsDoNotRefuse)
{
    const int width = 16, height = 4;
    const QString file = path("packbits overrun.tif");
    // One literal run a row; the last one carries four bytes too many.
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        const int n = y == height - 1 ? width + 4 : width;
        raw.append(char(n - 1));
        for (int x = 0; x < n; ++x)
            raw.append(char(uint8_t(y * 60 + x * 3)));
    }
    ASSERT_TRUE(writeRawStrip(file, width, height, 1, COMPRESSION_PACKBITS, raw));

    vltest::MessageLog log;
    const Read got = readAsStored(file, false);
    ASSERT_FALSE(got.image.empty()) << int(got.failure) << " " << log.messages().join('\n').toStdString();
    cv::Mat rgba = libtiffRgba(file);
    ASSERT_FALSE(rgba.empty());
    cv::cvtColor(rgba, rgba, cv::COLOR_RGBA2RGB);
    EXPECT_EQ(cv::norm(got.image, rgba, cv::NORM_INF), 0);
}

// A file whose first page is a reduced-resolution image (NewSubfileType 1), a
// preview as scanners and raw converters write, holds its photograph on a
// later page or in a SubIFD of the first: the reader opens the largest
// full-resolution image with libtiff's pixels of it. A save over the file,
// which would write the photograph in the preview's place and leave the
// photograph's page as it was, is refused with the file left byte for byte;
// Save As writes the photograph. A first page that is no preview, or a
// preview with no full-resolution image beside it, opens and saves as before.
TEST_F(TiffReader, ReducedResolutionFirstPageOpensThePhotograph)
{
    const auto rgb = [](int width, int height, uint32_t type = 0, int subIfds = 0) {
        TiffPage p = page({{"spp", 3}, {"photometric", PHOTOMETRIC_RGB}, {"width", width}, {"height", height},
                           {"compression", COMPRESSION_ADOBE_DEFLATE}, {"rows", 16}});
        p.subfileType = type;
        p.subIfds = subIfds;
        return p;
    };
    const struct
    {
        const char* name;
        std::vector<TiffPage> pages; // in the order written: SubIFDs after their page
        int page, subIfd;            // the photograph, as libtiff names it
        const char* images;          // what tifffile reads of the file
    } cases[] = {
        {"preview then photograph", {rgb(83, 67, 1), rgb(333, 271)}, 1, -1, "83x67 333x271"},
        {"preview with the photograph in a SubIFD", {rgb(133, 108, 1, 1), rgb(532, 434)}, 0, 0,
         "133x108 sub 532x434"},
        // The largest full-resolution image wins over a larger reduced one and
        // a smaller full one.
        {"previews and photographs in SubIFDs and pages",
         {rgb(40, 30, 1, 2), rgb(20, 15, 1), rgb(160, 120), rgb(300, 200, 1), rgb(100, 80)}, 0, 1,
         "40x30 sub 20x15 sub 160x120 300x200 100x80"},
        {"big-endian preview then photograph", [&] {
             std::vector<TiffPage> p{rgb(50, 40, 1), rgb(150, 120)};
             p[0].bigEndian = p[1].bigEndian = true;
             return p;
         }(), 1, -1, "50x40 150x120"},
        {"first page full resolution, a larger second page", {rgb(64, 48), rgb(200, 150)}, 0, -1, "64x48 200x150"},
        {"only a preview", {rgb(83, 67, 1)}, 0, -1, "83x67"},
    };
    QStringList files;
    for (const auto& c : cases) {
        files << path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif");
        std::vector<std::pair<TiffPage, std::vector<double>>> pages;
        for (const TiffPage& p : c.pages)
            pages.emplace_back(p, tiffSamples(p, unsigned(p.width * 7 + p.height)));
        ASSERT_TRUE(writeTiffPages(files.last(), pages));
    }
    const std::map<QString, QString> written = tifffileImages(files);
    QStringList saved;
    std::vector<QString> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const QString& file = files[int(i)];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(written.at(file).toStdString(), c.images);

        cv::Mat photo = libtiffRgbaOf(file, c.page, c.subIfd);
        ASSERT_FALSE(photo.empty());
        cv::cvtColor(photo, photo, cv::COLOR_RGBA2RGB);
        const Read got = readAsStored(file, false);
        ASSERT_FALSE(got.image.empty()) << int(got.failure);
        ASSERT_EQ(got.image.size(), photo.size());
        EXPECT_EQ(cv::norm(got.image, photo, cv::NORM_INF), 0);
        EXPECT_EQ(got.spec.imageSpec().width, photo.cols);

        // "Apply" over the file.
        Read work;
        QString name;
        bool converted = false;
        work.image = ImageIOManager::loadFile(file, work.spec, name, converted, TSMat::prophotoRGB, false, true, false);
        ASSERT_EQ(work.image.size(), photo.size());
        const QByteArray before = readBytes(file);
        const bool previewFirst = c.page != 0 || c.subIfd >= 0;
        vltest::MessageLog log;
        int space = -1;
        const bool applied = ImageIOManager::exportImage(false, file, file, work.image, work.spec, space, 300, 0, 90,
                                                         2, 60, 0, 0, false, true, true);
        if (previewFirst) {
            EXPECT_FALSE(applied);
            EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::PreviewFirst));
            EXPECT_TRUE(log.contains("reduced-resolution preview")) << log.messages().join('\n').toStdString();
            EXPECT_TRUE(readBytes(file) == before) << "the file was changed";
            saved << path(QStringLiteral("saved as ") + QFileInfo(file).fileName());
            space = 1;
            ASSERT_TRUE(ImageIOManager::exportImage(true, saved.last(), file, work.image, work.spec, space, 300, 0, 90,
                                                    2, 60, 0, 0, true, false, false));
            // The photograph first (the writer adds its own preview after it).
            expected.push_back(QStringLiteral("%1x%2").arg(photo.cols).arg(photo.rows));
        } else {
            EXPECT_TRUE(applied) << log.messages().join('\n').toStdString();
            // Every page is still there, the first one the photograph's size.
            saved << file;
            expected.push_back(QString::fromLatin1(c.images));
        }
    }
    const std::map<QString, QString> back = tifffileImages(saved);
    for (int i = 0; i < saved.size(); ++i) {
        const QString& got = back.at(saved[i]);
        EXPECT_TRUE(got == expected[size_t(i)] || got.startsWith(expected[size_t(i)] + " sub "))
            << saved[i].toStdString() << ": " << got.toStdString();
    }
}

// One ZSTD strip of a 2048 x 2048 grey page with 1023 unspecified extra
// samples: 128 KiB of data that decode to 4 GiB of samples, of which the
// picture shows 4 MiB. The strip is decoded a row at a time, so the read
// holds little more than the picture; the samples the picture shows are
// those the stream holds.
TEST_F(TiffReader, ManySamplesOfOneStripAreDecodedInPieces)
{
    const uint32_t side = 2048;
    const uint16_t spp = 1024;
    // 16 blocks a row, each 128 pixels of all their samples.
    std::vector<uint8_t> blocks(size_t(side) * 16);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t((i / 16) * 3 + (i % 16) * 29);
    const QString file = path("many samples.tif");
    ASSERT_TRUE(writeRawStrip(file, side, side, spp, COMPRESSION_ZSTD, zstdRuns(blocks)));
    ASSERT_LT(QFileInfo(file).size(), 160 << 10);

    ASSERT_TRUE(resetPeakMemory());
    const qint64 before = memoryLine("VmRSS:");
    const Read got = readAsStored(file, false);
    const qint64 peak = memoryLine("VmHWM:");
    ASSERT_FALSE(got.image.empty()) << int(got.failure);
    ASSERT_EQ(got.image.size(), cv::Size(int(side), int(side)));
    cv::Mat expected(int(side), int(side), CV_8UC3);
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols; ++x)
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b::all(blocks[size_t(y) * 16 + size_t(x / 128)]);
    EXPECT_EQ(cv::norm(got.image, expected, cv::NORM_INF), 0);
    // The picture read is 4 MiB of grey, widened to 12 MiB of RGB.
    const qint64 picture = qint64(side) * side;
    std::printf("peak memory of the read: %lld MiB over %lld MiB before\n", (peak - before) >> 20, before >> 20);
    EXPECT_LT(peak - before, 16 * picture) << "MiB: " << ((peak - before) >> 20);
}

// A ZSTD or LZMA page that declares more samples than its data can decode to
// (ZSTD 32768 bytes a byte at most, LZMA 16384) is refused as damaged before
// its pixels are allocated; data at the most a codec reaches opens.
TEST_F(TiffReader, CodecDataMustBeAbleToReachTheDeclaredSize)
{
    const struct
    {
        const char* name;
        uint32_t width, height;
        uint16_t compression;
        QByteArray data;
        bool opens;
    } cases[] = {
        // 1 MiB of data declaring 18 MiB (past the size from which the
        // layout is checked).
        {"zstd short", 4608, 4096, COMPRESSION_ZSTD, zstdRuns(std::vector<uint8_t>(8, 7)), false},
        {"lzma short", 4608, 4096, COMPRESSION_LZMA, compressedZeros(path("lzma 1 MiB.tif"), 1024, 1024), false},
        // 18 MiB, whole.
        {"zstd whole", 4608, 4096, COMPRESSION_ZSTD, zstdRuns(std::vector<uint8_t>(144, 7)), true},
        {"lzma whole", 4608, 4096, COMPRESSION_LZMA, compressedZeros(path("lzma 18 MiB.tif"), 4608, 4096), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".tif");
        ASSERT_TRUE(writeRawStrip(file, c.width, c.height, 1, c.compression, c.data));
        vltest::MessageLog log;
        const Read got = readAsStored(file, false);
        if (c.opens) {
            ASSERT_EQ(got.image.size(), cv::Size(int(c.width), int(c.height))) << int(got.failure);
            const cv::Mat rgba = libtiffRgba(file);
            cv::Mat rgb;
            cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
            EXPECT_EQ(cv::norm(got.image, rgb, cv::NORM_INF), 0);
        } else {
            EXPECT_TRUE(got.image.empty());
            EXPECT_EQ(int(got.failure), int(ImageReadFailure::Damaged));
            EXPECT_TRUE(log.contains("cannot hold")) << log.messages().join('\n').toStdString();
        }
    }
}

// A save over a TIFF keeps its samples' width, or is refused: integers of
// more than 16 bits and half floats, which the writer would write narrower or
// wider, leave the file as it was with the reason; 8- and 16-bit integers and
// 32- and 64-bit floats are written back as they were (tifffile reads the
// tags). A BigTIFF whose metadata the metadata library cannot read is not
// saved over without it.
TEST_F(TiffReader, SavesOverAFileKeepTheSampleWidthOrAreRefused)
{
    const struct
    {
        const char* name;
        TiffPage page;
        bool kept;
    } cases[] = {
        {"grey32 unsigned", page({{"bits", 32}}), false},
        {"grey32 signed", page({{"bits", 32}, {"format", SAMPLEFORMAT_INT}}), false},
        {"rgb16 half", page({{"bits", 16}, {"spp", 3}, {"photometric", PHOTOMETRIC_RGB}, {"format", SAMPLEFORMAT_IEEEFP}}), false},
        {"grey8", page({{"bits", 8}}), true},
        {"grey16 signed", page({{"bits", 16}, {"format", SAMPLEFORMAT_INT}}), true},
        {"rgb32 float", page({{"bits", 32}, {"spp", 3}, {"photometric", PHOTOMETRIC_RGB}, {"format", SAMPLEFORMAT_IEEEFP}}), true},
        {"grey64 double", page({{"bits", 64}, {"format", SAMPLEFORMAT_IEEEFP}}), true},
    };
    QStringList kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif");
        ASSERT_TRUE(writeTiffPage(file, c.page, tiffSamples(c.page, 5)));
        const QByteArray before = readBytes(file);
        vltest::MessageLog log;
        const bool saved = applyOver(file);
        EXPECT_EQ(saved, c.kept) << log.messages().join('\n').toStdString();
        if (c.kept) {
            kept << file;
        } else {
            EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::SampleWidthNotKept));
            EXPECT_TRUE(log.contains("samples at their width")) << log.messages().join('\n').toStdString();
            EXPECT_TRUE(readBytes(file) == before);
        }
    }
    const auto tags = tifffileTags(kept);
    for (const auto& c : cases) {
        if (!c.kept)
            continue;
        SCOPED_TRACE(c.name);
        const auto t = tags.find(path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif"));
        ASSERT_NE(t, tags.end());
        EXPECT_EQ(t->second.at(258), c.page.bits);
        EXPECT_EQ(t->second.count(339) ? t->second.at(339) : 1.0, c.page.sampleFormat);
    }

    // BigTIFFs: with an artist and XMP, and with neither.
    for (const bool metadata : {true, false}) {
        SCOPED_TRACE(metadata ? "BigTIFF with metadata" : "BigTIFF without metadata");
        const QString file = path(metadata ? "big with metadata.tif" : "big.tif");
        TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "w8");
        ASSERT_NE(t, nullptr);
        const uint32_t width = 16, height = 8;
        setGreyPage(t, width, height);
        const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
        if (metadata) {
            TIFFSetField(t, TIFFTAG_ARTIST, "A. Photographer");
            TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
        }
        std::vector<uint8_t> grey(size_t(width * height));
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = uint8_t(i * 2);
        ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, grey.data(), tmsize_t(grey.size())), tmsize_t(grey.size()));
        TIFFClose(t);
        const QByteArray before = readBytes(file);
        vltest::MessageLog log;
        const bool saved = applyOver(file);
        EXPECT_EQ(saved, !metadata) << log.messages().join('\n').toStdString();
        if (metadata) {
            EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::MetadataUnreadable));
            EXPECT_TRUE(log.contains("metadata of a BigTIFF")) << log.messages().join('\n').toStdString();
            EXPECT_TRUE(readBytes(file) == before);
        }
    }
}

namespace {

// What Little CMS makes of a page's stored samples, run here on its own:
// inks through the page's profile, or TIFF's CIE Lab (CIELab: a* and b*
// signed, 16-bit ones in 256ths; ICCLab: offset by 128) with a D50 white,
// into the working space at 16 bits or sRGB at 8.
cv::Mat littleCmsColours(const TiffPage& p, const std::vector<double>& samples, bool toWorking)
{
    const bool inks = p.photometric == PHOTOMETRIC_SEPARATED;
    const double top = std::pow(2.0, p.bits) - 1;
    const int n = inks ? 4 : 3;
    std::vector<double> in;
    for (size_t i = 0; i < samples.size(); i += size_t(p.samples)) {
        for (int c = 0; c < n; ++c) {
            const double v = samples[i + size_t(c)];
            if (inks || c == 0)
                in.push_back(v / top * 100.0); // ink percentages, L*
            else if (p.photometric == PHOTOMETRIC_ICCLAB)
                in.push_back(v - 128.0);
            else
                in.push_back((v > top / 2 ? v - top - 1 : v) / (p.bits == 16 ? 256.0 : 1.0));
        }
    }
    cmsHPROFILE from = inks ? cmsOpenProfileFromMem(p.icc.constData(), cmsUInt32Number(p.icc.size()))
                            : cmsCreateLab4Profile(nullptr);
    const cv::Mat out = littleCmsPicture(from, inks ? TYPE_CMYK_DBL : TYPE_Lab_DBL, in.data(),
                                         cv::Size(p.width, p.height), toWorking);
    cmsCloseProfile(from);
    return out;
}

} // namespace

// A CMYK page with an embedded CMYK profile and a CIE Lab page (CIELab or
// ICCLab) open with the colours Little CMS gives for their samples, in the
// working space and in sRGB; a CMYK page without a profile keeps libtiff's
// reading (the layout table). Declarations the reader cannot follow on
// these pages (another ink set or count, alpha, ITU-T T.42's Lab, 16-bit
// ICCLab, floating-point Lab) are refused naming them.
TEST_F(TiffReader, InksWithTheirProfileAndCieLabFollowLittleCms)
{
    const QByteArray press = vltest::makeCmykProfile("Test press");
    constexpr int CMYK = PHOTOMETRIC_SEPARATED, CIELAB = PHOTOMETRIC_CIELAB, ICCLAB = PHOTOMETRIC_ICCLAB;
    const auto inks = [&](TiffPage p) {
        p.icc = press;
        return p;
    };
    struct Case {
        const char* name;
        TiffPage page;
        const char* refusedFor = ""; // empty: opens with Little CMS's colours
    };
    const Case cases[] = {
        {"cmyk8 profile", inks(page({{"spp", 4}, {"photometric", CMYK}}))},
        {"cmyk8 profile lzw separate tiled", inks(page({{"spp", 4}, {"photometric", CMYK}, {"compression", COMPRESSION_LZW}, {"planar", 2}, {"tile", 16}}))},
        {"cmyk16 profile zip big-endian", inks(page({{"bits", 16}, {"spp", 4}, {"photometric", CMYK}, {"compression", COMPRESSION_ADOBE_DEFLATE}, {"big", 1}}))},
        {"cielab8", page({{"spp", 3}, {"photometric", CIELAB}})},
        {"cielab16 separate", page({{"bits", 16}, {"spp", 3}, {"photometric", CIELAB}, {"planar", 2}})},
        {"icclab8 zip", page({{"spp", 3}, {"photometric", ICCLAB}, {"compression", COMPRESSION_ADOBE_DEFLATE}})},
        // Refused in words.
        {"itulab8", page({{"spp", 3}, {"photometric", PHOTOMETRIC_ITULAB}}), "ITU-T T.42"},
        {"icclab16", page({{"bits", 16}, {"spp", 3}, {"photometric", ICCLAB}}), "16-bit ICCLab"},
        {"cielab32 float", page({{"bits", 32}, {"spp", 3}, {"photometric", CIELAB}, {"format", SAMPLEFORMAT_IEEEFP}}), "floating-point CIELab"},
        {"cielab8 + alpha", page({{"spp", 4}, {"photometric", CIELAB}}, {EXTRASAMPLE_UNASSALPHA}), "alpha with CIE Lab"},
        {"cmyk8 profile + alpha", inks(page({{"spp", 5}, {"photometric", CMYK}}, {EXTRASAMPLE_UNASSALPHA})), "alpha with CMYK"},
        {"cmyk8 profile ink set 2", [&] { TiffPage p = inks(page({{"spp", 4}, {"photometric", CMYK}})); p.inkSet = 2; return p; }(), "InkSet 2"},
        {"cmyk8 ink set 2", [&] { TiffPage p = page({{"spp", 4}, {"photometric", CMYK}}); p.inkSet = 2; return p; }(), "InkSet 2"},
        {"cmyk8 profile 5 inks", [&] { TiffPage p = inks(page({{"spp", 4}, {"photometric", CMYK}})); p.numberOfInks = 5; return p; }(), "5 inks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif");
        const std::vector<double> samples = tiffSamples(c.page, unsigned(qHash(QString::fromLatin1(c.name))));
        ASSERT_TRUE(writeTiffPage(file, c.page, samples));
        if (*c.refusedFor) {
            expectRefusedNaming(file, c.refusedFor);
            continue;
        }
        for (const bool toWorking : {true, false}) {
            SCOPED_TRACE(toWorking ? "working space, 16 bits" : "sRGB, 8 bits");
            bool converted = false;
            const StoredRead read = colourPicture(file, toWorking, &converted);
            const cv::Mat& got = read.image;
            ASSERT_FALSE(got.empty()) << int(read.failure) << " " << read.unsupported.toStdString();
            EXPECT_EQ(converted, toWorking);
            const cv::Mat expected = littleCmsColours(c.page, samples, toWorking);
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(got.type(), expected.type());
            // The same transform of the same samples: exact.
            const double worst = cv::norm(got, expected, cv::NORM_INF);
            std::printf("lcms\t%s\t%s\tlargest difference %.0f, mean %.2f\n", c.name, toWorking ? "working16" : "sRGB8",
                        worst, cv::norm(got, expected, cv::NORM_L1) / double(got.total() * 3));
            EXPECT_EQ(worst, 0);
        }
    }
}

// A tag value the reader does not know how to follow is refused naming it,
// not read as the tag's default: values libtiff sets aside while it reads the
// directory (ExtraSamples, PlanarConfiguration, SampleFormat, FillOrder) and
// a Photometric no reader of the program takes. Each file, as written
// before its value was changed, opens.
TEST_F(TiffReader, UnknownDeclarationValuesAreRefusedNamingThem)
{
    struct Case {
        const char* name;
        TiffPage page;
        int tag, value;
        const char* refusedFor;
    };
    TiffPage filled = page({{"bits", 1}, {"photometric", PHOTOMETRIC_MINISWHITE}});
    filled.fillOrder = FILLORDER_LSB2MSB;
    const Case cases[] = {
        {"extra sample of kind 3", page({{"spp", 2}}, {EXTRASAMPLE_UNSPECIFIED}), TIFFTAG_EXTRASAMPLES, 3, "ExtraSamples"},
        {"planar configuration 3", page({{"spp", 3}, {"photometric", PHOTOMETRIC_RGB}}), TIFFTAG_PLANARCONFIG, 3, "PlanarConfiguration"},
        {"sample format 7", page({{"bits", 16}}), TIFFTAG_SAMPLEFORMAT, 7, "SampleFormat"},
        {"fill order 3", filled, TIFFTAG_FILLORDER, 3, "FillOrder"},
        {"YCbCr subsampling 3", page({{"spp", 3}, {"photometric", PHOTOMETRIC_YCBCR}, {"sub", 1}}), TIFFTAG_YCBCRSUBSAMPLING, 3, "YCbCr"},
        {"photometric 11", page({{"spp", 3}, {"photometric", PHOTOMETRIC_RGB}}), TIFFTAG_PHOTOMETRIC, 11, "PhotometricInterpretation=11"},
        {"photometric linear raw", page({{"spp", 3}, {"photometric", PHOTOMETRIC_RGB}}), TIFFTAG_PHOTOMETRIC, 34892, "PhotometricInterpretation=34892"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sound = path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif");
        ASSERT_TRUE(writeTiffPage(sound, c.page, tiffSamples(c.page, 5)));
        EXPECT_FALSE(readAsStored(sound, false).image.empty());
        QByteArray bytes = readBytes(sound);
        ASSERT_TRUE(setTiffStripEntry(bytes, c.tag, 0, quint32(c.value)));
        const QString declared = path(QString::fromLatin1(c.name).replace(' ', '_') + "_declared.tif");
        ASSERT_TRUE(writeBytes(declared, bytes));
        expectRefusedNaming(declared, c.refusedFor);
    }
}

// An embedded profile of another colour space than the page's samples (a
// CMYK profile on RGB, an RGB one on inks) is refused naming it; a profile
// of the samples' kind opens, and so does a grey one on colours or an RGB one
// on grey, which the reader sets aside (many writers embed their working
// space in every file).
TEST_F(TiffReader, ProfilesOfAnotherColourSpaceThanTheSamplesAreRefused)
{
    const QByteArray grey = vltest::makeGreyProfile("Test grey", 2.2);
    const QByteArray rgb = vltest::makeRgbProfile(2.2, vltest::kP3Primaries);
    const QByteArray cmyk = vltest::makeCmykProfile("Test press");
    const auto with = [](TiffPage p, const QByteArray& icc) {
        p.icc = icc;
        return p;
    };
    const TiffPage greyPage = page({}), rgbPage = page({{"spp", 3}, {"photometric", PHOTOMETRIC_RGB}});
    const TiffPage inkPage = page({{"spp", 4}, {"photometric", PHOTOMETRIC_SEPARATED}});
    const TiffPage labPage = page({{"spp", 3}, {"photometric", PHOTOMETRIC_CIELAB}});
    const TiffPage palettePage = page({{"photometric", PHOTOMETRIC_PALETTE}});
    const struct {
        const char* name;
        TiffPage page;
        const char* refusedFor; // empty: opens
    } cases[] = {
        {"grey8 grey profile", with(greyPage, grey), ""},
        {"grey8 RGB profile", with(greyPage, rgb), ""},
        {"rgb8 RGB profile", with(rgbPage, rgb), ""},
        {"palette8 RGB profile", with(palettePage, rgb), ""},
        {"cmyk8 CMYK profile", with(inkPage, cmyk), ""},
        {"grey8 CMYK profile", with(greyPage, cmyk), "profile of CMYK colours"},
        {"rgb8 grey profile", with(rgbPage, grey), ""},
        {"rgb8 CMYK profile", with(rgbPage, cmyk), "profile of CMYK colours"},
        {"palette8 CMYK profile", with(palettePage, cmyk), "profile of CMYK colours"},
        {"cmyk8 RGB profile", with(inkPage, rgb), "profile of RGB colours"},
        {"cielab8 RGB profile", with(labPage, rgb), "profile of RGB colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".tif");
        ASSERT_TRUE(writeTiffPage(file, c.page, tiffSamples(c.page, 11)));
        if (*c.refusedFor)
            expectRefusedNaming(file, c.refusedFor);
        else
            EXPECT_FALSE(colourPicture(file, true).image.empty());
    }
}
