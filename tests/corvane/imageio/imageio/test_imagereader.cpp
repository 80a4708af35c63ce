// The image reader on generated fixtures and the shared test photographs.
#include "corvane/imageio/colorprofile.h"
#include "imageio/imagefixtures.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagereadfailure.h"
#include "corvane/imageio/imagewritefailure.h"
#include "corvane/imageio/pngchunks.h"
#include "corvane/imageio/treadablefile.h"
#include "imageio/imageiotestsupport.h"
#include "core/testimages.h"
#include "core/testpaths.h"
#include "core/testprofiles.h"
#include "corvane/imageio/workspace.h"
#include "core/messagelog.h"
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <cstring>
#include <thread>

using namespace iotest;

namespace {

struct ReadResult {
    cv::Mat image;
    TImageSpec spec;
    QString name;
    bool converted = false;
    bool raw = false;
    ImageReadFailure failure = ImageReadFailure::None;
};

ReadResult read(const QString& path, TSMat::ColorSpace out, bool skip = false, bool read16 = false,
                bool dropAlpha = false)
{
    ReadResult r;
    r.image = ImageIOManager::loadFile(path, r.spec, r.name, r.converted, out, skip, read16, dropAlpha, &r.raw);
    r.failure = lastImageReadFailure();
    return r;
}

cv::Mat direct(const cv::Mat& src, cmsHPROFILE from, cmsHPROFILE to)
{
    const bool sixteen = src.depth() == CV_16U;
    const uint format = sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
    cv::Mat dst = src.clone();
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, sixteen ? cmsFLAGS_NOOPTIMIZE : 0);
    for (int y = 0; y < src.rows; ++y)
        cmsDoTransform(t, src.ptr(y), dst.ptr(y), cmsUInt32Number(src.cols));
    cmsDeleteTransform(t);
    return dst;
}

SpecEdit withIcc(const QByteArray& icc, const char* oiioName = nullptr)
{
    return [icc, oiioName](OIIO::ImageSpec& s) {
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
        if (oiioName)
            s.attribute("oiio:ColorSpace", oiioName);
    };
}

// Quadrant centres: JPEG chroma subsampling smears the borders between them.
double quadrantError(const cv::Mat& image, const cv::Mat& upright)
{
    if (image.size() != upright.size())
        return 1e9;
    double worst = 0;
    const int w = upright.cols / 2, h = upright.rows / 2;
    for (int q = 0; q < 4; ++q) {
        const cv::Rect inner((q % 2) * w + 6, (q / 2) * h + 6, w - 12, h - 12);
        const cv::Scalar a = cv::mean(image(inner)), b = cv::mean(upright(inner));
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(a[c] - b[c]));
    }
    return worst;
}

class ImageReader : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ImageReader, AllEightExifOrientationsComeOutUpright)
{
    const cv::Mat upright = quadrants(64, 32);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        // The stored picture is what a camera held that way would have written.
        cv::Mat stored = upright.clone();
        switch (o) {
        case 2: cv::flip(upright, stored, 1); break;
        case 3: cv::rotate(upright, stored, cv::ROTATE_180); break;
        case 4: cv::flip(upright, stored, 0); break;
        case 5: cv::transpose(upright, stored); break;
        case 6: cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        case 7: cv::transpose(upright, stored); cv::rotate(stored, stored, cv::ROTATE_180); break;
        case 8: cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE); break;
        default: break;
        }
        const QString file = path(QString("o%1.jpg").arg(o));
        ASSERT_TRUE(writeImage(file, stored, [o](OIIO::ImageSpec& s) { s.attribute("Orientation", o); }));
        EXPECT_EQ(ImageIOManager::getImageSize(file), QSize(64, 32));
        const ReadResult r = read(file, TSMat::None);
        ASSERT_EQ(r.image.size(), upright.size());
        EXPECT_EQ(r.spec.width(), 64);
        EXPECT_EQ(r.spec.height(), 32);
        EXPECT_LT(quadrantError(r.image, upright), 8); // JPEG noise, not a wrong quadrant
    }
    // TIFF carries the orientation as another integer type.
    cv::Mat stored;
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    ASSERT_TRUE(writeImage(path("o6.tif"), stored, [](OIIO::ImageSpec& s) { s.attribute("Orientation", 6); }));
    EXPECT_EQ(cv::norm(read(path("o6.tif"), TSMat::None).image, upright, cv::NORM_INF), 0);
}

// Where a JPEG's XMP packet names another orientation than its Exif block,
// the Exif orientation is the photo's (the one every image reader follows).
TEST_F(ImageReader, AJpegsExifOrientationWinsOverItsXmp)
{
    const cv::Mat upright = quadrants(64, 32);
    const struct {
        int exif, xmp;
    } cases[] = {{6, 1}, {1, 6}, {8, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("Exif %1, XMP %2").arg(c.exif).arg(c.xmp).toStdString());
        cv::Mat stored = upright.clone();
        if (c.exif == 6)
            cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
        else if (c.exif == 8)
            cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE);
        const QString file = path(QString("exif%1xmp%2.jpg").arg(c.exif).arg(c.xmp));
        ASSERT_TRUE(writeImage(file, stored, [&c](OIIO::ImageSpec& s) { s.attribute("Orientation", c.exif); }));
        QProcess exiftool;
        exiftool.start("exiftool", {"-q", "-overwrite_original", QString("-XMP-tiff:Orientation#=%1").arg(c.xmp),
                                    QString("-EXIF:Orientation#=%1").arg(c.exif), file});
        ASSERT_TRUE(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0)
            << exiftool.readAllStandardError().toStdString();
        const ReadResult r = read(file, TSMat::None);
        ASSERT_EQ(r.image.size(), upright.size());
        EXPECT_LT(quadrantError(r.image, upright), 8);
    }
}

