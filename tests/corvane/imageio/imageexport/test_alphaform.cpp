// What a photo's file stores comes back from a save with no change: alpha as
// the file stores it (unassociated or associated), and the later pages of a
// multi-page TIFF, which the reader accepts only when a save can copy them.
#include "exporttestutils.h"
#include "imageio/imagefixtures.h"
#include "core/messagelog.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// The reader as the workspace opens a photo: 16 bits, the working space.
cv::Mat alphaFormRead(const QString& path, TImageSpec& spec)
{
    QString name;
    bool converted = false;
    return ImageIOManager::loadFile(path, spec, name, converted, TSMat::prophotoRGB, false, true, false);
}

// Save (Apply) over the opened file, and Save As, with the arguments the
// workspace's export gives them.
bool alphaFormSave(const QString& path, const cv::Mat& pixels, const TImageSpec& spec)
{
    int space = -1;
    const int sixteen = spec.imageSpec().format.size() >= 2 ? 1 : 0;
    return ImageIOManager::exportImage(false, path, path, pixels, spec, space, 300, sixteen, 90, 1, 60, 0, 0, false,
                                       true, true);
}

bool alphaFormSaveAs(const QString& out, const QString& src, const cv::Mat& pixels, const TImageSpec& spec,
                     int sixteen)
{
    int space = 1;
    return ImageIOManager::exportImage(true, out, src, pixels, spec, space, 300, sixteen, 95, 1, 60, 0, 0, true,
                                       false, false);
}

