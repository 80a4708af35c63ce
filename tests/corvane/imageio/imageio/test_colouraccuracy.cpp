// Accuracy of the colour conversions on real photographs, against exact
// floating-point Little CMS conversions. The figures go to the test log.
#include "corvane/imageio/colorprofile.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"
#include "imageio/imagefixtures.h"
#include "imageio/imageiotestsupport.h"
#include "core/testpaths.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>

using namespace iotest;

namespace {

const char* const kPhotos[] = {"chelsea.png", "coffee.png", "astronaut.png", "motorcycle_left.png",
                               "hubble_deep_field.jpg"};

cv::Mat readAs(const QString& path, TSMat::ColorSpace out, bool read16)
{
    TImageSpec spec;
    QString name;
    bool converted = false;
    return ImageIOManager::loadFile(path, spec, name, converted, out, false, read16, false);
}

// Exact conversion: floats through Little CMS's unoptimised pipeline, with the
// values of `maxValue` full scale; `clipped` (optional) marks pixels that fall
// outside the target gamut.
cv::Mat exact(const cv::Mat& src, cmsHPROFILE from, cmsHPROFILE to, cv::Mat* clipped = nullptr)
{
    const double full = src.depth() == CV_16U ? 65535.0 : 255.0;
    cv::Mat f;
    src.convertTo(f, CV_32FC3, 1.0 / full);
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    EXPECT_NE(t, nullptr);
    for (int y = 0; y < f.rows; ++y)
        cmsDoTransform(t, f.ptr(y), f.ptr(y), cmsUInt32Number(f.cols));
    cmsDeleteTransform(t);
    if (clipped) {
        cv::Mat lo, hi;
        cv::inRange(f, cv::Scalar::all(-1e-4), cv::Scalar::all(1.0 + 1e-4), lo);
        cv::bitwise_not(lo, *clipped);
    }
    cv::Mat out;
    f.convertTo(out, src.depth(), full);
    return out;
}

QByteArray embeddedIcc(const TImageSpec& spec)
{
    const OIIO::ImageSpec s = spec.imageSpec();
    const OIIO::ParamValue* p = s.find_attribute("ICCProfile");
    return p ? QByteArray(static_cast<const char*>(p->data()), int(p->type().size())) : QByteArray();
}

} // namespace

TEST(ColourAccuracy, RealPhotosRoundTripThroughTheWorkingSpace)
{
    const ColorProfile srgb;
    for (const char* name : kPhotos) {
        SCOPED_TRACE(name);
        const QString file = vltest::photo(name);
        const cv::Mat original = readAs(file, TSMat::None, false);
        ASSERT_EQ(original.type(), CV_8UC3);
        // The photograph's own profile where it embeds one (an sRGB variant),
        // else the sRGB it declares: "direct" is from there straight to sRGB.
        TImageSpec spec;
        QString declared;
        bool converted = false;
        ImageIOManager::loadFile(file, spec, declared, converted, TSMat::None, false, false, false);
        const QByteArray icc = embeddedIcc(spec);
        const ColorProfile own(icc.constData(), icc.size());
        cv::Mat original16;
        original.convertTo(original16, CV_16U, 257);
        const cv::Mat direct16 = exact(original16, own.profile(), srgb.profile());
        const cv::Mat direct8 = exact(original, own.profile(), srgb.profile());

        // 8-bit photo into the 16-bit working image and back out to 8-bit sRGB.
        cv::Mat back = readAs(file, TSMat::prophotoRGB, true);
        ASSERT_EQ(back.type(), CV_16UC3);
        ImageIOManager::convertToSRGBImage(back);
        cv::Mat back8;
        back.convertTo(back8, CV_8U, 1.0 / 257);
        const double roundTrip8 = maxDiff(back8, direct8);

        // The 8-bit transforms themselves, each way, against the exact result
        // (an 8-bit working image cannot carry every sRGB level back: ProPhoto's
        // gamma 1.8 spends fewer codes on the shadows).
        const cv::Mat working8 = readAs(file, TSMat::prophotoRGB, false);
        const double into8 = maxDiff(working8, exact(original, own.profile(), working()));
        cv::Mat out8 = working8.clone();
        ImageIOManager::convertToSRGBImage(out8);
        const double outOf8 = maxDiff(out8, exact(working8, working(), srgb.profile()));

        // The 16-bit route through the working space against the direct conversion.
        const double route16 = maxDiff(back, direct16);

        std::printf("[colour] %-22s 8-bit round trip %.0f level(s); 8-bit into working %.0f, out %.0f; "
                    "16-bit route vs direct %.0f LSB16\n",
                    name, roundTrip8, into8, outOf8, route16);
        EXPECT_LE(roundTrip8, 1);
        EXPECT_LE(into8, 1);
        EXPECT_LE(outOf8, 1);
        EXPECT_LE(route16, 64);
    }
}