// A save over a file writes one picture: an animated PNG (acTL) or a
// multi-picture JPEG (an MPF index and a second picture) is left as it was,
// with the reason, and Save As still writes the picture; the same files
// without those declarations are saved over.
TEST_F(ImageReader, ASaveOverAFileOfSeveralPicturesIsRefused)
{
    const cv::Mat picture = quadrants(64, 48);
    ASSERT_TRUE(writeImage(path("plain.png"), picture));
    ASSERT_TRUE(writeImage(path("plain.jpg"), picture));
    ASSERT_TRUE(writeImage(path("second.jpg"), quadrants(32, 24)));
    const QByteArray png = readBytes(path("plain.png")), jpeg = readBytes(path("plain.jpg"));
    std::vector<unsigned char> animated(png.begin(), png.end());
    QByteArray control(8, '\0');
    control[3] = 2; // two frames, played for ever
    ASSERT_TRUE(PngChunks::insertBeforeImageData(animated, PngChunks::chunk("acTL", control)));
    // The index's own content is not weighed: its segment declares the pictures.
    const QByteArray index = QByteArray("\xFF\xE2\x00\x12MPF\0II*\0\x08\0\0\0\0\0\0\0", 20);
    const QByteArray multi = jpeg.left(2) + index + jpeg.mid(2) + readBytes(path("second.jpg"));
    ASSERT_TRUE(writeBytes(path("animated.png"), QByteArray(reinterpret_cast<const char*>(animated.data()),
                                                            int(animated.size()))));
    ASSERT_TRUE(writeBytes(path("multi.jpg"), multi));
    const struct {
        const char* file;
        bool refused;
    } cases[] = {{"animated.png", true}, {"multi.jpg", true}, {"plain.png", false}, {"plain.jpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray before = readBytes(path(c.file));
        const ReadResult r = read(path(c.file), TSMat::prophotoRGB, false, true);
        ASSERT_EQ(r.image.size(), picture.size());
        int space = -1;
        const bool saved = ImageIOManager::exportImage(false, path(c.file), path(c.file), r.image, r.spec, space, 300,
                                                       0, 90, 1, 60, 0, 0, false, true, true);
        EXPECT_EQ(saved, !c.refused);
        if (!c.refused)
            continue;
        EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::PicturesNotKept));
        EXPECT_EQ(readBytes(path(c.file)), before);
        space = 1;
        const QString as = path(QStringLiteral("saved as ") + c.file);
        EXPECT_TRUE(ImageIOManager::exportImage(true, as, path(c.file), r.image, r.spec, space, 300, 0, 90, 1, 60, 0, 0,
                                                true, false, false));
    }
}

