// Image export: format choice, colour spaces and profiles, bit depths, the
// metadata each format keeps, resolution rules, and that no failed save ever
// touches the file it was to replace.
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/corvaneresources.h"
#include "corvane/cvutils.h"
#include "exporttestutils.h"
#include "imageio/imagefixtures.h"
#include "core/messagelog.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagewritefailure.h"
#include "core/testpaths.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/tsjpegwriter.h"
#include "corvane/imageio/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// The image reader's results for a file: its specification (with the
// embedded profile's description as profile name) and its upright pixels in
// the working space.
TImageSpec readerSpec(const QString& path, cv::Mat* pixels = nullptr)
{
    TImageSpec spec;
    QString colorSpaceName;
    bool converted = false;
    const cv::Mat image = ImageIOManager::loadFile(path, spec, colorSpaceName, converted, TSMat::ColorSpace(0),
                                                   false, true, false);
    if (pixels)
        *pixels = image;
    return spec;
}

// A photograph in the working space, as effects hand it to the export.
cv::Mat workingPhoto(int channels = 3)
{
    cv::Mat rgb8 = vltest::readImage8(vltest::photo("chelsea.png"));
    cv::Mat rgb16;
    rgb8.convertTo(rgb16, CV_16U, 257.0);
    ImageIOManager::convertToProPhotoImage(rgb16);
    if (channels == 4) {
        cv::Mat alpha(rgb16.size(), CV_16UC1);
        for (int y = 0; y < alpha.rows; ++y)
            for (int x = 0; x < alpha.cols; ++x)
                alpha.at<uint16_t>(y, x) = uint16_t((x * 65535) / (alpha.cols - 1));
        std::vector<cv::Mat> planes;
        cv::split(rgb16, planes);
        planes.push_back(alpha);
        cv::merge(planes, rgb16);
    }
    return rgb16;
}

cv::Mat inSpace(const cv::Mat& working, int space)
{
    cv::Mat m = working.clone();
    if (space != 0)
        ImageIOManager::convertWorkingToColorSpace(m, ImageIOManager::outColorSpaceName(space));
    return m;
}

double psnr8(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b, 255.0);
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct ExportArgs
{
    bool saveAs = true;
    int space = 1;
    int dpi = 300;
    int sixteenBit = 0;
    int jpegQuality = 95;
    int tiffCompression = 1;
    int pngCompression = 60;
    bool force = true;
    bool convertWithKept = false;
    bool keep = false;
};

bool exportTo(const QString& out, const QString& src, const cv::Mat& image, const TImageSpec& spec,
              ExportArgs a = ExportArgs())
{
    int space = a.space;
    return ImageIOManager::exportImage(a.saveAs, out, src, image, spec, space, a.dpi, a.sixteenBit,
                                       a.jpegQuality, a.tiffCompression, a.pngCompression, 0, 0, a.force,
                                       a.convertWithKept, a.keep);
}

class ExportImage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        vltest::useWorkingProfile();
        s_dir = new QTemporaryDir;
        s_source = s_dir->filePath("source.jpg");
        vltest::makeMetadataSource(s_source, vltest::iccResource("Adobe98.icc"));
        s_spec = new TImageSpec(readerSpec(s_source));
        s_working = new cv::Mat(workingPhoto());
    }
    static void TearDownTestSuite()
    {
        delete s_working;
        delete s_spec;
        delete s_dir;
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString out(const QString& name) const { return m_dir.filePath(name); }

    static QTemporaryDir* s_dir;
    static QString s_source;
    static TImageSpec* s_spec;
    static cv::Mat* s_working;
    QTemporaryDir m_dir;
};

QTemporaryDir* ExportImage::s_dir = nullptr;
QString ExportImage::s_source;
TImageSpec* ExportImage::s_spec = nullptr;
cv::Mat* ExportImage::s_working = nullptr;

// Metadata every format keeps from the source, as exiftool reports it.
void expectSourceMetadata(const QJsonObject& m, const QString& file, bool gps)
{
    SCOPED_TRACE(file.toStdString());
    EXPECT_FALSE(m.contains("IFD1:ThumbnailImage"));
    EXPECT_FALSE(m.contains("IFD0:DNGVersion") && !file.endsWith(".dng"));
    if (gps) {
        EXPECT_EQ(m.value("IFD0:Orientation").toInt(), 1);
        EXPECT_EQ(m.value("IFD0:Make").toString(), QString("Velmora Test Camera"));
        EXPECT_EQ(m.value("ExifIFD:DateTimeOriginal").toString(), QString("2021:05:06 07:08:09"));
        EXPECT_NEAR(m.value("GPS:GPSLatitude").toDouble(), 48.8566667, 1e-6);
        EXPECT_NEAR(m.value("GPS:GPSLongitude").toDouble(), 2.3522, 1e-6);
    }
}

} // namespace

TEST(ExportRules, FileTypeComesFromTheSuffixInAnyCase)
{
    struct Case { const char* path; int type; };
    for (const Case& c : {Case{"a.jpg", 0}, Case{"b.JPEG", 0}, Case{"c.Tif", 1}, Case{"d.tiff", 1},
                         Case{"e.png", 2}, Case{"f.DNG", 3}, Case{"g.jp2", 4}, Case{"jpg", 4},
                         Case{"h.jpg.bak", 4}})
        EXPECT_EQ(ImageIOManager::exportFileType(c.path), c.type) << c.path;
}

TEST(ExportRules, OutputSpaceFollowsTheSourceProfileName)
{
    struct Case { const char* name; int in; int out; };
    for (const Case& c : {Case{"Adobe RGB (1998)", 1, 2}, Case{"Adobe98", 1, 2}, Case{"ProPhoto", 1, 0},
                         Case{"sRGB IEC61966-2.1", 3, 1}, Case{"WideGamut", 1, 4}, Case{"Apple RGB", 0, 3},
                         Case{"Display P3", -1, 1}, Case{"Display P3", 3, 3}, Case{"", -1, 1}})
        EXPECT_EQ(ImageIOManager::updateOutColorSpace(c.name, c.in), c.out) << c.name << " " << c.in;
    EXPECT_EQ(ImageIOManager::outColorSpaceName(2), QString("Adobe RGB"));
    EXPECT_EQ(ImageIOManager::outColorSpaceName(7), QString("sRGB"));
}

