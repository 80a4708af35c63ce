// Grey photographs with an embedded grey profile: read into the working space
// (and sRGB) through the profile's tone curve, written back into that profile
// by a save over the file, and saved as colour in another space, each against
// Little CMS's own conversion of the same pixels. The colour differences
// (CIE 1976 delta E) go to the test log.
#include "exporttestutils.h"
#include "imageio/imagefixtures.h"
#include "core/testprofiles.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/workspace.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct Profile
{
    const char* name;
    const char* description;
    QByteArray icc;
};

const std::vector<Profile>& profiles()
{
    static const std::vector<Profile> all = {
        {"linear", "Grey linear", vltest::makeGreyProfile("Grey linear", 1.0)},
        {"gamma 1.8", "Grey Gamma 1.8", vltest::makeGreyProfile("Grey Gamma 1.8", 1.8)},
        {"dot gain", "Press grey 20", vltest::makeGreyProfile("Press grey 20", vltest::dotGainLuminance(0.2))},
    };
    return all;
}

using ProfileHandle = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

ProfileHandle open(const QByteArray& icc)
{
    return ProfileHandle(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())), &cmsCloseProfile);
}

cmsUInt32Number formatOf(int type)
{
    const bool sixteen = CV_MAT_DEPTH(type) == CV_16U;
    switch (CV_MAT_CN(type)) {
    case 1: return sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case 2: return sixteen ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case 3: return sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
    default: return sixteen ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
}

// Little CMS's exact conversion of the pixels into an image of `type` whose
// pixels are `format`.
cv::Mat transformed(const cv::Mat& src, cmsHPROFILE from, cmsHPROFILE to, int type, cmsUInt32Number format,
                    cmsUInt32Number intent)
{
    cv::Mat dst(src.size(), type);
    cmsHTRANSFORM t = cmsCreateTransform(from, formatOf(src.type()), to, format, intent, cmsFLAGS_NOOPTIMIZE);
    EXPECT_NE(t, nullptr);
    if (!t)
        return cv::Mat();
    for (int y = 0; y < src.rows; ++y)
        cmsDoTransform(t, src.ptr(y), dst.ptr(y), cmsUInt32Number(src.cols));
    cmsDeleteTransform(t);
    return dst;
}

// The same, as the program converts images (perceptual), into `channels`
// channels of the source's depth (an alpha is not carried).
cv::Mat lcms(const cv::Mat& src, cmsHPROFILE from, cmsHPROFILE to, int channels)
{
    const int type = CV_MAKETYPE(src.depth(), channels);
    return transformed(src, from, to, type, formatOf(type), INTENT_PERCEPTUAL);
}

// The colours as CIE L*a*b* (D50), three doubles a pixel.
cv::Mat lab(const cv::Mat& pixels, cmsHPROFILE profile)
{
    const ProfileHandle labProfile(cmsCreateLab4Profile(nullptr), &cmsCloseProfile);
    return transformed(pixels, profile, labProfile.get(), CV_64FC3, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC);
}

struct DeltaE
{
    double mean = 0, max = 0;
};

DeltaE deltaE(const cv::Mat& labA, const cv::Mat& labB)
{
    cv::Mat d;
    cv::subtract(labA, labB, d);
    d = d.mul(d);
    cv::Mat sum;
    cv::transform(d, sum, cv::Matx13d(1, 1, 1));
    cv::sqrt(sum, sum);
    DeltaE e;
    e.mean = cv::mean(sum)[0];
    cv::minMaxLoc(sum, nullptr, &e.max);
    return e;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() ? cv::norm(a, b, cv::NORM_INF) : 1e9;
}

cv::Mat channel(const cv::Mat& m, int c)
{
    cv::Mat one;
    cv::extractChannel(m, one, c);
    return one;
}

cv::Mat withoutAlpha(const cv::Mat& m)
{
    if (m.channels() == 2)
        return channel(m, 0);
    if (m.channels() == 4) {
        cv::Mat rgb;
        cv::cvtColor(m, rgb, cv::COLOR_RGBA2RGB);
        return rgb;
    }
    return m;
}

iotest::SpecEdit withIcc(const QByteArray& icc)
{
    return [icc](OIIO::ImageSpec& s) {
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
        s.attribute("oiio:UnassociatedAlpha", 1);
    };
}

struct Read
{
    cv::Mat image;
    TImageSpec spec;
};

Read read(const QString& path, TSMat::ColorSpace space, bool sixteen)
{
    Read r;
    QString name;
    bool converted = false;
    r.image = ImageIOManager::loadFile(path, r.spec, name, converted, space, false, sixteen, false);
    return r;
}

// A grey photograph with every level of its depth in its top rows, and for
// some files an alpha ramp.
cv::Mat greyPhoto(int depth, bool alpha)
{
    cv::Mat grey8;
    cv::cvtColor(vltest::readImage8(vltest::photo("chelsea.png")), grey8, cv::COLOR_RGB2GRAY);
    cv::resize(grey8, grey8, cv::Size(256, 160), 0, 0, cv::INTER_AREA);
    cv::Mat grey;
    grey8.convertTo(grey, depth, depth == CV_16U ? 257.0 : 1.0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            if (depth == CV_16U)
                grey.at<uint16_t>(y, x) = uint16_t(x * 257 + y * 32);
            else
                grey.at<uchar>(y, x) = uchar(x);
        }
    if (!alpha)
        return grey;
    cv::Mat a(grey.size(), depth);
    for (int x = 0; x < a.cols; ++x)
        a.col(x).setTo(cv::Scalar(depth == CV_16U ? 65535 - x * 128 : 255 - x / 2));
    cv::Mat ga;
    cv::merge(std::vector<cv::Mat>{grey, a}, ga);
    return ga;
}

struct FileCase
{
    const char* suffix;
    int depth;
    bool alpha;
};

const FileCase kFiles[] = {
    {"jpg", CV_8U, false},  {"png", CV_8U, false}, {"png", CV_16U, false},
    {"tif", CV_8U, false},  {"tif", CV_16U, false}, {"png", CV_8U, true},
};

QString fileName(const Profile& p, const FileCase& f)
{
    return QStringLiteral("%1 %2-bit%3.%4")
        .arg(QString::fromLatin1(p.name))
        .arg(f.depth == CV_16U ? 16 : 8)
        .arg(f.alpha ? QStringLiteral(" alpha") : QString())
        .arg(QString::fromLatin1(f.suffix));
}

class GreyProfiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { vltest::useWorkingProfile(); }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The grey photograph as a file carrying the profile, and its grey
    // samples as the reader decodes them (lossy for JPEG), at 16 bits.
    QString makeFile(const Profile& p, const FileCase& f, cv::Mat& decoded16)
    {
        const QString path = m_dir.filePath(fileName(p, f));
        EXPECT_TRUE(iotest::writeImage(path, greyPhoto(f.depth, f.alpha), withIcc(p.icc)));
        const Read stored = read(path, TSMat::None, true);
        EXPECT_EQ(stored.spec.colorProfile(), QString::fromLatin1(p.description));
        decoded16 = channel(stored.image, 0);
        return path;
    }

    // Each profile in each file case: the file, its profile opened and its
    // greys as decoded.
    void forEachFile(const std::function<void(const Profile&, cmsHPROFILE grey, const FileCase&, const QString& path,
                                              const cv::Mat& decoded16)>& check)
    {
        for (const Profile& p : profiles()) {
            const ProfileHandle grey = open(p.icc);
            for (const FileCase& f : kFiles) {
                SCOPED_TRACE(fileName(p, f).toStdString());
                cv::Mat decoded16;
                const QString path = makeFile(p, f, decoded16);
                check(p, grey.get(), f, path, decoded16);
            }
        }
    }

    static cmsHPROFILE working() { return Workspace::m_colorManagementSystem.getWorkingProfile().profile(); }

    QTemporaryDir m_dir;
};

} // namespace