TEST_F(ImageReader, ChannelLayouts)
{
    cv::Mat grey(20, 30, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat greyAlpha(20, 30, CV_8UC2), rgba(20, 30, CV_8UC4), rgb16(20, 30, CV_16UC3), five(4, 4, CV_8UC(5));
    cv::randu(greyAlpha, 0, 256);
    cv::randu(rgba, 0, 256);
    rgba.reshape(1, int(rgba.total())).col(3).setTo(255); // opaque: the colours come back as written
    cv::randu(rgb16, 0, 65536);
    std::memset(five.data, 1, five.total() * five.elemSize());
    ASSERT_TRUE(writeImage(path("grey.jpg"), grey));
    // Stored as given, unassociated: the reader hands the colours as stored.
    ASSERT_TRUE(writeImage(path("ga.png"), greyAlpha,
                           [](OIIO::ImageSpec& s) { s.attribute("oiio:UnassociatedAlpha", 1); }));
    ASSERT_TRUE(writeImage(path("rgba.png"), rgba));
    ASSERT_TRUE(writeImage(path("rgb16.tif"), rgb16));
    ASSERT_TRUE(writeImage(path("five.tif"), five));

    ReadResult r = read(path("grey.jpg"), TSMat::None, false, true);
    ASSERT_EQ(r.image.type(), CV_16UC3);
    std::vector<cv::Mat> ch;
    cv::split(r.image, ch);
    EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(ch[0], ch[2], cv::NORM_INF), 0);

    r = read(path("ga.png"), TSMat::None);
    ASSERT_EQ(r.image.type(), CV_8UC4);
    cv::split(r.image, ch);
    std::vector<cv::Mat> src;
    cv::split(greyAlpha, src);
    EXPECT_EQ(cv::norm(ch[0], ch[2], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(ch[0], src[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(ch[3], src[1], cv::NORM_INF), 0);
    // Grey with alpha widened to 16 bits keeps full opacity at 65535.
    r = read(path("ga.png"), TSMat::None, false, true);
    ASSERT_EQ(r.image.type(), CV_16UC4);
    cv::split(r.image, ch);
    cv::Mat alpha16;
    src[1].convertTo(alpha16, CV_16U, 257);
    EXPECT_EQ(cv::norm(ch[3], alpha16, cv::NORM_INF), 0);

    EXPECT_EQ(read(path("rgba.png"), TSMat::None).image.type(), CV_8UC4);
    r = read(path("rgba.png"), TSMat::None, false, false, true);
    ASSERT_EQ(r.image.type(), CV_8UC3);
    cv::Mat rgbOnly;
    cv::cvtColor(rgba, rgbOnly, cv::COLOR_RGBA2RGB);
    EXPECT_EQ(cv::norm(r.image, rgbOnly, cv::NORM_INF), 0);

    r = read(path("rgb16.tif"), TSMat::None, false, true);
    ASSERT_EQ(r.image.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(r.image, rgb16, cv::NORM_INF), 0);
    r = read(path("rgb16.tif"), TSMat::None);
    ASSERT_EQ(r.image.type(), CV_8UC3);
    cv::Mat rgb8;
    rgb16.convertTo(rgb8, CV_8U, 1.0 / 257);
    EXPECT_LE(cv::norm(r.image, rgb8, cv::NORM_INF), 1);

    // Five channels are refused as a form the reader does not support. A
    // TIFF's samples beyond its colours and its alpha are extra data, left out.
    ASSERT_TRUE(writeImage(path("five.exr"), five));
    vltest::MessageLog log;
    r = read(path("five.exr"), TSMat::prophotoRGB);
    EXPECT_TRUE(r.image.empty());
    EXPECT_EQ(int(r.failure), int(ImageReadFailure::Unsupported));
    EXPECT_TRUE(log.contains("Do not support number of channels"));
    EXPECT_EQ(read(path("five.tif"), TSMat::None).image.type(), CV_8UC4);

    // The plain 8-bit reader gives the channels as stored.
    EXPECT_EQ(ImageIOManager::loadFile(path("grey.jpg").toStdString()).type(), CV_8UC1);
    EXPECT_EQ(ImageIOManager::loadFile(path("rgba.png").toStdString()).type(), CV_8UC4);
    EXPECT_EQ(ImageIOManager::loadFile(path("rgb16.tif").toStdString()).type(), CV_8UC3);
    EXPECT_TRUE(ImageIOManager::loadFile(path("ga.png").toStdString()).empty());
}

TEST_F(ImageReader, EmbeddedAdobeProfileConvertsToProPhotoLikeLittleCms)
{
    const QByteArray adobe = iccResource("Adobe98.icc");
    ColorProfile adobeProfile(adobe.constData(), adobe.size());
    cv::Mat rgb16(24, 40, CV_16UC3);
    cv::randu(rgb16, 0, 65536);
    ASSERT_TRUE(writeImage(path("adobe16.tif"), rgb16, withIcc(adobe)));
    ReadResult r = read(path("adobe16.tif"), TSMat::prophotoRGB, false, true);
    EXPECT_TRUE(r.converted);
    EXPECT_EQ(r.spec.colorProfile(), QString("Adobe98"));
    EXPECT_LE(cv::norm(r.image, direct(rgb16, adobeProfile.profile(), working()), cv::NORM_INF), 1);
    EXPECT_EQ(ImageIOManager::getImageColorspace(path("adobe16.tif")), 2);

    // A JPEG whose reader says sRGB but whose profile is Adobe RGB is converted
    // through the profile even when the caller asks to skip the conversion.
    ASSERT_TRUE(writeImage(path("adobe.jpg"), quadrants(48, 32), withIcc(adobe)));
    const cv::Mat decoded = read(path("adobe.jpg"), TSMat::None).image;
    r = read(path("adobe.jpg"), TSMat::prophotoRGB, true);
    EXPECT_EQ(r.name, QString("sRGB"));
    EXPECT_TRUE(r.converted);
    EXPECT_LE(cv::norm(r.image, direct(decoded, adobeProfile.profile(), working()), cv::NORM_INF), 1);
    // To sRGB output it goes through the Adobe resource profile.
    r = read(path("adobe.jpg"), TSMat::sRGB);
    ColorProfile srgb;
    EXPECT_LE(cv::norm(r.image, direct(decoded, adobeProfile.profile(), srgb.profile()), cv::NORM_INF), 1);
    EXPECT_FALSE(r.converted);
}

TEST_F(ImageReader, ProfilesThatAgreeOrAreGreyDotLeaveThePixels)
{
    const cv::Mat pic = quadrants(32, 16);
    ASSERT_TRUE(writeImage(path("srgbicc.jpg"), pic, withIcc(iccResource("sRGB_IEC61966-2-1_black_scaled.icc"))));
    const cv::Mat decoded = read(path("srgbicc.jpg"), TSMat::None).image;
    ReadResult r = read(path("srgbicc.jpg"), TSMat::prophotoRGB, true);
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(cv::norm(r.image, decoded, cv::NORM_INF), 0);
    r = read(path("srgbicc.jpg"), TSMat::sRGB);
    EXPECT_EQ(cv::norm(r.image, decoded, cv::NORM_INF), 0);

    cv::Mat grey(16, 16, CV_8UC1, cv::Scalar(90));
    ASSERT_TRUE(writeImage(path("dot.tif"), grey, withIcc(vltest::makeGreyProfile("Dot Gain 20%", 2.2))));
    r = read(path("dot.tif"), TSMat::prophotoRGB, true);
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(r.spec.colorProfile(), QString("Dot Gain 20%"));
    EXPECT_EQ(cv::norm(r.image, cv::Mat(r.image.size(), r.image.type(), cv::Scalar::all(90)), cv::NORM_INF), 0);
}

TEST_F(ImageReader, ColourSpaceClasses)
{
    const cv::Mat pic = quadrants(8, 8);
    struct Case {
        const char* file;
        const char* icc; // resource, or nullptr
        int expected;
    };
    const Case cases[] = {{"plain.tif", nullptr, 5},          {"plain.png", nullptr, 1},
                          {"pro.tif", "ProPhoto.icc", 0},     {"apple.tif", "AppleRGB.icc", 3},
                          {"wide.jpg", "WideGamut.icc", 4},   {"adobe.png", "Adobe98.icc", 2},
                          {"xyz.tif", "D50_XYZ.icc", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeImage(path(c.file), pic, c.icc ? withIcc(iccResource(c.icc)) : SpecEdit()));
        EXPECT_EQ(ImageIOManager::getImageColorspace(path(c.file)), c.expected);
    }
    vltest::MessageLog log;
    EXPECT_EQ(ImageIOManager::getImageColorspace(path("missing.jpg")), -1);
    EXPECT_EQ(ImageIOManager::getImageSize(path("missing.jpg")), QSize(0, 0));
}

TEST_F(ImageReader, CameraRawFileWrittenAsBayerDng)
{
    ASSERT_TRUE(writeBayerDng(path("bayer.dng"), 64, 48, 40000, 20000, 8000));
    const ReadResult r = read(path("bayer.dng"), TSMat::prophotoRGB, false, true);
    ASSERT_FALSE(r.image.empty());
    EXPECT_TRUE(r.raw);
    EXPECT_EQ(r.image.type(), CV_16UC3);
    EXPECT_EQ(r.image.size(), cv::Size(64, 48));
    // Demosaiced linear ProPhoto is the working space already.
    EXPECT_EQ(r.name, QString("ProPhoto-linear"));
    EXPECT_TRUE(r.converted);
    const cv::Scalar mean = cv::mean(r.image(cv::Rect(8, 8, 48, 32)));
    EXPECT_GT(mean[0], mean[1]);
    EXPECT_GT(mean[1], mean[2]);
    const OIIO::ImageSpec s = r.spec.imageSpec();
    EXPECT_EQ(s.get_int_attribute("raw:HighlightMode"), 2);
    EXPECT_EQ(s.get_string_attribute("raw:Demosaic"), "AHD");
    EXPECT_EQ(ImageIOManager::getImageSize(path("bayer.dng")), QSize(64, 48));

    // Without the raw flag in the way, the reader still reports raw for sRGB output.
    bool isRaw = false;
    TImageSpec spec;
    QString name;
    bool converted = false;
    EXPECT_FALSE(ImageIOManager::loadFile(path("bayer.dng"), spec, name, converted, TSMat::sRGB, true, false, false,
                                          &isRaw)
                     .empty());
    EXPECT_TRUE(isRaw);
}

TEST_F(ImageReader, BadFilesGiveTheEmptyImageAndAnErrorLine)
{
    ASSERT_TRUE(writeImage(path("good.png"), quadrants(64, 64)));
    ASSERT_TRUE(writeImage(path("good.tif"), quadrants(64, 64)));
    const QByteArray png = readBytes(path("good.png")), tif = readBytes(path("good.tif"));
    ASSERT_TRUE(writeBytes(path("empty.jpg"), QByteArray()));
    ASSERT_TRUE(writeBytes(path("text.jpg"), QByteArray("this is not an image\n")));
    ASSERT_TRUE(writeBytes(path("cut.png"), png.left(png.size() / 2)));
    ASSERT_TRUE(writeBytes(path("cut.tif"), tif.left(tif.size() / 2)));
    ASSERT_TRUE(writeBytes(path("header.png"), png.left(20)));
    ASSERT_TRUE(writeBytes(path("huge.png"), vltest::pngHeaderOnly(30000, 30000)));
    ASSERT_TRUE(writeBytes(path("zero.png"), vltest::pngHeaderOnly(0, 10)));
    ASSERT_TRUE(writeBytes(path("notes.xyz"), QByteArray("this is not an image\n")));
    ASSERT_TRUE(QDir().mkpath(path("folder.png")));
    // No writer ever comes: a reader that opened it would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
    using F = ImageReadFailure;
    const struct
    {
        QString file;
        F failure;
    } cases[] = {{path("empty.jpg"), F::Damaged},    {path("text.jpg"), F::UnknownFormat},
                 {path("cut.png"), F::Damaged},      {path("cut.tif"), F::Damaged},
                 {path("header.png"), F::Damaged},   {path("huge.png"), F::TooLarge},
                 {path("zero.png"), F::Damaged},     {path("missing.tif"), F::Unreadable},
                 {path("folder.png"), F::NotAFile},  {path("pipe.jpg"), F::NotAFile},
                 {path("notes.xyz"), F::UnknownFormat},
                 {vltest::photo("truncated.jpg"), F::Damaged}};
    for (const auto& c : cases) {
        const QString& f = c.file;
        SCOPED_TRACE(f.toStdString());
        vltest::MessageLog log;
        ReadResult r = read(f, TSMat::prophotoRGB, false, true);
        EXPECT_TRUE(r.image.empty());
        EXPECT_EQ(int(r.failure), int(c.failure)) << "the reason told";
        EXPECT_TRUE(log.contains("ERROR!!!"));
        EXPECT_TRUE(ImageIOManager::loadFile(f.toStdString()).empty());
        if (f.endsWith("huge.png")) { // refused before a single pixel is allocated
            EXPECT_TRUE(log.contains("exceeds the memory budget"));
        }
        if (c.failure == F::NotAFile) { // no entry of the reader opens it
            EXPECT_EQ(ImageIOManager::getImageSize(f), QSize(0, 0));
            EXPECT_EQ(ImageIOManager::getImageColorspace(f), -1);
        }
    }
}

// The regular-file check and the read go through one open descriptor: once
// checked, the path may be swapped for another photo or for a pipe (whose
// open would wait for ever for a writer), and every library of the read
// (OpenImageIO, libtiff for a TIFF's strips) still reads the file checked. A
// pipe in the file's place at the check is refused in words. Files of odd
// names still open by their content: an upper-case suffix, none, or the
// suffix of another format.
TEST_F(ImageReader, TheFileCheckedIsTheFileRead)
{
    const cv::Mat picture = quadrants(64, 48);
    cv::Mat other;
    cv::flip(picture, other, -1);
    const struct
    {
        const char* name;
        const char* writtenAs;
    } cases[] = {{"photo.tif", "tif"}, {"photo.png", "png"}, {"photo.jpg", "jpg"}, {"PHOTO.JPG", "jpg"},
                 {"photo", "png"},     {"png named.jpg", "png"}, {"tiff named.png", "tif"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        const QString written = path(QString("written.%1").arg(c.writtenAs));
        const QString otherWritten = path(QString("other.%1").arg(c.writtenAs));
        ASSERT_TRUE(writeImage(written, picture));
        ASSERT_TRUE(writeImage(otherWritten, other));
        ASSERT_TRUE(QFile::copy(written, file));
        const cv::Mat expected = read(written, TSMat::None, true, true).image;
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(cv::norm(read(file, TSMat::None, true, true).image, expected, cv::NORM_INF), 0.0);

        for (const bool toPipe : {false, true}) {
            SCOPED_TRACE(toPipe ? "swapped for a pipe" : "swapped for another photo");
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::copy(written, file));
            const TReadableFile opened(file);
            ASSERT_TRUE(opened.isOpen());
            ASSERT_TRUE(QFile::remove(file));
            if (toPipe)
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::copy(otherWritten, file));
            ReadResult r;
            r.image = ImageIOManager::loadFile(opened, r.spec, r.name, r.converted, TSMat::None, true, true, false);
            EXPECT_EQ(cv::norm(r.image, expected, cv::NORM_INF), 0.0);
        }
        // The pipe now in the file's place is refused, by name and opened.
        vltest::MessageLog log;
        const TReadableFile pipe(file);
        EXPECT_FALSE(pipe.isOpen());
        EXPECT_EQ(int(pipe.failure()), int(ImageReadFailure::NotAFile));
        const ReadResult refused = read(file, TSMat::prophotoRGB, false, true);
        EXPECT_TRUE(refused.image.empty());
        EXPECT_EQ(int(refused.failure), int(ImageReadFailure::NotAFile));
        EXPECT_TRUE(log.contains("not a regular file"));
        ASSERT_TRUE(QFile::remove(file));
    }
}

// A PNG's chunks declare their lengths, and its decoder allocates a chunk's
// declared length before reading it: a few dozen bytes declaring a text chunk
// of 2^31-1 bytes took 2.2 GB. Every declared length must lie inside the file,
// checked before any reader opens it, by every entry of the reader.
TEST_F(ImageReader, PngChunksDeclaringMoreThanTheFileHoldsAreRefusedBeforeOpening)
{
    const QByteArray png = vltest::pngHeaderOnly(64, 64);
    const QList<PngChunk> chunks = pngChunks(png);
    ASSERT_EQ(chunks.size(), 3);
    const QByteArray header = png.left(chunks[1].offset); // signature and IHDR
    auto declaring = [&](const char* type, quint32 length, int padding) {
        QByteArray b = header;
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((length >> shift) & 0xff));
        return b.append(type, 4).append(QByteArray(padding, '\0'));
    };
    const struct
    {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"text.png", declaring("tEXt", 0x7fffffff, 10)},
        {"compressed text.png", declaring("zTXt", 0x7fffffff, 10)},
        {"international text.png", declaring("iTXt", 0x7fffffff, 12 * 1024)},
        {"private.png", declaring("vlPr", 0x7fffffff, 10)},
        {"image data.png", declaring("IDAT", 0x7fffffff, 10)},
        {"one byte short.png", declaring("tEXt", 100, 100 + 4 - 1)},
    };
    ASSERT_EQ(cases[0].bytes.size(), 51);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        vltest::MessageLog log;
        const ReadResult r = read(path(c.file), TSMat::prophotoRGB, false, true);
        EXPECT_TRUE(r.image.empty());
        EXPECT_EQ(int(r.failure), int(ImageReadFailure::Damaged));
        EXPECT_TRUE(ImageIOManager::loadFile(path(c.file).toStdString()).empty());
        EXPECT_EQ(ImageIOManager::getImageSize(path(c.file)), QSize(0, 0));
        EXPECT_EQ(ImageIOManager::getImageColorspace(path(c.file)), -1);
        const QStringList refusals = log.messages().filter("damaged PNG");
        EXPECT_EQ(refusals.size(), 4) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(log.messages().filter("PNG read error", Qt::CaseInsensitive).isEmpty())
            << "the decoder saw the file";
    }
    // The same chunks at their declared lengths are read.
    ASSERT_TRUE(writeImage(path("good.png"), quadrants(64, 64), [](OIIO::ImageSpec& s) {
        s.attribute("ImageDescription", std::string(5000, 'x'));
    }));
    EXPECT_FALSE(read(path("good.png"), TSMat::None).image.empty());
}