TEST(ExportRules, JfifDensitiesFromResolutionAttributes)
{
    struct Case { float x, y, aspect; int dx, dy; float xOut; };
    for (const Case& c : {Case{300, 300, 1, 300, 300, 300}, Case{1, 1, 2, 144, 72, 144.5f},
                         Case{100000, 50000, 1, 50000, 25000, 100000}, Case{0, 0, 1, 0, 0, 0}}) {
        OIIO::ImageSpec spec(8, 8, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("XResolution", c.x);
        spec.attribute("YResolution", c.y);
        if (c.aspect != 1)
            spec.attribute("PixelAspectRatio", c.aspect);
        jpeg_compress_struct cinfo;
        std::memset(&cinfo, 0, sizeof(cinfo));
        ImageIOManager::resmeta_to_density(spec, cinfo);
        EXPECT_EQ(cinfo.X_density, c.dx) << c.x;
        EXPECT_EQ(cinfo.Y_density, c.dy) << c.x;
        EXPECT_FLOAT_EQ(spec.get_float_attribute("XResolution"), c.xOut);
    }
}

TEST_F(ExportImage, JpegKeepsSourceMetadataAndSrgbProfile)
{
    // The source as read: turned upright (orientation 6), in the working space.
    cv::Mat upright;
    const TImageSpec spec = readerSpec(s_source, &upright);
    ASSERT_EQ(upright.size(), cv::Size(120, 160));
    ASSERT_TRUE(exportTo(out("upright.jpg"), s_source, upright, spec));
    const QJsonObject u = vltest::exiftool(out("upright.jpg"), {"-n"});
    EXPECT_EQ(u.value("IFD0:Orientation").toInt(), 1);
    EXPECT_EQ(u.value("File:ImageWidth").toInt(), 120);

    const QString path = out("x.jpg");
    ASSERT_TRUE(exportTo(path, s_source, *s_working, *s_spec));
    const QJsonObject m = vltest::exiftool(path, {"-n"});
    expectSourceMetadata(m, path, true);
    EXPECT_EQ(m.value("IPTC:Keywords").toString(), QString("cat"));
    EXPECT_EQ(m.value("ExifIFD:ColorSpace").toInt(), 1);
    EXPECT_EQ(m.value("ICC_Profile:ProfileDescription").toString(), QString("sRGB IEC61966-2-1 black scaled"));
    EXPECT_EQ(m.value("JFIF:XResolution").toInt(), 300);
    EXPECT_EQ(m.value("JFIF:ResolutionUnit").toInt(), 1);

    const cv::Mat back = vltest::readImage8(path);
    cv::Mat expected;
    inSpace(*s_working, 1).convertTo(expected, CV_8U, 1.0 / 257.0);
    ASSERT_EQ(back.size(), expected.size());
    EXPECT_GT(psnr8(back, expected), 38.0);
}

TEST_F(ExportImage, PngKeepsSixteenBitsExactlyWithItsProfile)
{
    const QString path = out("x.png");
    ExportArgs a;
    a.space = 0;
    a.sixteenBit = 1;
    ASSERT_TRUE(exportTo(path, s_source, *s_working, *s_spec, a));
    const QJsonObject m = vltest::exiftool(path, {"-n"});
    expectSourceMetadata(m, path, false);
    EXPECT_EQ(m.value("PNG:Keywords").toString(), QString("cat"));
    EXPECT_EQ(m.value("ICC_Profile:ProfileDescription").toString(), QString("ProPhoto"));
    EXPECT_EQ(m.value("PNG-pHYs:PixelsPerUnitX").toDouble(), std::round(300 / 0.0254));
    const cv::Mat back = vltest::readImage16(path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, *s_working, cv::NORM_INF), 0.0);
}

TEST_F(ExportImage, TiffKeepsMetadataAndPixelsInTheChosenSpace)
{
    const QString path = out("x.tif");
    ExportArgs a;
    a.space = 2;
    a.sixteenBit = 1;
    ASSERT_TRUE(exportTo(path, s_source, *s_working, *s_spec, a));
    const QJsonObject m = vltest::exiftool(path, {"-n"});
    expectSourceMetadata(m, path, true);
    EXPECT_EQ(m.value("IPTC:Keywords").toString(), QString("cat"));
    EXPECT_EQ(m.value("XMP-dc:Title").toString(), QString("Chelsea"));
    EXPECT_EQ(m.value("ICC_Profile:ProfileDescription").toString(), QString("Adobe98"));
    EXPECT_EQ(m.value("ExifIFD:ColorSpace").toInt(), 65535);
    EXPECT_EQ(m.value("IFD0:Software").toString(), QString("Velmora Labs"));
    EXPECT_EQ(m.value("IFD0:Compression").toInt(), 5);
    EXPECT_EQ(m.value("IFD0:XResolution").toDouble(), 300.0);
    const cv::Mat back = vltest::readImage16(path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_LE(cv::norm(back, inSpace(*s_working, 2), cv::NORM_INF), 1.0);
}

TEST_F(ExportImage, DngKeepsWorkingPixelsAndOpensInTheRawReader)
{
    const QString path = out("x.dng");
    ExportArgs a;
    a.space = 2; // a DNG is never converted nor dithered
    a.sixteenBit = 0;
    ASSERT_TRUE(exportTo(path, s_source, *s_working, *s_spec, a));
    const QJsonObject m = vltest::exiftool(path, {"-n"});
    expectSourceMetadata(m, path, true);
    EXPECT_EQ(m.value("IFD0:DNGVersion").toString(), QString("1 4 0 0"));
    EXPECT_EQ(m.value("SubIFD:PhotometricInterpretation").toInt(), 34892);
    EXPECT_EQ(m.value("IPTC:Keywords").toString(), QString("cat"));

    // The raw directory holds the working pixels as given.
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t n = 0;
    uint64_t* subs = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SUBIFD, &n, &subs));
    ASSERT_TRUE(TIFFSetSubDirectory(t, subs[0]));
    cv::Mat raw(s_working->rows, s_working->cols, CV_16UC3);
    for (int y = 0; y < raw.rows; ++y)
        ASSERT_EQ(TIFFReadScanline(t, raw.ptr(y), uint32_t(y)), 1);
    TIFFClose(t);
    EXPECT_EQ(cv::norm(raw, *s_working, cv::NORM_INF), 0.0);

    // LibRaw, through OpenImageIO's raw reader, linearises through the table:
    // in the file's own (camera) space its output is the linear working image.
    OIIO::ImageSpec config;
    config.attribute("raw:ColorSpace", "raw");
    config.attribute("raw:use_camera_wb", 0);
    config.attribute("raw:auto_bright", 0);
    auto in = OIIO::ImageInput::open(path.toStdString(), &config);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->format_name(), std::string("raw"));
    ASSERT_EQ(in->spec().width, s_working->cols);
    cv::Mat decoded(in->spec().height, in->spec().width, CV_32FC3);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, decoded.data));
    const std::vector<uint16_t>& table = ImageIOManager::dngLinearizationTable();
    cv::Mat linear(s_working->size(), CV_32FC3);
    for (int y = 0; y < linear.rows; ++y)
        for (int x = 0; x < linear.cols * 3; ++x)
            linear.ptr<float>(y)[x] = table[s_working->ptr<uint16_t>(y)[x]] / 65535.f;
    cv::Mat diff;
    cv::absdiff(decoded, linear, diff);
    EXPECT_LT(cv::mean(diff).val[0], 0.01);
    EXPECT_LT(cv::norm(decoded, linear, cv::NORM_INF), 0.05);
}

TEST_F(ExportImage, FailedWritesLeaveTheTargetByteIdentical)
{
    for (const char* name : {"f.jpg", "f.png", "f.tif", "f.dng"}) {
        const QString path = out(name);
        const QByteArray original("an earlier picture that must survive");
        vltest::writeFile(path, original);
        bool ok = true;
        ExportArgs a;
        a.sixteenBit = 1;
        vltest::withFileSizeLimit(4096, [&] { ok = exportTo(path, s_source, *s_working, *s_spec, a); });
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(vltest::readFile(path), original) << name;
        EXPECT_EQ(filesIn(m_dir.path()), QStringList{name}) << name;
        QFile::remove(path);
    }
    // A folder that cannot take a file at all.
    EXPECT_FALSE(exportTo(out("missing/x.jpg"), s_source, *s_working, *s_spec));
}

TEST_F(ExportImage, SavingOverTheSourceKeepsItsMetadata)
{
    for (const char* name : {"self.jpg", "self.tif"}) {
        const QString path = out(name);
        ASSERT_TRUE(exportTo(path, s_source, *s_working, *s_spec));
        const TImageSpec spec = readerSpec(path);
        ASSERT_TRUE(exportTo(path, path, *s_working, spec)) << name;
        const QJsonObject m = vltest::exiftool(path, {"-n"});
        expectSourceMetadata(m, path, true);
        for (const QString& f : filesIn(m_dir.path()))
            EXPECT_FALSE(f.startsWith('.')) << f.toStdString();
    }
}