// Each file's greys come into the working space (16 bits, as a photo is
// opened; 8 bits, as a texture is made) and into sRGB as the profile's tone
// curve says.
TEST_F(GreyProfiles, ReadThroughTheProfile)
{
    const ProfileHandle srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    forEachFile([&](const Profile&, cmsHPROFILE grey, const FileCase& f, const QString& path, const cv::Mat& decoded16) {
        cv::Mat decoded8;
        decoded16.convertTo(decoded8, CV_8U, 1.0 / 257.0);
        const Read opened = read(path, TSMat::prophotoRGB, true);
        ASSERT_EQ(opened.image.channels(), f.alpha ? 4 : 3);
        const cv::Mat got16 = withoutAlpha(opened.image);
        EXPECT_LE(maxDiff(got16, lcms(decoded16, grey, working(), 3)), 1);
        const cv::Mat got8 = withoutAlpha(read(path, TSMat::prophotoRGB, false).image);
        EXPECT_LE(maxDiff(got8, lcms(decoded8, grey, working(), 3)), 1);
        const cv::Mat asSRGB = withoutAlpha(read(path, TSMat::sRGB, false).image);
        EXPECT_LE(maxDiff(asSRGB, lcms(decoded8, grey, srgb.get(), 3)), 1);
        if (f.alpha)
            EXPECT_EQ(maxDiff(channel(opened.image, 3), channel(read(path, TSMat::None, true).image, 3)), 0);

        const DeltaE e = deltaE(lab(got16, working()), lab(decoded16, grey));
        std::printf("[grey] read  %-26s into working: delta E mean %.3f max %.3f\n", qPrintable(QFileInfo(path).fileName()),
                    e.mean, e.max);
        EXPECT_LT(e.mean, 0.05);
        EXPECT_LT(e.max, 0.5);
    });
}