namespace {
// A little-endian TIFF of one strip that declares width x height 8-bit grey
// pixels, padded to size bytes with its strip data; byteCount as declared.
QByteArray tiffHeaderOnly(quint32 width, quint32 height, quint16 compression, quint32 byteCount, int size)
{
    QByteArray b("II*\0\x08\0\0\0", 8);
    auto put16 = [&b](quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    const quint16 entries = 9;
    const quint32 dataOffset = 8 + 2 + entries * 12 + 4;
    put16(entries);
    auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        put16(tag);
        put16(type);
        put32(1);
        if (type == 3) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, compression);
    entry(262, 3, 1);
    entry(273, 4, dataOffset);
    entry(277, 3, 1);
    entry(278, 4, height);
    entry(279, 4, byteCount);
    put32(0);
    while (b.size() < size)
        b.append(char(0x55));
    return b;
}
}

// A few bytes that declare a large image (2344 x 58910 pixels, under the pixel
// cap) are refused from the header, before the pixels are allocated and read:
// the refusal names the damaged header, not a failed decode.
TEST_F(ImageReader, TiffHeadersDeclaringMoreThanTheFileHoldsAreRefusedBeforeReading)
{
    const struct
    {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"short strip.tif", tiffHeaderOnly(2344, 58910, 1, 77, 199)},
        {"strip past the end.tif", tiffHeaderOnly(2344, 58910, 1, 2344u * 58910u, 199)},
        {"deflate strip.tif", tiffHeaderOnly(2344, 58910, 8, 77, 199)},
        {"packbits strip.tif", tiffHeaderOnly(2344, 58910, 32773, 77, 199)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(c.bytes.size(), 199);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        for (bool read16 : {false, true}) {
            vltest::MessageLog log;
            EXPECT_TRUE(read(path(c.file), TSMat::prophotoRGB, false, read16).image.empty());
            EXPECT_TRUE(log.contains("damaged TIFF header")) << log.messages().join('\n').toStdString();
        }
        vltest::MessageLog log;
        EXPECT_TRUE(ImageIOManager::loadFile(path(c.file).toStdString()).empty());
        EXPECT_TRUE(log.contains("damaged TIFF header"));
    }
    // The same header over all the data it declares is read.
    const QByteArray whole = tiffHeaderOnly(600, 40000, 1, 600u * 40000u, 122 + 600 * 40000);
    ASSERT_TRUE(writeBytes(path("whole.tif"), whole));
    vltest::MessageLog log;
    const cv::Mat image = ImageIOManager::loadFile(path("whole.tif").toStdString());
    EXPECT_EQ(image.size(), cv::Size(600, 40000));
    EXPECT_FALSE(log.contains("damaged TIFF header"));
}