// Colour and alpha samples written with libtiff as given, in strips of 8 rows.
bool alphaFormWriteTiff(const QString& path, const cv::Mat& samples, uint16_t extra, uint16_t compression,
                    uint16_t predictor)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(samples.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(samples.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(samples.elemSize1() * 8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples.channels());
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples.channels() >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (predictor > 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    // Through a copy: libtiff's predictor rewrites the row it is given.
    cv::Mat row;
    bool ok = true;
    for (int y = 0; ok && y < samples.rows; ++y) {
        samples.row(y).copyTo(row);
        ok = TIFFWriteScanline(tif, row.data, uint32_t(y)) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// What tiffinfo says the alpha sample is.
QString alphaFormExtraSamples(const QString& path)
{
    const QString info = QString::fromUtf8(vltest::runTool("tiffinfo", {path}));
    return QRegularExpression("Extra Samples: (.*)").match(info.section("TIFF Directory", 1, 1)).captured(1).trimmed();
}

// A new file of a grey photo is colour: its grey and alpha, to compare with
// the source's.
cv::Mat alphaFormGreyLayout(const cv::Mat& samples, int channels)
{
    if (channels != 2 || samples.channels() != 4)
        return samples;
    cv::Mat grey(samples.size(), CV_MAKETYPE(samples.depth(), 2));
    cv::mixChannels(samples, grey, {0, 0, 3, 1});
    return grey;
}

// Colours multiplied by alpha on the full scale, rounded (the associated form).
cv::Mat alphaFormAssociated(const cv::Mat& straight)
{
    cv::Mat out = straight.clone();
    const int n = out.channels();
    const double full = out.depth() == CV_8U ? 255.0 : 65535.0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            for (int c = 0; c < n - 1; ++c) {
                const double a = out.depth() == CV_8U ? out.ptr<uchar>(y)[x * n + n - 1] : out.ptr<ushort>(y)[x * n + n - 1];
                if (out.depth() == CV_8U)
                    out.ptr<uchar>(y)[x * n + c] = uchar(std::lround(out.ptr<uchar>(y)[x * n + c] * a / full));
                else
                    out.ptr<ushort>(y)[x * n + c] = ushort(std::lround(out.ptr<ushort>(y)[x * n + c] * a / full));
            }
    return out;
}

// Random colours and alphas, with rows of alpha 0 and of full alpha.
cv::Mat alphaFormSamples(int channels, int depth)
{
    cv::Mat m(30, 40, CV_MAKETYPE(depth, channels));
    cv::RNG rng(uint64_t(channels * 100 + depth));
    rng.fill(m, cv::RNG::UNIFORM, 0, depth == CV_8U ? 256 : 65536);
    const double full = depth == CV_8U ? 255 : 65535;
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    planes.back().row(0).setTo(0);
    planes.back().row(1).setTo(full);
    planes.back().row(2).setTo(full * 0.16); // the colour of a faint shadow
    cv::merge(planes, m);
    return m;
}

} // namespace

// A file's alpha comes back as the file stores it: unassociated alpha read
// and written unassociated, associated alpha read and written associated. A
// save with no change over the file (Apply) and to a new TIFF (Save As)
// leaves colour and alpha samples as they were, within the dithering where a
// depth of 8 bits is reached through the 16-bit working image; a PNG, always
// unassociated, holds the same picture. The pipeline itself works on
// unassociated colours (blending, the checkerboard, colour conversion).
TEST(AlphaForm, ColourAndAlphaSamplesRoundTripAsTheFileStoresThem)
{
    const struct Case
    {
        const char* name;
        int channels;
        int depth;
        uint16_t extra;      // the TIFF's ExtraSamples; 0 for another format
        uint16_t compression;
        uint16_t predictor;
    } cases[] = {
        {"rgba8 unassociated lzw predictor.tif", 4, CV_8U, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 2},
        {"rgba8 associated deflate.tif", 4, CV_8U, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_ADOBE_DEFLATE, 1},
        {"rgba16 unassociated lzw predictor.tif", 4, CV_16U, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 2},
        {"rgba16 associated.tif", 4, CV_16U, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 1},
        {"grey8 with unassociated alpha.tif", 2, CV_8U, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 1},
        {"grey16 with associated alpha.tif", 2, CV_16U, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 1},
        {"rgba8.png", 4, CV_8U, 0, 0, 0},
        {"rgba16.png", 4, CV_16U, 0, 0, 0},
        // Read only (no save writes one); its reader hands the stored samples.
        {"rgba8.bmp", 4, CV_8U, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(c.name);
        const QString suffix = QFileInfo(path).suffix();
        const bool tiff = suffix == "tif";
        const bool isAssociated = c.extra == EXTRASAMPLE_ASSOCALPHA;
        const cv::Mat straight = alphaFormSamples(c.channels, c.depth);
        const cv::Mat stored = isAssociated ? alphaFormAssociated(straight) : straight;
        ASSERT_TRUE(tiff ? alphaFormWriteTiff(path, stored, c.extra, c.compression, c.predictor)
                         : iotest::writeImage(path, stored, [](OIIO::ImageSpec& s) {
                               s.attribute("oiio:UnassociatedAlpha", 1);
                           }));
        ASSERT_EQ(cv::norm(vltest::readStoredSamples(path), stored, cv::NORM_INF), 0) << "the source as written";
        // Alpha comes back exactly. Through 16 bits to 8, the dithering moves
        // a colour by one step; 16-bit colours go through the working space
        // and back, which moves them (opaque ones too) by less than a tenth of
        // an 8-bit step.
        const double tolerance = c.depth == CV_8U ? 1 : 24;
        const auto expectSamples = [&](const cv::Mat& got, const cv::Mat& want, double colour, const char* what) {
            ASSERT_EQ(got.type(), want.type()) << what;
            std::vector<cv::Mat> g, w;
            cv::split(got, g);
            cv::split(want, w);
            EXPECT_EQ(cv::norm(g.back(), w.back(), cv::NORM_INF), 0) << what << ": alpha";
            for (size_t i = 0; i + 1 < g.size(); ++i)
                EXPECT_LE(cv::norm(g[i], w[i], cv::NORM_INF), colour) << what << ": colour " << i;
        };

        TImageSpec spec;
        const cv::Mat pixels = alphaFormRead(path, spec);
        ASSERT_EQ(pixels.channels(), 4);
        EXPECT_EQ(ImageIOManager::alphaAssociated(spec.imageSpec()), isAssociated);

        const QString label = isAssociated ? "1<assoc-alpha>" : "1<unassoc-alpha>";
        if (suffix != "bmp") {
            const QString copy = dir.filePath("copy." + suffix);
            ASSERT_TRUE(QFile::copy(path, copy));
            ASSERT_TRUE(alphaFormSave(copy, pixels, spec)) << "Apply";
            expectSamples(vltest::readStoredSamples(copy), stored, tolerance, "Apply");
            if (tiff)
                EXPECT_EQ(alphaFormExtraSamples(copy), label) << "Apply";
        }

        const int sixteen = c.depth == CV_16U ? 1 : 0;
        const QString tif = dir.filePath("saved as.tif");
        ASSERT_TRUE(alphaFormSaveAs(tif, path, pixels, spec, sixteen));
        EXPECT_EQ(alphaFormExtraSamples(tif), label) << "Save As TIFF";
        expectSamples(alphaFormGreyLayout(vltest::readStoredSamples(tif), c.channels), stored, tolerance,
                      "Save As TIFF");
        // A PNG keeps the picture: its colours unassociated (8-bit ones of an
        // associated source one more step apart once multiplied again).
        const QString pngOut = dir.filePath("saved as.png");
        ASSERT_TRUE(alphaFormSaveAs(pngOut, path, pixels, spec, sixteen));
        const cv::Mat asPng = alphaFormGreyLayout(vltest::readStoredSamples(pngOut), c.channels);
        const cv::Mat pictureIn = isAssociated ? stored : alphaFormAssociated(straight);
        expectSamples(alphaFormAssociated(asPng), pictureIn, tolerance + (isAssociated && c.depth == CV_8U),
                      "Save As PNG");
    }
}

// A multi-page TIFF opens only when a save over it can copy its later pages
// (a page the copy cannot copy is refused at the read, in the reader's
// tests). Sound files of many layouts open, and Apply over them keeps every
// later page as stored.
TEST(AlphaForm, MultiPageTiffsThatOpenAreSavedOverWithTheirPagesKept)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.tif"), second = dir.filePath("second.tif");
    const QString photo = vltest::photo("chelsea.png");
    int status = -1;
    vltest::runTool("oiiotool", {photo, "--cut", "96x64+100+60", "-d", "uint8", "-o", first}, &status);
    ASSERT_EQ(status, 0);
    vltest::runTool("oiiotool", {photo, "--cut", "80x48+200+80", "--flip", "-d", "uint8", "-o", second}, &status);
    ASSERT_EQ(status, 0);
    const struct
    {
        const char* name;
        QStringList makeSecond; // oiiotool's arguments after the second page's picture
        QStringList tiffcp;     // how tiffcp then stores the second page
    } cases[] = {
        {"uncompressed", {}, {"-c", "none"}},
        {"lzw with predictor", {}, {"-c", "lzw:2"}},
        {"deflate in rows of one", {}, {"-c", "zip", "-r", "1"}},
        {"packbits", {}, {"-c", "packbits"}},
        {"jpeg", {}, {"-c", "jpeg"}},
        {"tiled", {}, {"-c", "lzw", "-t", "-w", "16", "-l", "16"}},
        {"16-bit", {"-d", "uint16"}, {"-c", "zip"}},
        {"grey", {"--chsum:weight=0.2126,0.7152,0.0722", "-d", "uint8"}, {"-c", "lzw"}},
        {"with alpha", {"--ch", "R,G,B,A=0.5", "-d", "uint8"}, {"-c", "lzw"}},
        {"separate planes", {}, {"-c", "none", "-p", "separate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = dir.filePath(QString("page %1.tif").arg(c.name));
        const QString made = page + ".made.tif";
        vltest::runTool("oiiotool", QStringList{second} + c.makeSecond + QStringList{"-o", made}, &status);
        ASSERT_EQ(status, 0);
        vltest::runTool("tiffcp", c.tiffcp + QStringList{made, page}, &status);
        ASSERT_EQ(status, 0);
        const QString path = dir.filePath(QString("%1.tif").arg(c.name));
        vltest::runTool("tiffcp", {first, page, path}, &status);
        ASSERT_EQ(status, 0);
        const QStringList before = vltest::pageHashes(path);
        ASSERT_EQ(before.size(), 2);

        vltest::MessageLog log;
        TImageSpec spec;
        const cv::Mat pixels = alphaFormRead(path, spec);
        ASSERT_EQ(pixels.size(), cv::Size(96, 64)) << log.messages().join('\n').toStdString();
        ASSERT_TRUE(alphaFormSave(path, pixels, spec)) << log.messages().join('\n').toStdString();
        const QStringList after = vltest::pageHashes(path);
        ASSERT_EQ(after.size(), 2);
        EXPECT_EQ(after[1], before[1]) << "the second page as stored";
    }
}