TEST_F(ExportImage, UnsupportedSuffixWritesNothing)
{
    EXPECT_FALSE(exportTo(out("x.jp2"), s_source, *s_working, *s_spec));
    EXPECT_FALSE(exportTo(out("y.jpg"), s_source, cv::Mat(), *s_spec));
    EXPECT_TRUE(filesIn(m_dir.path()).isEmpty());
}

TEST_F(ExportImage, AlphaAndBitDepthPerFormat)
{
    const cv::Mat rgba = workingPhoto(4);
    struct Case { const char* name; int sixteen; int type; };
    for (const Case& c : {Case{"a.jpg", 1, CV_8UC3}, Case{"a.tif", 0, CV_8UC4}, Case{"b.tif", 1, CV_16UC4},
                         Case{"a.png", 0, CV_8UC4}, Case{"b.png", 1, CV_16UC4}}) {
        ExportArgs a;
        a.sixteenBit = c.sixteen;
        ASSERT_TRUE(exportTo(out(c.name), s_source, rgba, *s_spec, a)) << c.name;
        const cv::Mat back = c.type == CV_8UC3 || c.type == CV_8UC4 ? vltest::readImage8(out(c.name))
                                                                    : vltest::readImage16(out(c.name));
        EXPECT_EQ(back.type(), c.type) << c.name;
    }
    // The 8-bit PNG keeps the alpha.
    const cv::Mat png = vltest::readImage8(out("a.png"));
    EXPECT_EQ(png.at<cv::Vec4b>(10, 0)[3], 0);
    EXPECT_EQ(png.at<cv::Vec4b>(10, png.cols - 1)[3], 255);
}

// 8-bit exports convert and dither row by row (JPEG rows go straight to the
// compressor): the pixels are exactly those of converting the whole image and
// dithering it, with or without alpha, and the same at any thread count.
TEST_F(ExportImage, DitheredExportsHoldTheWholeImageConversion)
{
    const int threads = cv::getNumThreads();
    for (int channels : {3, 4}) {
        const cv::Mat working = channels == 3 ? *s_working : workingPhoto(4);
        const cv::Mat expected = CvUtils::dither8U(inSpace(working, 2));
        ASSERT_FALSE(expected.empty());
        cv::Mat jpegAtOne;
        for (int n : {1, 4}) {
            cv::setNumThreads(n);
            SCOPED_TRACE(testing::Message() << channels << " channels, " << n << " threads");
            ExportArgs a;
            a.space = 2;
            for (const char* name : {"d.png", "d.tif"}) {
                ASSERT_TRUE(exportTo(out(name), s_source, working, *s_spec, a)) << name;
                EXPECT_EQ(cv::norm(vltest::readStoredSamples(out(name)), expected, cv::NORM_INF), 0.0) << name;
            }
            ASSERT_TRUE(exportTo(out("d.jpg"), s_source, working, *s_spec, a));
            const cv::Mat jpeg = vltest::readImage8(out("d.jpg"));
            ASSERT_EQ(jpeg.type(), CV_8UC3);
            cv::Mat expected3(expected.size(), CV_8UC3);
            cv::mixChannels(expected, expected3, {0, 0, 1, 1, 2, 2});
            EXPECT_GT(psnr8(jpeg, expected3), 38.0);
            if (n == 1)
                jpegAtOne = jpeg;
            else
                EXPECT_EQ(cv::norm(jpeg, jpegAtOne, cv::NORM_INF), 0.0);
        }
    }
    cv::setNumThreads(threads);
}

TEST_F(ExportImage, EmbeddedProfileAlwaysDescribesThePixels)
{
    struct Case { ExportArgs args; const char* file; const char* description; };
    ExportArgs srgbPng;
    ExportArgs adobePng;
    adobePng.space = 2;
    ExportArgs kept; // a save over the file: its own profile stays, the pixels go into it
    kept.saveAs = false;
    kept.space = -1;
    kept.keep = true;
    kept.convertWithKept = true;
    const QString p3Source = m_dir.filePath("p3.jpg");
    vltest::makeMetadataSource(p3Source, vltest::displayP3Profile());
    const TImageSpec p3Spec = readerSpec(p3Source);
    ASSERT_TRUE(p3Spec.colorProfile().contains("P3"));

    ASSERT_TRUE(exportTo(out("s.png"), s_source, *s_working, *s_spec, srgbPng));
    const QJsonObject s = vltest::exiftool(out("s.png"));
    EXPECT_EQ(s.value("ICC_Profile:ProfileDescription").toString(), QString("sRGB IEC61966-2-1 black scaled"));
    for (auto it = s.begin(); it != s.end(); ++it)
        EXPECT_FALSE(it.key().contains("raw", Qt::CaseInsensitive)) << it.key().toStdString();

    ASSERT_TRUE(exportTo(out("a.png"), s_source, *s_working, *s_spec, adobePng));
    EXPECT_EQ(vltest::exiftool(out("a.png")).value("ICC_Profile:ProfileDescription").toString(), QString("Adobe98"));

    const cv::Mat workingBefore = s_working->clone();
    ASSERT_TRUE(exportTo(out("k.jpg"), p3Source, *s_working, p3Spec, kept));
    EXPECT_EQ(cv::norm(*s_working, workingBefore, cv::NORM_INF), 0.0) << "the caller's image is left as it was";
    EXPECT_EQ(vltest::exiftool(out("k.jpg")).value("ICC_Profile:ProfileDescription").toString(),
              p3Spec.colorProfile());
    // The working pixels taken into the P3 profile by Little CMS itself.
    const QByteArray p3 = vltest::displayP3Profile();
    cmsHPROFILE from = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    cmsHPROFILE to = cmsOpenProfileFromMem(p3.constData(), cmsUInt32Number(p3.size()));
    ASSERT_TRUE(from && to);
    cmsHTRANSFORM toP3 = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(toP3, nullptr);
    cv::Mat inP3(s_working->size(), CV_16UC3);
    const cv::Mat working = s_working->isContinuous() ? *s_working : s_working->clone();
    cmsDoTransform(toP3, working.data, inP3.data, cmsUInt32Number(working.total()));
    cmsDeleteTransform(toP3);
    cmsCloseProfile(to);
    cv::Mat expected;
    inP3.convertTo(expected, CV_8U, 1.0 / 257.0);
    EXPECT_GT(psnr8(vltest::readImage8(out("k.jpg")), expected), 38.0);
}

TEST_F(ExportImage, JpegResolutionFallbackAndColourSpaceTag)
{
    // No resolution given: the source's Exif (240), else its JFIF densities,
    // else 72.
    OIIO::ImageSpec plain(s_working->cols, s_working->rows, 3, OIIO::TypeDesc::UINT8);
    cv::Mat pixels8;
    s_working->convertTo(pixels8, CV_8U, 1.0 / 257.0);
    struct Case { QString source; int density; };
    const QString jfif240 = m_dir.filePath("jfif240.jpg");
    {
        FILE* f = std::fopen(QFile::encodeName(jfif240).constData(), "wb");
        TSJpegWriter w;
        w.create(f);
        w.setDefaults(8, 8, 1);
        w.cinfo().density_unit = 1;
        w.cinfo().X_density = 240;
        w.cinfo().Y_density = 240;
        w.start();
        w.writeRows(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)));
        w.finish();
        std::fclose(f);
    }
    for (const Case& c : {Case{s_source, 240}, Case{jfif240, 240}, Case{vltest::photo("chelsea.png"), 72}}) {
        const QString path = out("r.jpg");
        ASSERT_TRUE(ImageIOManager::outputToJPEG(c.source, path, plain, 3, 90, pixels8));
        const QJsonObject m = vltest::exiftool(path, {"-n"});
        EXPECT_EQ(m.value("JFIF:XResolution").toInt(), c.density) << c.source.toStdString();
        // Index 3 writes 65535, and only into a source Exif block that had the tag.
        EXPECT_EQ(m.contains("ExifIFD:ColorSpace"), c.source == s_source);
        if (c.source == s_source) {
            EXPECT_EQ(m.value("ExifIFD:ColorSpace").toInt(), 65535);
        }
    }
    // An unreadable source fails the export and writes nothing.
    EXPECT_FALSE(ImageIOManager::outputToJPEG(m_dir.filePath("none.jpg"), out("n.jpg"), plain, 1, 90, pixels8));
    EXPECT_FALSE(QFile::exists(out("n.jpg")));
}