// A later page is never decoded, but a save over the file copies its stored
// data: a file whose later page declares data outside the file, none at all,
// or a directory that cannot be read opens, shows and saves under another
// name; only a save over it is refused, naming why, and leaves it as it was.
TEST_F(ImageReader, LaterPagesThatCannotBeCopiedStopOnlyASaveOverTheFile)
{
    const std::vector<cv::Mat> pages = {quadrants(64, 48), quadrants(48, 64), quadrants(32, 32)};
    const quint64 huge = quint64(1) << 46;
    const struct
    {
        const char* file;
        bool tiled;
        std::map<int, quint64> declared;
        const char* refusal; // empty: a save over the file keeps every page
        int unreadable = -1; // a page listed whose directory cannot be read
    } cases[] = {
        {"second page strip of 2^46 bytes.tif", false, {{1, huge}}, "page 2: strip 0 declares 70368744177664 bytes"},
        {"second page tile of 2^46 bytes.tif", true, {{1, huge}}, "page 2: tile 0 declares 70368744177664 bytes"},
        {"third page strip of 2^64-1 bytes.tif", false, {{2, ~quint64(0)}}, "page 3: strip 0 declares"},
        {"third page unreadable.tif", false, {}, "page 3 of 3 cannot be read", 2},
        // libtiff reads no strip or tile of 0 bytes, so a save could not copy it.
        {"third page tile of 0 bytes.tif", true, {{2, 0}}, "page 3: tile 0 declares no data"},
        {"every page inside.tif", false, {}, ""},
        {"every page inside, tiled.tif", true, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = bigTiff(pages, c.tiled, c.declared, c.unreadable);
        ASSERT_TRUE(writeBytes(path(c.file), bytes));
        const ReadResult r = read(path(c.file), TSMat::prophotoRGB, false, true);
        const cv::Mat plain = ImageIOManager::loadFile(path(c.file).toStdString());
        ASSERT_EQ(r.image.size(), cv::Size(64, 48));
        EXPECT_EQ(plain.size(), cv::Size(64, 48));
        EXPECT_EQ(cv::norm(plain, pages[0], cv::NORM_INF), 0.0);

        int space = -1;
        vltest::MessageLog log;
        const bool saved = ImageIOManager::exportImage(false, path(c.file), path(c.file), r.image, r.spec, space, 300,
                                                       0, 90, 1, 60, 0, 0, false, true, true);
        if (*c.refusal) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(int(lastImageWriteFailure()), int(ImageWriteFailure::PageNotKept));
            EXPECT_TRUE(log.contains(c.refusal)) << log.messages().join('\n').toStdString();
            EXPECT_EQ(readBytes(path(c.file)), bytes);
            space = 1;
            EXPECT_TRUE(ImageIOManager::exportImage(true, path("saved as.tif"), path(c.file), r.image, r.spec, space,
                                                    300, 0, 90, 1, 60, 0, 0, true, false, false));
        } else {
            EXPECT_TRUE(saved) << log.messages().join('\n').toStdString();
        }
    }
    // Among several strips of a page, one of 0 bytes. (Of a page of one
    // strip, libtiff estimates the count from the file, and a save copies
    // that.)
    ASSERT_TRUE(writeImage(path("a.tif"), pages[0]));
    ASSERT_TRUE(writeImage(path("b.tif"), pages[1]));
    ASSERT_EQ(QProcess::execute("tiffcp", {"-c", "zip", "-r", "16", path("a.tif"), path("b.tif"), path("ab.tif")}), 0);
    QByteArray strips = readBytes(path("ab.tif"));
    ASSERT_GT(tiffStripEntry(strips, 279, 1, 1), 0);
    ASSERT_TRUE(setTiffStripEntry(strips, 279, 1, 0, 1));
    ASSERT_TRUE(writeBytes(path("a strip of 0 bytes.tif"), strips));
    const ReadResult r = read(path("a strip of 0 bytes.tif"), TSMat::prophotoRGB, false, true);
    ASSERT_EQ(r.image.size(), cv::Size(64, 48));
    vltest::MessageLog log;
    int space = -1;
    EXPECT_FALSE(ImageIOManager::exportImage(false, path("a strip of 0 bytes.tif"), path("a strip of 0 bytes.tif"),
                                             r.image, r.spec, space, 300, 0, 90, 1, 60, 0, 0, false, true, true));
    EXPECT_TRUE(log.contains("page 2: strip 1 declares no data")) << log.messages().join('\n').toStdString();
}