TEST(ColourAccuracy, SixteenBitRouteMatchesTheDirectConversionInsideTheGamut)
{
    // rocket.jpg carries an Adobe RGB (1998) profile: its export to 16-bit sRGB
    // through the working space against the direct Adobe-to-sRGB conversion,
    // over the colours that sRGB can hold.
    const ColorProfile srgb;
    const QString file = vltest::photo("rocket.jpg");
    const cv::Mat decoded = readAs(file, TSMat::None, true);
    ASSERT_EQ(decoded.type(), CV_16UC3);
    const QByteArray adobe = iccResource("Adobe98.icc");
    const ColorProfile embedded(adobe.constData(), adobe.size());
    cv::Mat clipped;
    const cv::Mat direct = exact(decoded, embedded.profile(), srgb.profile(), &clipped);
    cv::Mat inside;
    cv::bitwise_not(clipped, inside);
    ASSERT_GT(cv::countNonZero(inside), int(inside.total() / 2));

    cv::Mat routed = readAs(file, TSMat::prophotoRGB, true);
    ImageIOManager::convertToSRGBImage(routed);
    const double route16 = maxDiff(routed, direct, inside);
    // A saturated, synthetic picture: every hue at several levels, sRGB throughout.
    cv::Mat hues(64, 256, CV_8UC3);
    for (int y = 0; y < hues.rows; ++y)
        for (int x = 0; x < hues.cols; ++x)
            hues.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 180 / 256), uchar(255 - (y % 8) * 16), uchar(40 + y * 3));
    cv::cvtColor(hues, hues, cv::COLOR_HSV2RGB);
    cv::Mat hues16, viaWorking;
    hues.convertTo(hues16, CV_16U, 257);
    viaWorking = hues16.clone();
    ImageIOManager::convertToProPhotoImage(viaWorking);
    ImageIOManager::convertToSRGBImage(viaWorking);
    const double saturated16 = maxDiff(viaWorking, hues16);
    std::printf("[colour] rocket.jpg (Adobe RGB) 16-bit route vs direct %.0f LSB16 over %d in-gamut pixels; "
                "saturated hues %.0f LSB16\n",
                route16, cv::countNonZero(inside), saturated16);
    EXPECT_LE(route16, 64);
    EXPECT_LE(saturated16, 64);
}

TEST(ColourAccuracy, UnknownNamedEmbeddedProfileIsTheSourceForEveryOutputSpace)
{
    QTemporaryDir dir;
    // A calibrated display's profile, named with none of the words the look-up knows.
    const QByteArray icc = wideDisplayProfile("Studio Monitor 27 calibrated");
    const ColorProfile embedded(icc.constData(), icc.size());
    ASSERT_TRUE(embedded.profile());
    const ColorProfile srgb;
    const cv::Mat photo = readAs(vltest::photo("coffee.png"), TSMat::None, false);
    ASSERT_FALSE(photo.empty());
    const QString file = dir.filePath("display.png");
    ASSERT_TRUE(writeImage(file, photo, [&](OIIO::ImageSpec& s) {
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.constData());
    }));

    TImageSpec spec;
    QString name;
    bool converted = false;
    const cv::Mat asSRGB =
        ImageIOManager::loadFile(file, spec, name, converted, TSMat::sRGB, false, false, false);
    EXPECT_EQ(spec.colorProfile(), QString("Studio Monitor 27 calibrated"));
    const double toSRGB = maxDiff(asSRGB, exact(photo, embedded.profile(), srgb.profile()));
    const cv::Mat asWorking = readAs(file, TSMat::prophotoRGB, false);
    const double toWorking = maxDiff(asWorking, exact(photo, embedded.profile(), working()));
    // Both outputs of the one file describe the same colours.
    cv::Mat workingToSRGB;
    cv::Mat w16;
    readAs(file, TSMat::prophotoRGB, true).copyTo(w16);
    ImageIOManager::convertToSRGBImage(w16);
    w16.convertTo(workingToSRGB, CV_8U, 1.0 / 257);
    const double between = maxDiff(workingToSRGB, asSRGB);
    std::printf("[colour] unknown-named embedded profile: sRGB output vs independent %.0f level(s), working %.0f, "
                "between the two outputs %.0f\n",
                toSRGB, toWorking, between);
    EXPECT_LE(toSRGB, 1);
    EXPECT_LE(toWorking, 1);
    EXPECT_LE(between, 1);
}