// An embedded profile of the other kind says nothing about the pixels: the
// photo is taken in the space it declares, sRGB here.
TEST_F(GreyProfiles, AProfileOfTheOtherKindCountsAsNone)
{
    const ProfileHandle srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    const QByteArray adobe = vltest::iccResource("Adobe98.icc");
    struct Case
    {
        const char* file;
        cv::Mat pixels;
        QByteArray icc;
    };
    const cv::Mat colour = vltest::readImage8(vltest::photo("chelsea.png"))(cv::Rect(0, 0, 96, 64)).clone();
    const Case cases[] = {{"colour with a grey profile.tif", colour, profiles()[0].icc},
                          {"grey with an RGB profile.tif", greyPhoto(CV_8U, false), adobe}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = m_dir.filePath(c.file);
        ASSERT_TRUE(iotest::writeImage(path, c.pixels, withIcc(c.icc)));
        cv::Mat rgb = c.pixels;
        if (rgb.channels() == 1)
            cv::cvtColor(c.pixels, rgb, cv::COLOR_GRAY2RGB);
        EXPECT_LE(maxDiff(read(path, TSMat::prophotoRGB, false).image, lcms(rgb, srgb.get(), working(), 3)), 1);
    }
}

// A save over the file (Save, "Apply") writes the working image into the
// file's own grey profile, which stays: here a colour edit of the photo, whose
// greys are its luminance, as Little CMS takes it into the profile.
TEST_F(GreyProfiles, SaveOverTheFileWritesInItsGreyProfile)
{
    // The colour photograph in the working space.
    cv::Mat colour;
    vltest::readImage8(vltest::photo("chelsea.png")).convertTo(colour, CV_16U, 257.0);
    cv::resize(colour, colour, greyPhoto(CV_8U, false).size(), 0, 0, cv::INTER_AREA);
    ImageIOManager::convertToProPhotoImage(colour);
    forEachFile([&](const Profile& p, cmsHPROFILE grey, const FileCase& f, const QString& path, const cv::Mat&) {
        const Read opened = read(path, TSMat::prophotoRGB, true);
        ASSERT_EQ(opened.image.size(), colour.size());
        cv::Mat edited = colour; // with the file's alpha
        if (f.alpha)
            cv::merge(std::vector<cv::Mat>{channel(colour, 0), channel(colour, 1), channel(colour, 2),
                                           channel(opened.image, 3)},
                      edited);

        int space = -1;
        const int sixteenBit = opened.spec.imageSpec().format.size() >= 2 ? 1 : 0;
        ASSERT_TRUE(ImageIOManager::exportImage(false, path, path, edited, opened.spec, space, 300, sixteenBit, 90, 1,
                                                60, 0, 0, false, true, true));

        EXPECT_EQ(vltest::exiftool(path).value("ICC_Profile:ProfileDescription").toString(),
                  QString::fromLatin1(p.description));
        const cv::Mat written = vltest::readStoredSamples(path);
        ASSERT_EQ(written.channels(), f.alpha ? 2 : 1);
        ASSERT_EQ(written.depth(), f.depth);
        // 8 bits are dithered from 16, each level spanning 256 codes: a level
        // either way.
        cv::Mat expected;
        lcms(colour, working(), grey, 1).convertTo(expected, f.depth, f.depth == CV_16U ? 1.0 : 1.0 / 256.0);
        const cv::Mat greys = withoutAlpha(written);
        const DeltaE e = deltaE(lab(greys, grey), lab(expected, grey));
        std::printf("[grey] write %-26s over the file: delta E mean %.3f max %.3f\n",
                    qPrintable(QFileInfo(path).fileName()), e.mean, e.max);
        if (f.suffix == std::string("jpg"))
            EXPECT_GT(cv::PSNR(greys, expected, 255.0), 40.0);
        else if (f.depth == CV_8U)
            EXPECT_LE(maxDiff(greys, expected), 1);
        else // where a sampled curve is steep, the same light spans a few codes
            EXPECT_LT(e.max, 0.05);
        if (f.alpha)
            EXPECT_EQ(maxDiff(channel(written, 1), channel(greyPhoto(f.depth, true), 1)), 0);
    });
}