// Damaged copies of real photographs: each is refused with the image library's
// own complaint, while the intact originals read exactly as the library gives them.
TEST_F(ImageReader, DamagedPhotographsAreRefusedWithTheLibrarysMessage)
{
    const QByteArray rocket = readBytes(vltest::photo("rocket.jpg"));
    const QByteArray hubble = readBytes(vltest::photo("hubble_deep_field.jpg"));
    const QByteArray png = readBytes(vltest::photo("chelsea.png"));
    const cv::Mat chelsea = vltest::loadPhoto("chelsea.png", 3);
    ASSERT_TRUE(writeImage(path("zip.tif"), chelsea, [](OIIO::ImageSpec& s) { s.attribute("compression", "zip"); }));
    ASSERT_TRUE(writeImage(path("raw.tif"), chelsea, [](OIIO::ImageSpec& s) { s.attribute("compression", "none"); }));
    const QByteArray zip = readBytes(path("zip.tif")), raw = readBytes(path("raw.tif"));
    // A progressive JPEG's decoder reads all its scans before the first row is asked for.
    ASSERT_TRUE(writeImage(path("progressive.jpg"), chelsea, [](OIIO::ImageSpec& s) { s.attribute("jpeg:progressive", 1); }));
    const QByteArray progressive = readBytes(path("progressive.jpg"));
    const int secondScan = progressive.indexOf("\xff\xda", progressive.indexOf("\xff\xda") + 2);
    ASSERT_GT(secondScan, 0);
    // Named apart, not bound as a pair: the lambdas below capture them.
    const std::pair<int, int> rocketScan = jpegScanData(rocket);
    const int scanBegin = rocketScan.first, scanEnd = rocketScan.second;
    const auto hubbleScan = jpegScanData(hubble);
    ASSERT_GT(scanEnd, scanBegin);
    ASSERT_GT(hubbleScan.second, hubbleScan.first);
    const int middleStrip = 4;
    ASSERT_GT(tiffStripEntry(zip, 273, middleStrip), 0);
    ASSERT_GT(tiffStripEntry(raw, 279, middleStrip), 0);
    QList<PngChunk> idats;
    for (const PngChunk& c : pngChunks(png))
        if (c.type == "IDAT")
            idats.append(c);
    ASSERT_GE(idats.size(), 4);
    const PngChunk idat = idats[idats.size() / 2];

    auto cutScan = [&](int percent) { return rocket.left(scanBegin + (scanEnd - scanBegin) * percent / 100); };
    auto edited = [](QByteArray bytes, const std::function<void(QByteArray&)>& edit) {
        edit(bytes);
        return bytes;
    };
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* libraryText; // what the image library says about it
    };
    const Case cases[] = {
        {"cut25.jpg", cutScan(25), "premature end of data segment"},
        {"cut50.jpg", cutScan(50), "premature end of data segment"},
        {"cut75.jpg", cutScan(75), "premature end of data segment"},
        {"progressive cut after its first scan.jpg", progressive.left(secondScan), "Premature end of JPEG file"},
        {"progressive cut in half.jpg", progressive.left(progressive.size() / 2), "Premature end of JPEG file"},
        // One flipped bit that the decoder notices (most flips in Huffman data
        // decode to other, valid codes, and no reader can tell).
        {"flipbit.jpg", edited(rocket, [&](QByteArray& b) { const int at = (scanBegin + scanEnd) / 2; b[at] = char(b[at] ^ 0x04); }),
         "Corrupt JPEG data"},
        {"flipmarker.jpg",
         edited(hubble,
                [&](QByteArray& b) {
                    const int at = (hubbleScan.first + hubbleScan.second) / 2;
                    b[at] = '\xff';
                    b[at + 1] = '\xc0';
                }),
         "Corrupt JPEG data"},
        {"offsetpastend.tif",
         edited(zip, [&](QByteArray& b) { setTiffStripEntry(b, 273, middleStrip, quint32(b.size() + 4096)); }),
         "Read error"},
        {"offsetshifted.tif",
         edited(zip,
                [&](QByteArray& b) {
                    setTiffStripEntry(b, 273, middleStrip, quint32(tiffStripEntry(b, 273, middleStrip) + 7));
                }),
         "ZIPDecode"},
        {"shortzip.tif",
         edited(zip,
                [&](QByteArray& b) {
                    setTiffStripEntry(b, 279, middleStrip, quint32(tiffStripEntry(b, 279, middleStrip) / 2));
                }),
         "ZIPDecode"},
        {"shortraw.tif",
         edited(raw,
                [&](QByteArray& b) {
                    setTiffStripEntry(b, 279, middleStrip, quint32(tiffStripEntry(b, 279, middleStrip) / 2));
                }),
         "Not enough data"},
        {"badcrc.png", edited(png, [&](QByteArray& b) { const int at = idat.offset + 8 + idat.length; b[at] = char(b[at] ^ 0x5a); }), "CRC error"},
        {"cutidat.png", png.left(idat.offset + 8 + idat.length / 2), "end of file"},
        {"noidat.png", png.left(idat.offset) + png.mid(pngChunks(png).last().offset), "Not enough image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        vltest::MessageLog log;
        for (bool read16 : {false, true})
            EXPECT_TRUE(read(path(c.file), TSMat::prophotoRGB, false, read16).image.empty());
        EXPECT_TRUE(ImageIOManager::loadFile(path(c.file).toStdString()).empty());
        const QStringList errors = log.messages().filter("ERROR!!!");
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_FALSE(errors.filter(c.libraryText, Qt::CaseInsensitive).isEmpty()) << errors.join('\n').toStdString();
    }

    // The originals: every sample as the library decodes it, 8 and 16 bits.
    const QString originals[] = {vltest::photo("rocket.jpg"), vltest::photo("hubble_deep_field.jpg"),
                                 vltest::photo("chelsea.png"), path("zip.tif"), path("raw.tif"),
                                 path("progressive.jpg")};
    for (const QString& f : originals) {
        SCOPED_TRACE(f.toStdString());
        for (bool read16 : {false, true}) {
            auto in = OIIO::ImageInput::open(f.toStdString());
            ASSERT_TRUE(in);
            cv::Mat plain(in->spec().height, in->spec().width, read16 ? CV_16UC3 : CV_8UC3);
            ASSERT_TRUE(in->read_image(0, 0, 0, 3, read16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8,
                                       plain.data));
            const cv::Mat ours = read(f, TSMat::None, false, read16).image;
            ASSERT_EQ(ours.type(), plain.type());
            EXPECT_EQ(cv::norm(ours, plain, cv::NORM_INF), 0);
        }
        EXPECT_FALSE(ImageIOManager::loadFile(f.toStdString()).empty());
    }
}