TEST_F(ExportImage, DamagedExifNumbersAreReadAsMissingOrHeldInRange)
{
    // A damaged file may leave a tag without a value (its entry points outside
    // the file) or with a number no density holds. The export still writes the
    // file: a tag without a value counts as missing (resolution 72 here, the
    // source having no JFIF density), any orientation but 1 becomes 1, and a
    // huge resolution is halved into what a JFIF header holds, its ratio kept.
    struct Case
    {
        const char* name;
        std::function<void(Exiv2::ExifData&)> edit;
        int jfifDensity;  // 0: any from 1 to 65535, the same on both axes
        int pngDensity;
    };
    const auto valueless = [](Exiv2::ExifData& exif, const char* key) {
        exif.erase(exif.findKey(Exiv2::ExifKey(key)));
        Exiv2::UShortValue none;
        exif.add(Exiv2::ExifKey(key), &none);
    };
    const Case cases[] = {
        {"tags without a value",
         [&](Exiv2::ExifData& e) {
             for (const char* key : {"Exif.Image.Orientation", "Exif.Image.XResolution", "Exif.Image.YResolution"})
                 valueless(e, key);
         },
         72, 72},
        {"a resolution beyond any density",
         [](Exiv2::ExifData& e) {
             e["Exif.Image.XResolution"] = Exiv2::URational(4294967295u, 1);
             e["Exif.Image.YResolution"] = Exiv2::URational(4294967295u, 1);
         },
         0, 0},
    };
    OIIO::ImageSpec plain(s_working->cols, s_working->rows, 3, OIIO::TypeDesc::UINT8);
    cv::Mat pixels8;
    s_working->convertTo(pixels8, CV_8U, 1.0 / 257.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = out(QStringLiteral("damaged.jpg"));
        QFile::remove(source);
        ASSERT_TRUE(QFile::copy(s_source, source));
        {
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
            image->readMetadata();
            Exiv2::ExifData exif = image->exifData();
            c.edit(exif);
            image->setExifData(exif);
            image->writeMetadata();
        }
        const QString jpeg = out(QStringLiteral("d.jpg")), png = out(QStringLiteral("d.png"));
        ASSERT_TRUE(ImageIOManager::outputToJPEG(source, jpeg, plain, 3, 90, pixels8));
        const QJsonObject m = vltest::exiftool(jpeg, {"-n"});
        EXPECT_EQ(m.value("IFD0:Orientation").toInt(), 1);
        const int x = m.value("JFIF:XResolution").toInt();
        EXPECT_EQ(m.value("JFIF:YResolution").toInt(), x);
        if (c.jfifDensity)
            EXPECT_EQ(x, c.jfifDensity);
        else
            EXPECT_TRUE(x >= 1 && x <= 65535) << x;
        // No resolution of its own: the PNG's comes from the source.
        ExportArgs args;
        args.dpi = 0;
        ASSERT_TRUE(exportTo(png, source, *s_working, *s_spec, args));
        if (c.pngDensity)
            EXPECT_NEAR(vltest::exiftool(png).value("PNG-pHYs:PixelsPerUnitX").toDouble(), c.pngDensity / 0.0254, 1.0);
    }
}

namespace {
// The 8-bit preview of a TIFF (its sub-directory) or DNG (its first directory).
cv::Mat previewOf(const QString& path, bool dng)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return cv::Mat();
    if (!dng) {
        uint16_t n = 0;
        uint64_t* subs = nullptr;
        if (!TIFFGetField(t, TIFFTAG_SUBIFD, &n, &subs) || !TIFFSetSubDirectory(t, subs[0])) {
            TIFFClose(t);
            return cv::Mat();
        }
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    cv::Mat m(int(h), int(w), CV_8UC3);
    for (uint32_t y = 0; y < h; ++y)
        TIFFReadScanline(t, m.ptr(int(y)), y);
    TIFFClose(t);
    return m;
}
}

TEST_F(ExportImage, PreviewsAreSrgbWhateverTheFileSpace)
{
    ExportArgs a;
    a.sixteenBit = 1;
    cv::Mat reference;
    struct Case { const char* name; int space; };
    for (const Case& c : {Case{"p0.tif", 0}, Case{"p2.tif", 2}, Case{"p4.tif", 4}, Case{"p.dng", 2}}) {
        a.space = c.space;
        ASSERT_TRUE(exportTo(out(c.name), s_source, *s_working, *s_spec, a)) << c.name;
        const cv::Mat preview = previewOf(out(c.name), QString(c.name).endsWith(".dng"));
        ASSERT_FALSE(preview.empty()) << c.name;
        if (reference.empty())
            reference = preview;
        else
            EXPECT_GT(cv::PSNR(preview, reference, 255.0), 40.0) << c.name;
    }
}

TEST_F(ExportImage, TiffSidesBeyondSixteenBitsAreWrittenInFull)
{
    cv::Mat wide(2, 70000, CV_16UC3);
    cv::randu(wide, 0, 65535);
    cv::Mat pixels = wide.clone();
    ASSERT_TRUE(ImageIOManager::outputToDNG(out("wide.tif"), s_source, *s_spec, pixels, 0, false, 0));
    const cv::Mat back = vltest::readImage16(out("wide.tif"));
    ASSERT_EQ(back.size(), wide.size());
    EXPECT_EQ(cv::norm(back, wide, cv::NORM_INF), 0.0);
}

TEST_F(ExportImage, JpegMarkersBeyondTheirLimitAreLeftOut)
{
    cv::Mat pixels8;
    s_working->convertTo(pixels8, CV_8U, 1.0 / 257.0);
    OIIO::ImageSpec spec(pixels8.cols, pixels8.rows, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("XResolution", 72.f);
    spec.attribute("YResolution", 72.f);
    spec.attribute("ImageDescription", std::string(70000, 'd'));
    // IPTC beyond one marker: a TIFF source holds it.
    const QString source = out("keywords.tif");
    ASSERT_TRUE(iotest::writeImage(source, cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3))));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "Velmora Test Camera";
        Exiv2::IptcData iptc;
        for (int i = 0; i < 6000; ++i) {
            Exiv2::StringValue keyword(QString("keyword%1").arg(i, 5, 10, QChar('0')).toStdString());
            iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &keyword);
        }
        image->setIptcData(iptc);
        image->writeMetadata();
    }
    ASSERT_TRUE(vltest::exiftool(source).contains("IPTC:Keywords"));
    ASSERT_TRUE(ImageIOManager::outputToJPEG(source, out("k.jpg"), spec, 1, 90, pixels8));
    const QJsonObject m = vltest::exiftool(out("k.jpg"));
    EXPECT_FALSE(m.contains("IPTC:Keywords"));
    EXPECT_FALSE(m.contains("File:Comment"));
    EXPECT_EQ(m.value("IFD0:Make").toString(), QString("Velmora Test Camera"));
    EXPECT_EQ(vltest::readImage8(out("k.jpg")).size(), pixels8.size());
}