// Save As in another space converts the greys as the profile says, and the
// AI adjustment's network gets the same sRGB tones: its input is the working
// image reduced to 512 x 512 and converted to sRGB.
TEST_F(GreyProfiles, SaveAsAndTheNetworksInputAreTheProfilesTones)
{
    const ProfileHandle srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    const ProfileHandle adobe = open(vltest::iccResource("Adobe98.icc"));
    const FileCase source = {"tif", CV_16U, false};
    for (const Profile& p : profiles()) {
        const ProfileHandle grey = open(p.icc);
        cv::Mat decoded16;
        const QString path = makeFile(p, source, decoded16);
        const Read opened = read(path, TSMat::prophotoRGB, true);
        ASSERT_FALSE(opened.image.empty());
        struct Output
        {
            const char* file;
            int space;
            cmsHPROFILE profile;
        };
        for (const Output& o : {Output{"as sRGB.png", 1, srgb.get()}, Output{"as Adobe RGB.tif", 2, adobe.get()}}) {
            SCOPED_TRACE(std::string(p.name) + " " + o.file);
            const QString out = m_dir.filePath(QString::fromLatin1(p.name) + " " + o.file);
            int space = o.space;
            ASSERT_TRUE(ImageIOManager::exportImage(true, out, path, opened.image, opened.spec, space, 300, 1, 90, 1,
                                                    60, 0, 0, true, false, false));
            const cv::Mat written = vltest::readStoredSamples(out);
            ASSERT_EQ(written.type(), CV_16UC3);
            EXPECT_LE(maxDiff(written, lcms(decoded16, grey.get(), o.profile, 3)), 64);
            const DeltaE e = deltaE(lab(written, o.profile), lab(decoded16, grey.get()));
            std::printf("[grey] write %-26s saved %-16s delta E mean %.3f max %.3f\n",
                        qPrintable(fileName(p, source)), o.file, e.mean, e.max);
            EXPECT_LT(e.mean, 0.1);
            EXPECT_LT(e.max, 0.5);
        }

        cv::Mat networkInput;
        cv::resize(opened.image, networkInput, cv::Size(512, 512), 0, 0, cv::INTER_LINEAR);
        ImageIOManager::convertToSRGBImage(networkInput);
        cv::Mat greyInput;
        cv::resize(decoded16, greyInput, cv::Size(512, 512), 0, 0, cv::INTER_LINEAR);
        const DeltaE e = deltaE(lab(networkInput, srgb.get()), lab(greyInput, grey.get()));
        std::printf("[grey] the network's input from %-26s delta E mean %.3f max %.3f\n",
                    qPrintable(fileName(p, source)), e.mean, e.max);
        // The reduction mixes neighbours on either side of the tone curve, so
        // a few pixels at sharp edges differ.
        EXPECT_LT(e.mean, 0.5);
    }
}