TEST_F(ImageReader, CorruptExifAndCorruptProfileDoNotStopTheRead)
{
    const cv::Mat pic = quadrants(64, 32);
    ASSERT_TRUE(writeImage(path("exif.jpg"), pic, [](OIIO::ImageSpec& s) { s.attribute("Orientation", 6); }));
    const QByteArray broken = corruptExif(readBytes(path("exif.jpg")));
    ASSERT_FALSE(broken.isEmpty());
    ASSERT_TRUE(writeBytes(path("badexif.jpg"), broken));
    ReadResult r = read(path("badexif.jpg"), TSMat::None);
    ASSERT_FALSE(r.image.empty()); // the pixels are fine; the damaged block is skipped
    EXPECT_LT(quadrantError(r.image, pic), 8);

    vltest::MessageLog log;
    ASSERT_TRUE(writeImage(path("badicc.jpg"), pic, withIcc(QByteArray(600, '\x5a'))));
    const cv::Mat decoded = read(path("badicc.jpg"), TSMat::None).image;
    r = read(path("badicc.jpg"), TSMat::prophotoRGB);
    EXPECT_TRUE(log.contains("ERROR!!!"));
    EXPECT_TRUE(r.spec.colorProfile().isEmpty());
    ColorProfile srgb; // taken as the sRGB the reader declares
    EXPECT_LE(cv::norm(r.image, direct(decoded, srgb.profile(), working()), cv::NORM_INF), 1);
}

TEST_F(ImageReader, RealPhotographsIntoTheWorkingSpace)
{
    ColorProfile srgb;
    // rocket.jpg carries an Adobe RGB (1998) profile while its reader says sRGB.
    const std::pair<const char*, int> photos[] = {
        {"chelsea.png", 1}, {"rocket.jpg", 2}, {"hubble_deep_field.jpg", 1}, {"coffee.png", 1}};
    for (const auto& [name, colourClass] : photos) {
        SCOPED_TRACE(name);
        const QString file = vltest::photo(name);
        const cv::Mat decoded = read(file, TSMat::None, false, true).image;
        ASSERT_FALSE(decoded.empty());
        const ReadResult r = read(file, TSMat::prophotoRGB, false, true);
        ASSERT_EQ(r.image.type(), CV_16UC3);
        EXPECT_TRUE(r.converted);
        EXPECT_EQ(QSize(r.image.cols, r.image.rows), ImageIOManager::getImageSize(file));
        // The photograph's own profile where it carries one, else the sRGB it declares.
        cmsHPROFILE from = srgb.profile();
        ColorProfile embedded;
        const OIIO::ImageSpec s = r.spec.imageSpec();
        if (const OIIO::ParamValue* p = s.find_attribute("ICCProfile")) {
            embedded.open(static_cast<const char*>(p->data()), int(p->type().size()));
            from = embedded.profile();
            EXPECT_FALSE(r.spec.colorProfile().isEmpty());
        }
        EXPECT_LE(cv::norm(r.image, direct(decoded, from, working()), cv::NORM_INF), 1);
        EXPECT_EQ(ImageIOManager::getImageColorspace(file), colourClass);
    }
}