TEST_F(ExportImage, JpegSubsamplingAndOversizedExif)
{
    cv::Mat pixels8;
    s_working->convertTo(pixels8, CV_8U, 1.0 / 257.0);
    OIIO::ImageSpec spec(pixels8.cols, pixels8.rows, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("XResolution", 72.f);
    spec.attribute("YResolution", 72.f);
    spec.attribute("jpeg:subsampling", "4:2:2");
    ASSERT_TRUE(ImageIOManager::outputToJPEG(s_source, out("s.jpg"), spec, 1, 90, pixels8));
    EXPECT_EQ(vltest::exiftool(out("s.jpg"), {"-n"}).value("File:YCbCrSubSampling").toString(), QString("2 1"));

    // An Exif block beyond one marker: the metadata library leaves out the
    // entries that do not fit; the file stays whole.
    // (A TIFF source: a JPEG cannot carry such a block in the first place.)
    const QString big = m_dir.filePath("bigexif.tif");
    {
        auto out = OIIO::ImageOutput::create("tif");
        OIIO::ImageSpec small(16, 16, 3, OIIO::TypeDesc::UINT8);
        ASSERT_TRUE(out->open(big.toStdString(), small));
        const std::vector<uint8_t> zeros(16 * 16 * 3, 0);
        out->write_image(OIIO::TypeDesc::UINT8, zeros.data());
        out->close();
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(big).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "Velmora Test Camera";
        image->exifData()["Exif.Photo.UserComment"] = std::string("charset=Ascii ") + std::string(70000, 'x');
        image->writeMetadata();
    }
    ASSERT_TRUE(vltest::exiftool(big).contains("IFD0:Make"));
    ASSERT_TRUE(ImageIOManager::outputToJPEG(big, out("b.jpg"), spec, 1, 90, pixels8));
    const QJsonObject m = vltest::exiftool(out("b.jpg"), {"-n"});
    EXPECT_EQ(m.value("IFD0:Make").toString(), QString("Velmora Test Camera"));
    EXPECT_FALSE(m.contains("ExifIFD:UserComment"));
    EXPECT_EQ(vltest::readImage8(out("b.jpg")).size(), pixels8.size());
}

TEST_F(ExportImage, DngAndTiffTagRules)
{
    const std::vector<uint16_t>& table = ImageIOManager::dngLinearizationTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[65535], 65535);
    EXPECT_EQ(table[32768], 18820);
    EXPECT_EQ(table[100], 6);

    OIIO::ImageSpec specOut(s_working->cols, s_working->rows, 3, OIIO::TypeDesc::UINT16);
    specOut.attribute("ResolutionUnit", "CM");
    specOut.attribute("XResolution", 118.f);
    specOut.attribute("YResolution", 118.f);
    const QString plainSource = vltest::photo("chelsea.png"); // no Exif directory data
    struct Case { const char* name; QString source; int compression; int space; int tiffCompression;
                  int exifSpace; };
    for (const Case& c : {Case{"c1.tif", s_source, 1, 1, 5, 1}, Case{"c2.tif", s_source, 2, 2, 8, 65535},
                         Case{"c3.tif", plainSource, 3, 1, 1, -1}}) {
        cv::Mat pixels = s_working->clone();
        ASSERT_TRUE(ImageIOManager::outputToDNG(out(c.name), c.source, TImageSpec(specOut), pixels, c.compression,
                                                false, c.space));
        const QJsonObject m = vltest::exiftool(out(c.name), {"-n"});
        EXPECT_EQ(m.value("IFD0:Compression").toInt(), c.tiffCompression) << c.name;
        EXPECT_EQ(m.value("IFD0:ResolutionUnit").toInt(), 3) << c.name;
        if (c.exifSpace < 0) {
            EXPECT_FALSE(m.contains("ExifIFD:ExifVersion")) << c.name;
            EXPECT_FALSE(m.contains("ExifIFD:ColorSpace")) << c.name;
        } else {
            EXPECT_EQ(m.value("ExifIFD:ColorSpace").toInt(), c.exifSpace) << c.name;
            // The size is the TIFF's own; Exif gives it for compressed data only.
            EXPECT_TRUE(m.contains("ExifIFD:ExifVersion")) << c.name;
            EXPECT_FALSE(m.contains("ExifIFD:ExifImageWidth")) << c.name;
        }
    }
}

