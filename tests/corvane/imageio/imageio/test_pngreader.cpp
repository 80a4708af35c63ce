// PNG files of many layouts and colour declarations made at run time with
// libpng, read by the image reader as the program opens a photo and compared
// with libpng's own samples taken by Little CMS from the colours the file
// declares (the PNG rules: iCCP or sRGB before gAMA and cHRM; none: sRGB):
// each either opens with those pixels or is refused naming what it declares.
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagereadfailure.h"
#include "imageio/imageiotestsupport.h"
#include "imageio/pnglayouts.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <functional>

using namespace iotest;

namespace {

PngLayout pngLayout(std::function<void(PngLayout&)> edit)
{
    PngLayout l;
    edit(l);
    return l;
}

// The profile the file's chunks declare, as a gamma-aware reader takes it.
cmsHPROFILE declaredProfile(const PngLayout& l)
{
    if (!l.icc.isEmpty())
        return cmsOpenProfileFromMem(l.icc.constData(), cmsUInt32Number(l.icc.size()));
    const bool chromaticities = l.chromaticities != std::array<unsigned, 8>{};
    if (l.srgbIntent >= 0 || (!l.gamma && !chromaticities))
        return cmsCreate_sRGBProfile();
    const std::array<unsigned, 8> srgb = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    const std::array<unsigned, 8>& c = chromaticities ? l.chromaticities : srgb;
    const cmsCIExyY white = {c[0] / 1e5, c[1] / 1e5, 1};
    const cmsCIExyYTRIPLE primaries = {{c[2] / 1e5, c[3] / 1e5, 1}, {c[4] / 1e5, c[5] / 1e5, 1}, {c[6] / 1e5, c[7] / 1e5, 1}};
    // Without gAMA, sRGB's transfer.
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = l.gamma ? cmsBuildGamma(nullptr, 1e5 / l.gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

// 16-bit RGB or RGBA from one profile into another by Little CMS, the alpha
// as it is.
cv::Mat pngTransformed(const cv::Mat& samples, cmsHPROFILE from, cmsHPROFILE to)
{
    const bool alpha = samples.channels() == 4;
    const cmsUInt32Number format = alpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOOPTIMIZE | (alpha ? cmsFLAGS_COPY_ALPHA : 0));
    cv::Mat out = samples.clone();
    for (int y = 0; y < samples.rows; ++y)
        cmsDoTransform(t, samples.ptr(y), out.ptr(y), cmsUInt32Number(samples.cols));
    cmsDeleteTransform(t);
    return out;
}

// The stored picture turned as its Exif orientation asks.
cv::Mat pngUpright(const cv::Mat& stored, int orientation)
{
    cv::Mat out = stored.clone();
    if (orientation == 3)
        cv::rotate(stored, out, cv::ROTATE_180);
    else if (orientation == 6)
        cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE);
    else if (orientation == 8)
        cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

struct PngOpened {
    cv::Mat image;
    TImageSpec spec;
    ImageReadFailure failure = ImageReadFailure::None;
};

// As the program opens a photo: into the working space, 16-bit.
PngOpened openAsThePhoto(const QString& path)
{
    PngOpened o;
    QString name;
    bool converted = false;
    o.image = ImageIOManager::loadFile(path, o.spec, name, converted, TSMat::prophotoRGB, false, true, false);
    o.failure = lastImageReadFailure();
    return o;
}

// The largest difference of two 16-bit pictures in 8-bit levels.
double pngLevels(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_INF) / 257.0;
}

// exiftool's numbers for the tags of a file (-n), by tag name.
QJsonObject exiftoolTags(const QString& path, const QStringList& tags)
{
    QStringList args = {"-j", "-n"};
    for (const QString& t : tags)
        args << "-" + t;
    QProcess p;
    p.start("exiftool", args << path);
    if (!p.waitForFinished(60000))
        return QJsonObject();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

struct PngRow {
    std::string name;
    PngLayout layout;
    // Empty: opens with the reference's pixels; else the refusal names this.
    const char* refusedFor = "";
};

class PngReader : public ::testing::Test
{
protected:
    void SetUp() override { useProPhotoWorkingSpace(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Converted by 16-bit transforms of their own, the program's and the
// reference's pictures stay within a level of each other.
constexpr double kLevels = 1.0;

} // namespace

// Every declaration of the file decides the picture: the colour type and
// depth, palette and tRNS (the alpha), sBIT (informational: the samples as
// stored), the colour chunks and the eXIf orientation wherever it lies.
TEST_F(PngReader, DeclarationsAreFollowedLikeLibpngAndLittleCms)
{
    const QByteArray adobe = iccResource("Adobe98.icc");
    const std::array<unsigned, 8> d50Adobe = {34570, 35850, 64000, 33000, 21000, 71000, 15000, 6000};
    const std::array<unsigned, 8> srgbValues = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    std::vector<PngRow> rows;
    for (const int depth : {1, 2, 4, 8, 16})
        rows.push_back({"grey" + std::to_string(depth), pngLayout([=](PngLayout& l) { l.colourType = 0, l.bitDepth = depth; })});
    for (const int depth : {1, 2, 4, 8})
        rows.push_back({"palette" + std::to_string(depth) + " tRNS",
                        pngLayout([=](PngLayout& l) { l.colourType = 3, l.bitDepth = depth, l.transparency = true; })});
    const PngRow more[] = {
        {"rgb8", pngLayout([](PngLayout&) {})},
        {"rgb16", pngLayout([](PngLayout& l) { l.bitDepth = 16; })},
        {"rgba8", pngLayout([](PngLayout& l) { l.colourType = 6; })},
        {"rgba16", pngLayout([](PngLayout& l) { l.colourType = 6, l.bitDepth = 16; })},
        {"grey alpha8", pngLayout([](PngLayout& l) { l.colourType = 4; })},
        {"grey alpha16", pngLayout([](PngLayout& l) { l.colourType = 4, l.bitDepth = 16; })},
        {"palette8", pngLayout([](PngLayout& l) { l.colourType = 3; })},
        {"interlaced rgb16", pngLayout([](PngLayout& l) { l.bitDepth = 16, l.interlaced = true; })},
        {"grey8 tRNS", pngLayout([](PngLayout& l) { l.colourType = 0, l.transparency = true; })},
        {"rgb16 tRNS", pngLayout([](PngLayout& l) { l.bitDepth = 16, l.transparency = true; })},
        {"rgb8 sBIT", pngLayout([](PngLayout& l) { l.significantBits = true; })},
        {"grey4 sBIT", pngLayout([](PngLayout& l) { l.colourType = 0, l.bitDepth = 4, l.significantBits = true; })},
        {"rgba16 sBIT", pngLayout([](PngLayout& l) { l.colourType = 6, l.bitDepth = 16, l.significantBits = true; })},
        // The colour chunks.
        {"rgb8 sRGB", pngLayout([](PngLayout& l) { l.srgbIntent = 0; })},
        {"rgb8 gAMA 1.0", pngLayout([](PngLayout& l) { l.gamma = 100000; })},
        {"rgb16 gAMA 1.0", pngLayout([](PngLayout& l) { l.gamma = 100000, l.bitDepth = 16; })},
        {"grey8 gAMA 1.0", pngLayout([](PngLayout& l) { l.gamma = 100000, l.colourType = 0; })},
        {"grey16 gAMA 0.55556", pngLayout([](PngLayout& l) { l.gamma = 55556, l.colourType = 0, l.bitDepth = 16; })},
        {"rgb8 gAMA 0.45455", pngLayout([](PngLayout& l) { l.gamma = 45455; })},
        {"rgba8 gAMA 0.45455 cHRM sRGB", pngLayout([&](PngLayout& l) { l.gamma = 45455, l.colourType = 6, l.chromaticities = srgbValues; })},
        {"rgb16 gAMA 0.55556 cHRM Adobe D50", pngLayout([&](PngLayout& l) { l.gamma = 55556, l.bitDepth = 16, l.chromaticities = d50Adobe; })},
        {"palette8 tRNS gAMA 1.0 cHRM Adobe D50",
         pngLayout([&](PngLayout& l) { l.colourType = 3, l.transparency = true, l.gamma = 100000, l.chromaticities = d50Adobe; })},
        {"rgb8 sRGB over gAMA 1.0", pngLayout([](PngLayout& l) { l.gamma = 100000, l.srgbIntent = 1; })},
        {"rgb8 iCCP over gAMA 1.0 cHRM", pngLayout([&](PngLayout& l) { l.icc = adobe, l.gamma = 100000, l.chromaticities = d50Adobe; })},
        {"rgb16 iCCP", pngLayout([&](PngLayout& l) { l.icc = adobe, l.bitDepth = 16; })},
        {"rgb8 cHRM alone", pngLayout([&](PngLayout& l) { l.chromaticities = d50Adobe; })},
        {"grey8 cHRM alone", pngLayout([&](PngLayout& l) { l.colourType = 0, l.chromaticities = d50Adobe; })},
        // eXIf before and after the image data.
        {"rgb8 eXIf 6", pngLayout([](PngLayout& l) { l.exifOrientation = 6; })},
        {"rgb8 eXIf 6 after the image", pngLayout([](PngLayout& l) { l.exifOrientation = 6, l.exifAfterImage = true; })},
        {"rgba16 gAMA 1.0 eXIf 8 after the image",
         pngLayout([](PngLayout& l) { l.colourType = 6, l.bitDepth = 16, l.gamma = 100000, l.exifOrientation = 8, l.exifAfterImage = true; })},
        {"grey2 eXIf 3 after the image", pngLayout([](PngLayout& l) { l.colourType = 0, l.bitDepth = 2, l.exifOrientation = 3, l.exifAfterImage = true; })},
        // Refused in words.
        {"rgb8 gAMA 0.00001", pngLayout([](PngLayout& l) { l.gamma = 1; }), "gAMA"},
        {"rgb8 gAMA 1.0 cHRM of one line",
         pngLayout([](PngLayout& l) { l.gamma = 100000, l.chromaticities = {31270, 32900, 10000, 10000, 20000, 20000, 30000, 30000}; }),
         "cHRM"},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    for (const PngRow& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromStdString(r.name).replace(' ', '_') + ".png");
        ASSERT_TRUE(writePng(file, r.layout, unsigned(qHash(QString::fromStdString(r.name)))));
        if (*r.refusedFor) {
            expectRefusedNaming(file, r.refusedFor);
            continue;
        }
        QString why;
        const cv::Mat samples = libpngSamples(file, &why);
        ASSERT_FALSE(samples.empty()) << why.toStdString();
        cmsHPROFILE declared = declaredProfile(r.layout);
        ASSERT_TRUE(declared);
        const cv::Mat expected = pngUpright(pngTransformed(samples, declared, working()), r.layout.exifOrientation);
        cmsCloseProfile(declared);
        const PngOpened got = openAsThePhoto(file);
        ASSERT_FALSE(got.image.empty()) << int(got.failure);
        ASSERT_EQ(got.image.size(), expected.size());
        EXPECT_EQ(ImageIOManager::getImageSize(file), QSize(expected.cols, expected.rows));
        ASSERT_EQ(got.image.type(), expected.type());
        EXPECT_LE(pngLevels(got.image, expected), kLevels);
    }
}

// "Apply" over a PNG whose gAMA (and cHRM) decide its colours writes them
// back, and its pixels in the colours they declare, so that a gamma-aware
// reader shows the picture the program showed; whatever eXIf said, the
// written pixels are upright and the written eXIf says 1.
TEST_F(PngReader, ASaveOverItKeepsWhatTheFileDeclared)
{
    const std::array<unsigned, 8> d50Adobe = {34570, 35850, 64000, 33000, 21000, 71000, 15000, 6000};
    const PngRow rows[] = {
        {"rgb8 gAMA 1.0", pngLayout([](PngLayout& l) { l.gamma = 100000; })},
        {"grey16 gAMA 0.55556", pngLayout([](PngLayout& l) { l.gamma = 55556, l.colourType = 0, l.bitDepth = 16; })},
        {"rgba8 gAMA 0.45455 cHRM Adobe D50", pngLayout([&](PngLayout& l) { l.gamma = 45455, l.colourType = 6, l.chromaticities = d50Adobe; })},
        {"rgb8 eXIf 6", pngLayout([](PngLayout& l) { l.exifOrientation = 6; })},
        {"rgb8 eXIf 8 after the image", pngLayout([](PngLayout& l) { l.exifOrientation = 8, l.exifAfterImage = true; })},
        {"rgb8 gAMA 1.0 eXIf 3 after the image",
         pngLayout([](PngLayout& l) { l.gamma = 100000, l.exifOrientation = 3, l.exifAfterImage = true; })},
    };
    const QStringList tags = {"Gamma", "WhitePointX", "WhitePointY", "RedX", "RedY", "GreenX", "GreenY", "BlueX",
                              "BlueY", "SRGBRendering", "ProfileDescription", "Orientation"};
    const char* chromaticityTags[8] = {"WhitePointX", "WhitePointY", "RedX", "RedY", "GreenX", "GreenY", "BlueX", "BlueY"};
    for (const PngRow& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromStdString(r.name).replace(' ', '_') + ".png");
        ASSERT_TRUE(writePng(file, r.layout, 7));
        const PngOpened got = openAsThePhoto(file);
        ASSERT_FALSE(got.image.empty()) << int(got.failure);
        int space = -1;
        ASSERT_TRUE(ImageIOManager::exportImage(false, file, file, got.image, got.spec, space, 300, 0, 90, 1, 60, 0, 0,
                                                false, true, true));
        const QJsonObject written = exiftoolTags(file, tags);
        ASSERT_FALSE(written.isEmpty());
        if (r.layout.gamma) {
            EXPECT_NEAR(written.value("Gamma").toDouble(), 1e5 / r.layout.gamma, 1e-4);
            EXPECT_FALSE(written.contains("SRGBRendering"));
            EXPECT_FALSE(written.contains("ProfileDescription")) << written.value("ProfileDescription").toString().toStdString();
        }
        for (int i = 0; i < 8 && r.layout.chromaticities != std::array<unsigned, 8>{}; ++i)
            EXPECT_NEAR(written.value(chromaticityTags[i]).toDouble(), r.layout.chromaticities[size_t(i)] / 1e5, 1e-5)
                << chromaticityTags[i];
        if (r.layout.exifOrientation)
            EXPECT_EQ(written.value("Orientation").toInt(), 1);
        // The written samples, as libpng reads them, are the program's
        // picture in the colours the written file declares, written in 8
        // bits with the error diffused.
        QString why;
        const cv::Mat samples = libpngSamples(file, &why);
        ASSERT_FALSE(samples.empty()) << why.toStdString();
        PngLayout declared = r.layout;
        declared.icc = QByteArray();
        cmsHPROFILE profile = declaredProfile(declared);
        cv::Mat shown = got.image;
        if (samples.channels() == 3 && shown.channels() == 4)
            cv::cvtColor(shown, shown, cv::COLOR_BGRA2BGR);
        const cv::Mat expected = pngTransformed(shown, working(), profile);
        cmsCloseProfile(profile);
        ASSERT_EQ(samples.size(), expected.size());
        ASSERT_EQ(samples.type(), expected.type());
        EXPECT_LE(pngLevels(samples, expected), 2.0);
    }
}