// 8-bit files are read at their own depth and widened: the pixels must be exactly
// what OpenImageIO's own 16-bit read of the samples as stored (alpha
// unassociated) gives, for every channel layout.
TEST_F(ImageReader, EightBitFilesReadAt16BitsMatchTheReadersOwnWidening)
{
    cv::Mat photo = cv::imread(vltest::photo("coffee.png").toStdString(), cv::IMREAD_COLOR), grey, rgba;
    ASSERT_FALSE(photo.empty());
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(photo, rgba, cv::COLOR_BGR2BGRA);
    rgba.col(7).setTo(cv::Scalar(1, 2, 3, 40));
    ASSERT_TRUE(cv::imwrite(path("grey.png").toStdString(), grey));
    ASSERT_TRUE(cv::imwrite(path("rgba.png").toStdString(), rgba));
    for (const QString& file : {vltest::photo("rocket.jpg"), vltest::photo("chelsea.png"), path("grey.png"),
                                path("rgba.png")}) {
        SCOPED_TRACE(file.toStdString());
        OIIO::ImageSpec asStored;
        asStored.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(file.toStdString(), &asStored);
        ASSERT_TRUE(in);
        const int cn = in->spec().nchannels;
        cv::Mat wide(in->spec().height, in->spec().width, CV_MAKETYPE(CV_16U, cn));
        ASSERT_TRUE(in->read_image(0, 0, 0, cn, OIIO::TypeDesc::UINT16, wide.data));
        if (cn == 1)
            cv::cvtColor(wide, wide, cv::COLOR_GRAY2BGR);
        const cv::Mat got = read(file, TSMat::None, false, true).image;
        ASSERT_EQ(got.type(), wide.type());
        EXPECT_EQ(cv::norm(got, wide, cv::NORM_INF), 0.0);
    }
}

// TIFF files in the layouts libtiff's tiffcp writes (codecs and predictors,
// strip heights that do not divide the image, the other byte order, tiles,
// separate planes), read back as the pixels that went in, at their own depth
// and widened to 16 bits.
TEST_F(ImageReader, TiffLayoutsComeBackAsStored)
{
    cv::Mat rgb16(45, 67, CV_16UC3), grey16(45, 67, CV_16UC1);
    cv::randu(rgb16, 0, 65536);
    cv::randu(grey16, 0, 65536);
    cv::Mat rgb8, grey8;
    rgb16.convertTo(rgb8, CV_8U, 1.0 / 257);
    grey16.convertTo(grey8, CV_8U, 1.0 / 257);
    const struct Base {
        const char* name;
        cv::Mat pixels; // as stored, RGB order
    } bases[] = {{"rgb16", rgb16}, {"grey16", grey16}, {"rgb8", rgb8}, {"grey8", grey8}};
    const struct Layout {
        const char* name;
        QStringList tiffcp;
    } layouts[] = {
        {"lzw-predictor", {"-c", "lzw:2", "-r", "7"}},
        {"zip-one-strip", {"-c", "zip", "-r", "45"}},
        {"packbits", {"-c", "packbits", "-r", "4"}},
        {"big-endian", {"-B", "-c", "none", "-r", "6"}},
        {"rows-of-one", {"-c", "none", "-r", "1"}},
        {"tiled", {"-c", "lzw", "-t", "-w", "16", "-l", "16"}},
        {"separate-planes", {"-c", "none", "-p", "separate", "-r", "8"}},
    };
    for (const Base& b : bases) {
        const QString source = path(QString("%1.tif").arg(b.name));
        ASSERT_TRUE(writeImage(source, b.pixels, [](OIIO::ImageSpec& s) { s.attribute("compression", "none"); }));
        cv::Mat asRgb = b.pixels;
        if (asRgb.channels() == 1)
            cv::cvtColor(asRgb, asRgb, cv::COLOR_GRAY2RGB);
        cv::Mat wide = asRgb;
        if (wide.depth() == CV_8U)
            wide.convertTo(wide, CV_16U, 257);
        for (const Layout& l : layouts) {
            // tiffcp separates the planes of 8-bit samples only.
            if (l.tiffcp.contains("separate") && b.pixels.depth() != CV_8U)
                continue;
            const QString file = path(QString("%1-%2.tif").arg(b.name, l.name));
            SCOPED_TRACE(file.toStdString());
            ASSERT_EQ(QProcess::execute("tiffcp", QStringList(l.tiffcp) << source << file), 0);
            const bool sixteen = asRgb.depth() == CV_16U;
            const ReadResult own = read(file, TSMat::None, true, sixteen);
            ASSERT_EQ(own.image.type(), asRgb.type());
            EXPECT_EQ(cv::norm(own.image, asRgb, cv::NORM_INF), 0.0);
            if (sixteen)
                continue;
            const ReadResult widened = read(file, TSMat::None, true, true);
            ASSERT_EQ(widened.image.type(), wide.type());
            EXPECT_EQ(cv::norm(widened.image, wide, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(ImageReader, ConcurrentReadsAgree)
{
    ImageIOManager user;
    const QString a = vltest::photo("chelsea.png"), b = vltest::photo("rocket.jpg");
    const cv::Mat ea = read(a, TSMat::prophotoRGB, false, true).image;
    const cv::Mat eb = read(b, TSMat::sRGB).image;
    ASSERT_FALSE(ea.empty());
    ASSERT_FALSE(eb.empty());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const bool first = (t + i) % 2 == 0;
                const cv::Mat m = first ? read(a, TSMat::prophotoRGB, false, true).image : read(b, TSMat::sRGB).image;
                if (cv::norm(m, first ? ea : eb, cv::NORM_INF) != 0)
                    ++bad;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