// A save over an opened TIFF (Save, Apply) as the workspace asks for it: the
// file's layouts the writer itself does not make. Each source is made by
// oiiotool and tiffcp; tiffinfo and oiiotool read the result.
TEST_F(ExportImage, SaveOverKeepsTheTiffsForm)
{
    struct Case
    {
        const char* name;
        QStringList make;       // oiiotool's arguments after the photograph
        QStringList rewrite;    // tiffcp's, when the file is rewritten by it
        QStringList firstPage;  // what tiffinfo says of the first page
        int pages;
        QStringList tags = {};  // exiftool's, when it then adds tags
    };
    const QString photo = vltest::photo("chelsea.png");
    const Case cases[] = {
        {"tiled big-endian LZW with predictor, two pages", {"--dup", "--flip", "--siappend", "-d", "uint16"},
         {"-B", "-c", "lzw:2", "-t", "-w", "64", "-l", "64"},
         {"Bits/Sample: 16", "Compression Scheme: LZW", "Predictor: horizontal differencing 2"}, 2},
        {"grey with alpha", {"--chsum:weight=0.2126,0.7152,0.0722", "--ch", "Y=0,A=1.0", "-d", "uint8"}, {},
         {"Samples/Pixel: 2", "min-is-black", "Bits/Sample: 8"}, 1},
        // The first page of a document stays a page and keeps its samples'
        // layout, which its description may name.
        {"two pages, the first with separate planes", {"--dup", "--flip", "--siappend", "-d", "uint8",
                                                       "--planarconfig", "separate"},
         {},
         {"Subfile Type: multi-page document", "Planar Configuration: separate image planes",
          "ImageDescription: planar RGB, 2 pages"},
         2,
         {"-n", "-IFD0:SubfileType=2", "-IFD0:ImageDescription=planar RGB, 2 pages"}},
        // A compression the writer lacks becomes a lossless one.
        {"JPEG-compressed", {"--compression", "jpeg"}, {}, {"Compression Scheme: AdobeDeflate", "Samples/Pixel: 3"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = out(QString("form%1.tif").arg(++n));
        const QString made = c.rewrite.isEmpty() ? path : path + ".made.tif";
        int status = -1;
        vltest::runTool("oiiotool", QStringList{photo} + c.make + QStringList{"-o", made}, &status);
        ASSERT_EQ(status, 0) << c.name;
        if (!c.rewrite.isEmpty()) {
            vltest::runTool("tiffcp", c.rewrite + QStringList{made, path}, &status);
            ASSERT_EQ(status, 0) << c.name;
        }
        if (!c.tags.isEmpty()) {
            vltest::runTool("exiftool", QStringList{"-q", "-overwrite_original"} + c.tags + QStringList{path}, &status);
            ASSERT_EQ(status, 0) << c.name;
        }
        const QStringList before = vltest::pageHashes(path);
        ASSERT_EQ(before.size(), c.pages) << c.name;
        const bool bigEndian = vltest::readFile(path).startsWith("MM");

        cv::Mat pixels;
        const TImageSpec spec = readerSpec(path, &pixels);
        ASSERT_FALSE(pixels.empty()) << c.name;
        int space = -1;
        const int sixteenBit = spec.imageSpec().format.size() >= 2 ? 1 : 0;
        ASSERT_TRUE(ImageIOManager::exportImage(false, path, path, pixels, spec, space, 300, sixteenBit, 90, 1, 60, 0,
                                                0, false, true, true))
            << c.name;

        const QString info = QString::fromUtf8(vltest::runTool("tiffinfo", {path}));
        const QString first = info.section("TIFF Directory", 1, 1);
        for (const QString& line : c.firstPage)
            EXPECT_TRUE(first.contains(line)) << c.name << ": " << line.toStdString() << "\n" << first.toStdString();
        EXPECT_FALSE(first.contains("SubIFD")) << c.name << ": no preview was added";
        EXPECT_EQ(vltest::readFile(path).startsWith("MM"), bigEndian) << c.name;
        const QStringList after = vltest::pageHashes(path);
        ASSERT_EQ(after.size(), c.pages) << c.name;
        for (int page = 1; page < c.pages; ++page)
            EXPECT_EQ(after[page], before[page]) << c.name << ": page " << page + 1;
        cv::Mat back;
        readerSpec(path, &back);
        EXPECT_EQ(back.size(), pixels.size()) << c.name << ": the file reads back";
    }
}

// A save over a multi-page TIFF copies the later pages as stored, into buffers
// sized from the byte counts each page declares. A page declaring data the
// file does not hold (the file changed on disk after it was opened) fails the
// save before anything is sized from it, and so does a page the file lists but
// whose directory cannot be read (the copy would end there, losing it and the
// pages after it); the file stays as it is and no temporary file is left.
TEST_F(ExportImage, SaveOverATiffWhoseLaterPageLiesOutsideTheFileFails)
{
    const cv::Mat page = vltest::readImage8(vltest::photo("chelsea.png"))(cv::Rect(0, 0, 448, 288)).clone();
    cv::Mat flipped;
    cv::flip(page, flipped, 0);
    const std::vector<cv::Mat> pages = {page, flipped};
    const quint64 huge = quint64(1) << 46;
    const struct
    {
        const char* name;
        bool tiled;
        std::map<int, quint64> declared;
        int unreadable = -1; // a page listed whose directory cannot be read
        const char* error = "cannot keep its pages: page 2:";
    } cases[] = {
        {"strip of 2^46 bytes.tif", false, {{1, huge}}},
        {"tile of 2^46 bytes.tif", true, {{1, huge}}},
        {"strip of 2^64-1 bytes.tif", false, {{1, ~quint64(0)}}},
        {"tile of 0 bytes.tif", true, {{1, 0}}},
        {"second page unreadable.tif", false, {}, 1, "cannot keep its pages: page 2 of 2 cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(c.name);
        ASSERT_TRUE(iotest::writeBytes(path, iotest::bigTiff(pages, c.tiled)));
        cv::Mat pixels;
        const TImageSpec spec = readerSpec(path, &pixels);
        ASSERT_EQ(pixels.size(), page.size());
        const QByteArray damaged = iotest::bigTiff(pages, c.tiled, c.declared, c.unreadable);
        ASSERT_TRUE(iotest::writeBytes(path, damaged));

        vltest::MessageLog log;
        int space = -1;
        bool ok = true;
        EXPECT_NO_THROW(ok = ImageIOManager::exportImage(false, path, path, pixels, spec, space, 300, 0, 90, 1, 60,
                                                         0, 0, false, true, true));
        EXPECT_FALSE(ok);
        EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::PageNotKept));
        EXPECT_TRUE(vltest::readFile(path) == damaged) << "the file was changed";
        EXPECT_EQ(filesIn(folder.path()), QStringList{c.name});
        EXPECT_EQ(log.count(c.error), 1) << log.messages().join('\n').toStdString();
    }
}

TEST_F(ExportImage, SaveFileOptions)
{
    cv::Mat image = s_working->clone();
    OIIO::ImageSpec base(image.cols, image.rows, 3, OIIO::TypeDesc::UINT16);
    base.attribute("Orientation", 6);
    const TImageSpec spec(base);

    // One option only: format and channels stay as the image spec has them.
    ASSERT_TRUE(ImageIOManager::saveFile(out("one.tif"), image, spec,
                                         {{"COLOR_SPACE", "sRGB IEC61966-2.1"}}));
    cv::Mat one = vltest::readImage16(out("one.tif"));
    EXPECT_EQ(one.type(), CV_16UC3);
    // Orientation 6: stored a quarter turn counter-clockwise, so that a viewer
    // honouring the tag shows the picture upright.
    EXPECT_EQ(one.cols, image.rows);
    EXPECT_EQ(one.rows, image.cols);
    cv::Mat upright;
    cv::rotate(one, upright, cv::ROTATE_90_CLOCKWISE);
    EXPECT_LE(cv::norm(upright, inSpace(image, 1), cv::NORM_INF), 64.0);

    ASSERT_TRUE(ImageIOManager::saveFile(out("bits.tif"), image, TImageSpec(OIIO::ImageSpec(image.cols, image.rows, 3, OIIO::TypeDesc::UINT16)),
                                         {{"IMAGE_FORMAT", "TIFF"}, {"TIFF_BITDEPTH", "8 bits"}}));
    EXPECT_EQ(vltest::readImage16(out("bits.tif")).type(), CV_16UC3);
    EXPECT_EQ(vltest::exiftool(out("bits.tif"), {"-n"}).value("IFD0:BitsPerSample").toString(), QString("16 16 16"));

    // "Medium" is quality 25: the file's quantisation tables are libjpeg's at 25.
    ASSERT_TRUE(ImageIOManager::saveFile(out("q.jpg"), image, TImageSpec(OIIO::ImageSpec(image.cols, image.rows, 3, OIIO::TypeDesc::UINT16)),
                                         {{"IMAGE_FORMAT", "JPEG"}, {"JPEG_QUALITY", "Medium"}}));
    EXPECT_EQ(vltest::jpegLuminanceQuantizer(out("q.jpg")), vltest::libjpegLuminanceQuantizer(25));

    // The PNG compression choice reaches the file.
    const TImageSpec pngSpec(OIIO::ImageSpec(image.cols, image.rows, 3, OIIO::TypeDesc::UINT16));
    ASSERT_TRUE(ImageIOManager::saveFile(out("none.png"), image, pngSpec,
                                         {{"IMAGE_FORMAT", "PNG"}, {"PNG_COMPRESSION", "NO Compression"}}));
    ASSERT_TRUE(ImageIOManager::saveFile(out("best.png"), image, pngSpec,
                                         {{"IMAGE_FORMAT", "PNG"}, {"PNG_COMPRESSION", "Best Compression"}}));
    EXPECT_GT(QFileInfo(out("none.png")).size(), QFileInfo(out("best.png")).size() * 11 / 10);
    EXPECT_EQ(vltest::readImage16(out("best.png")).type(), CV_16UC4);

    // A failed write leaves an existing file as it was.
    const QByteArray before = vltest::readFile(out("best.png"));
    bool ok = true;
    vltest::withFileSizeLimit(4096, [&] {
        ok = ImageIOManager::saveFile(out("best.png"), image, pngSpec, {{"IMAGE_FORMAT", "PNG"}, {"FILE_URL", "x"}});
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(vltest::readFile(out("best.png")), before);

    // A grey specification cannot be written from the working image.
    EXPECT_FALSE(ImageIOManager::saveFile(out("grey.png"), image,
                                          TImageSpec(OIIO::ImageSpec(image.cols, image.rows, 1, OIIO::TypeDesc::UINT8)),
                                          {{"COLOR_SPACE", "sRGB IEC61966-2.1"}}));
    EXPECT_FALSE(QFile::exists(out("grey.png")));
}

TEST_F(ExportImage, MaskSave)
{
    cv::Mat mask(120, 160, CV_8UC1);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            mask.at<uchar>(y, x) = uchar((x + y) % 256);
    const QString path = out("mask.jpg");
    ASSERT_TRUE(ImageIOManager::saveAlphaToJPG(QFile::encodeName(path).toStdString(), mask, 100));
    const cv::Mat back = vltest::readImage8(path);
    ASSERT_EQ(back.type(), CV_8UC1);
    EXPECT_GT(cv::PSNR(back, mask, 255.0), 40.0);
    EXPECT_FALSE(ImageIOManager::saveAlphaToJPG(QFile::encodeName(out("c.jpg")).toStdString(), cv::Mat(4, 4, CV_8UC3), 90));
    EXPECT_FALSE(ImageIOManager::saveAlphaToJPG(QFile::encodeName(out("e.jpg")).toStdString(), cv::Mat(), 90));
}

TEST_F(ExportImage, TextureFileHoldsEveryHalving)
{
    const QString source = out("tex.png");
    {
        cv::Mat pixels(600, 1000, CV_8UC3, cv::Scalar(30, 140, 220));
        auto o = OIIO::ImageOutput::create("png");
        o->open(source.toStdString(), OIIO::ImageSpec(1000, 600, 3, OIIO::TypeDesc::UINT8));
        o->write_image(OIIO::TypeDesc::UINT8, pixels.data);
        o->close();
    }
    ASSERT_TRUE(ImageIOManager::generateMipImageTIFFFile(source, out("tex.tx"), false));
    auto in = OIIO::ImageInput::open(out("tex.tx").toStdString());
    ASSERT_TRUE(in);
    const QList<QSize> expected = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}, {62, 37},
                                   {31, 18},   {15, 9},    {7, 4},     {3, 2},    {1, 1}};
    // TIFF has no MIP levels in the image library: the levels are subimages.
    QList<QSize> levels;
    for (int m = 0; in->seek_subimage(m, 0); ++m) {
        levels << QSize(in->spec().width, in->spec().height);
        EXPECT_EQ(in->spec().nchannels, 3);
        EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT8);
        EXPECT_EQ(in->spec().get_string_attribute("compression"), std::string("jpeg"));
    }
    EXPECT_EQ(levels, expected);

    // Formats with neither MIP levels nor subimages are refused.
    EXPECT_FALSE(ImageIOManager::generateMipImageTIFFFile(source, out("tex2.png"), false));
    EXPECT_FALSE(QFile::exists(out("tex2.png")));
    EXPECT_FALSE(ImageIOManager::generateMipImageTIFFFile(out("missing.png"), out("tex3.tx"), false));
}

namespace {

// A save over the opened file as the workspace asks for it (Save, Apply).
ExportArgs saveOverArgs()
{
    ExportArgs a;
    a.saveAs = false;
    a.space = -1;
    a.force = false;
    a.convertWithKept = true;
    a.keep = true;
    return a;
}

// The keywords of a PNG's text chunks (tEXt, zTXt, iTXt).
QStringList pngTextKeywords(const QString& path)
{
    const QByteArray png = vltest::readFile(path);
    QStringList keywords;
    for (const iotest::PngChunk& c : iotest::pngChunks(png))
        if (c.type == "tEXt" || c.type == "zTXt" || c.type == "iTXt")
            keywords << QString::fromLatin1(png.mid(c.offset + 8, c.length).split('\0').first());
    return keywords;
}

// exiftool's reading of a file's XMP, without the entries naming the file.
QJsonObject xmpOf(const QString& path)
{
    QJsonObject m = vltest::exiftool(path, {"-xmp:all"});
    m.remove("SourceFile");
    return m;
}

} // namespace

// Apply on a PNG writes its XMP packet back: every property exiftool reads in
// it is there after, with its value. No PNG, saved over or new, gets text
// chunks of the image library's own attributes, its profile's fields or the
// words of its XMP decoding; a PNG made from a PNG has its source's text
// entries and no others.
TEST_F(ExportImage, PngKeepsItsXmpPacketAndWritesNoLibraryText)
{
    const QString path = out("chelsea.png");
    ASSERT_TRUE(QFile::copy(vltest::photo("chelsea.png"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QJsonObject before = xmpOf(path);
    ASSERT_GE(before.size(), 40) << "chelsea.png's XMP as exiftool reads it";
    cv::Mat pixels;
    const TImageSpec spec = readerSpec(path, &pixels);
    const QByteArray original = vltest::readFile(path);
    ASSERT_TRUE(exportTo(path, path, pixels, spec, saveOverArgs()));
    ASSERT_NE(vltest::readFile(path), original);
    const QJsonObject after = xmpOf(path);
    // The camera's size in pixels becomes the written picture's, so the
    // packet is written anew (naming the toolkit that wrote it).
    const QStringList derived = {"XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight", "XMP-x:XMPToolkit"};
    EXPECT_EQ(after.value("XMP-exif:ExifImageWidth").toInt(), pixels.cols);
    EXPECT_EQ(after.value("XMP-exif:ExifImageHeight").toInt(), pixels.rows);
    for (const QString& key : before.keys())
        if (!derived.contains(key))
            EXPECT_EQ(after.value(key).toVariant().toString().toStdString(),
                      before.value(key).toVariant().toString().toStdString())
                << key.toStdString();
    EXPECT_EQ(after.keys(), before.keys());

    ExportArgs eight, sixteen, proPhoto;
    sixteen.sixteenBit = 1;
    proPhoto.space = 0;
    const QString asPng = out("as.png"), as16 = out("as16.png"), asProPhoto = out("asprophoto.png"),
                  fromJpeg = out("fromjpeg.png");
    ASSERT_TRUE(exportTo(asPng, vltest::photo("chelsea.png"), pixels, spec, eight));
    ASSERT_TRUE(exportTo(as16, vltest::photo("chelsea.png"), pixels, spec, sixteen));
    ASSERT_TRUE(exportTo(asProPhoto, vltest::photo("chelsea.png"), pixels, spec, proPhoto));
    ASSERT_TRUE(exportTo(fromJpeg, s_source, *s_working, *s_spec, eight));
    for (const QString& written : {path, asPng, as16, asProPhoto, fromJpeg}) {
        SCOPED_TRACE(written.toStdString());
        const QStringList keywords = pngTextKeywords(written);
        for (const QString& k : keywords)
            EXPECT_TRUE(!k.contains(':') || k == "XML:com.adobe.xmp") << k.toStdString();
        EXPECT_EQ(keywords.count("XML:com.adobe.xmp"), 1);
    }
    // The photo has no Exif block: the XMP holds the camera's data, and
    // stays the only place of it.
    const QJsonObject asXmp = xmpOf(asPng);
    EXPECT_EQ(asXmp.value("XMP-exif:FocalLength").toString().toStdString(), "55.0 mm");
    EXPECT_EQ(asXmp.value("XMP-tiff:Model").toString().toStdString(), "PENTAX K100D Super ");
    EXPECT_EQ(pngTextKeywords(asPng), QStringList{"XML:com.adobe.xmp"});
}

namespace {

// The JPEG with its embedded profile's APP2 segments replaced by `profile`
// split into one segment per entry of `numbers` (sequence number, count),
// placed right after the start of the file: every other block follows them.
QByteArray withProfileSegments(const QByteArray& jpeg, const QByteArray& profile,
                               const std::vector<std::pair<int, int>>& numbers)
{
    QByteArray rest;
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA) {
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (!(uchar(jpeg[at + 1]) == 0xE2 && jpeg.mid(at + 4, 11) == "ICC_PROFILE"))
            rest += jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    QByteArray out = jpeg.left(2);
    const int part = int((profile.size() + numbers.size() - 1) / numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        const QByteArray bytes = profile.mid(int(i) * part, part);
        QByteArray segment("\xFF\xE2\0\0ICC_PROFILE\0", 16);
        segment += char(numbers[i].first);
        segment += char(numbers[i].second);
        segment += bytes;
        const int length = segment.size() - 2;
        segment[2] = char(length >> 8);
        segment[3] = char(length & 0xFF);
        out += segment;
    }
    return out + rest + jpeg.mid(at);
}

bool exiv2ReadsMetadata(const QString& path)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// A JPEG whose embedded profile the metadata library cannot read (its
// segments numbered wrongly) opens without the profile and is written: saved
// over and saved as each format, with its Exif and XMP, which follow the
// profile in the file. A profile whole or split soundly stays with a save over
// the file.
TEST_F(ExportImage, AnUnreadableSourceProfileIsLeftOutAndThePhotoWritten)
{
    QTemporaryDir made;
    const QString plain = made.filePath("plain.jpg");
    vltest::makeMetadataSource(plain);
    const QByteArray jpeg = vltest::readFile(plain);
    const QByteArray adobe = vltest::iccResource("Adobe98.icc");
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> numbers;
        bool readable; // by the metadata library
    };
    const Case cases[] = {
        {"whole", {{1, 1}}, true},
        {"split", {{1, 2}, {2, 2}}, true},
        {"split, numbers swapped", {{2, 2}, {1, 2}}, false},
        {"split, both last", {{2, 2}, {2, 2}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = out(QString("profile%1.jpg").arg(++n));
        vltest::writeFile(path, withProfileSegments(jpeg, adobe, c.numbers));
        ASSERT_EQ(exiv2ReadsMetadata(path), c.readable) << "the fixture";
        const QString profileWas = vltest::exiftool(path).value("ICC_Profile:ProfileDescription").toString();
        cv::Mat pixels;
        const TImageSpec spec = readerSpec(path, &pixels);
        ASSERT_FALSE(pixels.empty()) << "the photo opens";
        for (const QString& as : {out(QString("as%1.png").arg(n)), out(QString("as%1.tif").arg(n)),
                                  out(QString("as%1.jpg").arg(n))}) {
            ASSERT_TRUE(exportTo(as, path, pixels, spec)) << as.toStdString();
            if (!as.endsWith(".png"))
                EXPECT_EQ(vltest::exiftool(as).value("IFD0:Make").toString().toStdString(), "Velmora Test Camera")
                    << as.toStdString();
        }
        ASSERT_TRUE(exportTo(path, path, pixels, spec, saveOverArgs()));
        const QJsonObject m = vltest::exiftool(path);
        EXPECT_EQ(m.value("IFD0:Make").toString().toStdString(), "Velmora Test Camera");
        EXPECT_EQ(m.value("XMP-dc:Title").toString().toStdString(), "Chelsea");
        const QString profile = m.value("ICC_Profile:ProfileDescription").toString();
        if (c.readable)
            EXPECT_EQ(profile.toStdString(), profileWas.toStdString());
        else
            EXPECT_TRUE(profile.contains("sRGB")) << profile.toStdString();
    }
}

namespace {

// tifffile's reading of a file's series: its warnings, or "unreadable".
QString tifffileWarnings(const QString& path)
{
    int code = -1;
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c", "import logging, sys, tifffile\n"
                   "logging.basicConfig(stream=sys.stdout, format='%(message)s')\n"
                   "with tifffile.TiffFile(sys.argv[1]) as t:\n"
                   "    s = t.series[0]\n"
                   "    print('series', s.shape, s.kind)\n",
             path});
    if (p.waitForFinished(60000))
        code = p.exitCode();
    const QString text = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return code == 0 ? text : "unreadable: " + text;
}

QString tiffDescription(const QString& path)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return "unreadable";
    const char* text = nullptr;
    const QString description = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 ? QString(text) : QString();
    TIFFClose(tif);
    return description;
}

} // namespace

// Save As TIFF of a photo whose description names the layout of its pages
// (tifffile's shaped series, ImageJ's stacks) leaves that description out:
// the file written has a preview of its own. Any other description travels,
// and a save over the file, which keeps its layout, keeps it too. tifffile
// reads each file written without a warning.
TEST_F(ExportImage, ADescriptionNamingTheSourcesLayoutStaysOnlyWithThatLayout)
{
    const cv::Mat rgba = iotest::quadrants(160, 120);
    cv::Mat withAlpha;
    cv::cvtColor(rgba, withAlpha, cv::COLOR_RGB2RGBA);
    struct Case
    {
        const char* description;
        bool namesLayout;
    };
    const Case cases[] = {
        {R"({"shape": [120, 160, 4]})", true},
        {"shape=(120, 160, 4)", true},
        {"ImageJ=1.53t\nimages=1\n", true},
        {"Chelsea on the sofa", false},
        {R"({"title": "Chelsea", "mood": "shapely"})", false},
        {"The shape of the coast", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const QString path = out(QString("described%1.tif").arg(++n));
        ASSERT_TRUE(iotest::writeImage(path, withAlpha,
                                       [&](OIIO::ImageSpec& s) { s.attribute("ImageDescription", c.description); }));
        ASSERT_EQ(tiffDescription(path), QString(c.description));
        cv::Mat pixels;
        const TImageSpec spec = readerSpec(path, &pixels);
        const QString as = out(QString("as%1.tif").arg(n));
        ASSERT_TRUE(exportTo(as, path, pixels, spec));
        EXPECT_EQ(tiffDescription(as).toStdString(), c.namesLayout ? std::string() : std::string(c.description));
        EXPECT_FALSE(tifffileWarnings(as).contains(QRegularExpression("invalid|unreadable")))
            << tifffileWarnings(as).toStdString();
        ASSERT_TRUE(exportTo(path, path, pixels, spec, saveOverArgs()));
        EXPECT_EQ(tiffDescription(path).toStdString(), std::string(c.description));
        EXPECT_FALSE(tifffileWarnings(path).contains(QRegularExpression("invalid|unreadable")))
            << tifffileWarnings(path).toStdString();
    }
}

// A photo in a format the metadata library does not know (the image library
// reads it) is saved as each format, without metadata to carry.
TEST_F(ExportImage, ASourceTheMetadataLibraryDoesNotKnowIsWritten)
{
    for (const char* name : {"plain.ppm", "plain.exr"}) {
        SCOPED_TRACE(name);
        const QString path = out(name);
        ASSERT_TRUE(iotest::writeImage(path, iotest::quadrants(160, 120)));
        cv::Mat pixels;
        const TImageSpec spec = readerSpec(path, &pixels);
        ASSERT_FALSE(pixels.empty()) << "the photo opens";
        for (const char* suffix : {"jpg", "png", "tif"}) {
            const QString as = out(QString(name).replace('.', '-') + "." + suffix);
            EXPECT_TRUE(exportTo(as, path, pixels, spec)) << suffix;
            EXPECT_EQ(vltest::exiftool(as).value("Composite:ImageSize").toString().toStdString(), "160x120") << suffix;
        }
    }
}
