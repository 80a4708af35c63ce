// Colour manager, resource profiles and the named-transform cache.
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/colorprofile.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/matrixshapertable.h"
#include "imageio/imageiotestsupport.h"
#include "corvane/imageio/workspace.h"
#include "core/messagelog.h"
#include "core/testprofiles.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <QImage>
#include <atomic>
#include <cstring>
#include <thread>

using iotest::iccResource;

namespace {

// One expected row of the resource profile test. The description must match exactly, the red
// colorant within 2e-3 per component. A positive gamma is compared with an estimate from the
// curve, while 0 switches the check to the size of the curve's table.
struct ProfileCase {
    const char* file;
    const char* description;
    double redX, redY, redZ; // red colorant, D50-adapted, as published
    double gamma;            // 0 for the tabulated sRGB curve
};

// Uniform 16-bit noise rather than a gradient. The generator is seeded afresh on every call, so
// the same size and channel count give the same pixels each time. A fourth channel is noise too,
// which makes a lost or altered alpha visible.
cv::Mat rampImage16(int rows, int cols, int channels)
{
    cv::Mat m(rows, cols, CV_16UC(channels));
    cv::RNG rng(7);
    // The upper bound of a uniform fill is exclusive, so 65536 is needed for 65535 to occur.
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    return m;
}

// The reference answer for the tests below: a one-off Little CMS transform, used once and deleted.
// One format describes both input and output, so it has to match the type of src, and the result
// has the same layout.
cv::Mat directTransform(const cv::Mat& src, cmsHPROFILE from, cmsHPROFILE to, uint format, int intent)
{
    // A clone rather than a blank image: without a copy-alpha flag Little CMS leaves the extra
    // channel of the output unwritten, so a four-channel result keeps the alpha of src.
    cv::Mat dst = src.clone();
    // The exact evaluation for 16 bits: Little CMS's optimised 16-bit tables
    // are themselves off by thousands of levels.
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, format, intent,
                                         T_BYTES(format) == 2 ? cmsFLAGS_NOOPTIMIZE : 0);
    // EXPECT, because the fatal ASSERT macros return without a value and cannot be used in a
    // function that returns a cv::Mat.
    EXPECT_NE(t, nullptr);
    // Row by row, since the rows of a cv::Mat may be separated by padding that a single call over
    // all pixels would read as colour.
    for (int y = 0; y < src.rows; ++y)
        cmsDoTransform(t, src.ptr(y), dst.ptr(y), cmsUInt32Number(src.cols));
    cmsDeleteTransform(t);
    return dst;
}

} // namespace

TEST(ResourceProfiles, CarryThePublishedColourSpaces)
{
    // The two fractional gammas are multiples of 1/256, the step in which ICC stores a single
    // gamma value: 460/256 = 1.796875 and 563/256 = 2.19921875. The XYZ row has a red colorant of
    // (1, 0, 0) and gamma 1, so its red channel is X itself.
    const ProfileCase cases[] = {
        {"ProPhoto.icc", "ProPhoto", 0.7977, 0.2880, 0.0, 1.796875},
        {"Adobe98.icc", "Adobe98", 0.6097, 0.3111, 0.0195, 2.19921875},
        {"AppleRGB.icc", "Apple RGB", 0.4755, 0.2552, 0.0184, 1.796875},
        {"WideGamut.icc", "WideGamut", 0.7165, 0.2587, 0.0, 2.19921875},
        {"sRGB_IEC61966-2-1_black_scaled.icc", "sRGB IEC61966-2-1 black scaled", 0.4361, 0.2225, 0.0139, 0},
        {"D50_XYZ.icc", "D50 XYZ profile", 1.0, 0.0, 0.0, 1.0},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = iccResource(c.file);
        ASSERT_FALSE(bytes.isEmpty());
        ColorProfile p(bytes.constData(), bytes.size());
        ASSERT_NE(p.profile(), nullptr);
        EXPECT_EQ(ColorProfile::description(p.profile()), QString(c.description));
        EXPECT_EQ(cmsGetDeviceClass(p.profile()), cmsSigDisplayClass);
        EXPECT_EQ(cmsGetColorSpace(p.profile()), cmsSigRgbData);
        EXPECT_EQ(cmsGetPCS(p.profile()), cmsSigXYZData);
        // The pointer from cmsReadTag belongs to the profile: it is not freed here and is valid
        // only while p is open.
        const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.profile(), cmsSigRedColorantTag));
        ASSERT_NE(red, nullptr);
        EXPECT_NEAR(red->X, c.redX, 2e-3);
        EXPECT_NEAR(red->Y, c.redY, 2e-3);
        EXPECT_NEAR(red->Z, c.redZ, 2e-3);
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(p.profile(), cmsSigRedTRCTag));
        ASSERT_NE(trc, nullptr);
        // cmsEstimateGamma returns -1 when the curve strays from a pure power law by more than the
        // given precision, so the first branch checks the shape of the curve as well as its
        // exponent. The sRGB curve has a linear part near black and is checked by its 1024 table
        // entries instead.
        if (c.gamma > 0)
            EXPECT_NEAR(cmsEstimateGamma(trc, 1e-3), c.gamma, 1e-3);
        else
            EXPECT_EQ(cmsGetToneCurveEstimatedTableEntries(trc), 1024u);
    }
}

// A default profile has an open handle but no ICC bytes, hence size 0. A profile opened from bytes
// reports their count, and its copy must report the same count through a different handle.
TEST(ColorProfile, DefaultIsBuiltInSRGBAndCopiesReopen)
{
    ColorProfile srgb;
    ASSERT_NE(srgb.profile(), nullptr);
    EXPECT_EQ(srgb.iccSize(), 0);
    const QByteArray adobe = iccResource("Adobe98.icc");
    ColorProfile a(adobe.constData(), adobe.size());
    ColorProfile copy = a;
    EXPECT_NE(copy.profile(), a.profile());
    EXPECT_EQ(copy.iccSize(), adobe.size());
    EXPECT_EQ(ColorProfile::description(copy.profile()), QString("Adobe98"));
    copy = srgb; // a copy of a profile without bytes is a fresh built-in sRGB
    EXPECT_EQ(copy.iccSize(), 0);
    EXPECT_TRUE(ColorProfile::description(copy.profile()).contains("sRGB"));

    // 300 bytes is longer than the 128-byte ICC header, so the data is refused for its content and
    // not just for being short.
    const QByteArray corrupt(300, 'x');
    ColorProfile bad;
    EXPECT_FALSE(bad.open(corrupt.constData(), corrupt.size()));
    // The object held the built-in sRGB profile before the call. A failed open must leave no
    // handle rather than the earlier one, so callers have to check profile() or the result of
    // open().
    EXPECT_EQ(bad.profile(), nullptr);
}

// Names are matched by the words in them, without regard to case. Order matters when a name holds
// two known words: "ProPhoto XYZ" gives the working profile, although "XYZ" alone gives the D50
// XYZ one. A name without a known word falls back to sRGB and logs a message.
TEST(ProfileByName, WordsSelectTheProfileInOrder)
{
    struct Case {
        const char* name;
        bool working;
        const char* description; // when not working; "sRGB" matches the built-in one
    };
    const Case cases[] = {
        {"prophoto", true, nullptr},       {"PROPHOTO RGB", true, nullptr}, {"working", true, nullptr},
        {"ProPhoto XYZ", true, nullptr},   {"sRGB", false, "sRGB"},         {"Adobe RGB (1998)", false, "Adobe98"},
        {"Apple RGB", false, "Apple RGB"}, {"WideGamut", false, "WideGamut"}, {"XYZ", false, "D50 XYZ profile"},
        {"Display P3", false, "sRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::MessageLog log;
        // Starts as true, so a call that left the flag alone would fail the working-space rows.
        bool owned = true;
        cmsHPROFILE h = ImageIOManager::createProfileH(c.name, owned);
        ASSERT_NE(h, nullptr);
        // For these names the handle is the very one the shared colour manager uses. It comes back
        // as not owned and must not be closed, which is why the loop continues before
        // cmsCloseProfile; closing it would break the tests that run afterwards.
        if (c.working) {
            EXPECT_FALSE(owned);
            EXPECT_EQ(h, Workspace::m_colorManagementSystem.getWorkingProfile().profile());
            continue;
        }
        EXPECT_TRUE(owned);
        EXPECT_TRUE(ColorProfile::description(h).contains(c.description));
        // Comparing the two conditions checks both directions: the message has to appear for
        // "Display P3" and must be absent for the other names.
        EXPECT_EQ(log.contains("unknow color profile"), QString(c.name) == "Display P3");
        cmsCloseProfile(h);
    }
}

// Handles are compared by address. "working" and "ProPhoto RGB" name the same space and must yield
// the same transform, while the two trailing flags belong to the key: (true, false), (false,
// false) and (true, true) give three different handles.
TEST(TransformCache, SamePairSameTransformAndKeysByFormat)
{
    ImageIOManager user; // keeps the cache alive for the test
    cmsHTRANSFORM a = ImageIOManager::cachedICCTransform("sRGB", "working", true, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ImageIOManager::cachedICCTransform("sRGB", "ProPhoto RGB", true, false), a);
    cmsHTRANSFORM b = ImageIOManager::cachedICCTransform("sRGB", "working", false, false);
    cmsHTRANSFORM c = ImageIOManager::cachedICCTransform("sRGB", "working", true, true);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(b, a);
    EXPECT_NE(c, a);
    EXPECT_NE(b, c);
    // Both names mean the working space: no transform, and the image stays.
    EXPECT_EQ(ImageIOManager::cachedICCTransform("ProPhoto", "working", true, false), nullptr);
    // The clone is a deep copy; assigning the cv::Mat would share its pixels and make the
    // comparison pass whatever happened. The false result below means that nothing was converted.
    cv::Mat img = rampImage16(4, 5, 3), before = img.clone();
    EXPECT_FALSE(ImageIOManager::convertToColorSpace(img, "ProPhoto RGB", "working"));
    EXPECT_EQ(iotest::maxDiff(img, before), 0);
}

// The table converts rows eight or sixteen pixels at a time where the processor allows;
// every pixel must come out as it does converted on its own, at any row
// length and alignment, with and without alpha, in place or into another row.
// Into a grey profile (its curve sampled, as a press's dot gain is) every
// colour channel carries the grey.
TEST(TransformCache, TableGivesEveryPixelTheSameCodesInARowAsAlone)
{
    cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    ColorProfile srgb;
    const QByteArray greyIcc = vltest::makeGreyProfile("Dot Gain 20%", vltest::dotGainLuminance(0.2));
    const ColorProfile grey(greyIcc.constData(), greyIcc.size());
    // The pairs cover the working space as source and as destination, and a grey destination,
    // which has one curve instead of three colorants.
    for (const auto& pair : {std::make_pair(working, srgb.profile()), std::make_pair(srgb.profile(), working),
                             std::make_pair(working, grey.profile())}) {
        const auto table = MatrixShaperTable::make(pair.first, pair.second);
        ASSERT_TRUE(table);
        for (int channels : {3, 4}) {
            const cv::Mat src = rampImage16(5, 203, channels);
            for (int y = 0; y < src.rows; ++y) {
                // The five rows give counts of 203 down to 199. 200 is exactly 25 blocks of eight,
                // while 203, 202, 201 and 199 leave 3, 2, 1 and 7 pixels over; in blocks of
                // sixteen, 200 leaves 8.
                const int count = src.cols - y; // lengths that do and do not fill the last block
                std::vector<uint16_t> row(src.ptr<uint16_t>(y), src.ptr<uint16_t>(y) + size_t(count) * channels);
                std::vector<uint16_t> alone = row;
                // Out of place: the source stays, alpha is carried over.
                const std::vector<uint16_t> source = row;
                // Zero-filled, so a pixel or an alpha value that the table fails to write differs
                // from the in-place result.
                std::vector<uint16_t> copied(row.size(), 0);
                table->apply(source.data(), copied.data(), count, channels);
                table->apply(row.data(), count, channels);
                // Each call gets a single pixel, so no block is ever filled. The start moves on by
                // 3 or 4 values of 16 bits, which also varies the alignment.
                for (int x = 0; x < count; ++x)
                    table->apply(alone.data() + size_t(x) * channels, 1, channels);
                EXPECT_EQ(row, alone) << channels << " channels, row " << y;
                EXPECT_EQ(copied, row) << channels << " channels, row " << y;
                // Only the first three values of a pixel are compared; with four channels the last
                // one is alpha and need not equal the grey.
                if (pair.second == grey.profile())
                    for (int x = 0; x < count; ++x)
                        ASSERT_TRUE(row[size_t(x * channels)] == row[size_t(x * channels + 1)]
                                    && row[size_t(x * channels)] == row[size_t(x * channels + 2)]);
            }
        }
    }
}

// Each way into the conversion code is compared with directTransform: by name, by embedded ICC
// bytes, and through the sRGB and ProPhoto shortcuts. 16-bit results may differ by one level,
// 8-bit results not at all.
TEST(TransformCache, ConversionsMatchDirectLittleCms)
{
    const QByteArray adobeBytes = iccResource("Adobe98.icc");
    ColorProfile adobe(adobeBytes.constData(), adobeBytes.size());
    cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    ColorProfile srgb;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        const uint fmt16 = channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16;
        cv::Mat src = rampImage16(33, 17, channels);

        // 16-bit pairs of matrix-shaper profiles go through a table that stays
        // within one LSB16 of Little CMS's exact answer.
        cv::Mat viaName = src.clone();
        EXPECT_TRUE(ImageIOManager::convertToColorSpace(viaName, "Adobe RGB (1998)", "ProPhoto"));
        EXPECT_LE(iotest::maxDiff(viaName, directTransform(src, adobe.profile(), working, fmt16, INTENT_PERCEPTUAL)), 1);

        cv::Mat viaIcc = src.clone();
        // The name says sRGB but the bytes are Adobe98, and the expected result starts from
        // Adobe98: a readable embedded profile takes precedence over the name.
        EXPECT_TRUE(ImageIOManager::convertToWorkingColorSpace(viaIcc, "sRGB", adobeBytes, false));
        EXPECT_LE(iotest::maxDiff(viaIcc, directTransform(src, adobe.profile(), working, fmt16, INTENT_PERCEPTUAL)), 1);

        cv::Mat toSrgb = src.clone();
        ImageIOManager::convertToSRGBImage(toSrgb);
        EXPECT_LE(iotest::maxDiff(toSrgb, directTransform(src, working, srgb.profile(), fmt16, INTENT_PERCEPTUAL)), 1);

        cv::Mat src8;
        // 65535 / 257 = 255, so this factor maps the full 16-bit range onto the full 8-bit range;
        // dividing by 256 would not be the inverse of widening by 257.
        src.convertTo(src8, CV_8U, 1.0 / 257);
        cv::Mat back8 = src8.clone();
        ImageIOManager::convertToProPhotoImage(back8);
        const uint fmt8 = channels == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
        EXPECT_EQ(iotest::maxDiff(back8, directTransform(src8, srgb.profile(), working, fmt8, INTENT_PERCEPTUAL)), 0);
        if (channels == 4) { // the alpha of an in-place conversion is left alone
            std::vector<cv::Mat> a, b;
            cv::split(back8, a);
            cv::split(src8, b);
            EXPECT_EQ(iotest::maxDiff(a[3], b[3]), 0);
        }
    }
    // Grey, two-channel and float images are not touched.
    for (int type : {CV_16UC1, CV_8UC2, CV_32FC3}) {
        cv::Mat m(3, 3, type, cv::Scalar::all(1));
        cv::Mat before = m.clone();
        EXPECT_FALSE(ImageIOManager::convertToWorkingColorSpace(m, "sRGB"));
        EXPECT_EQ(cv::norm(m, before, cv::NORM_INF), 0);
    }
}

TEST(TransformCache, CorruptEmbeddedProfileFallsBackToTheNamedSpace)
{
    vltest::MessageLog log;
    cv::Mat src = rampImage16(8, 8, 3);
    cv::Mat viaCorrupt = src.clone(), viaName = src.clone();
    // The result is true in spite of the unreadable bytes, because the image is still converted,
    // from the named sRGB space. The failure shows only in the log, which is checked at the end.
    EXPECT_TRUE(ImageIOManager::convertToWorkingColorSpace(viaCorrupt, "sRGB", QByteArray(500, '\x07'), false));
    ImageIOManager::convertToWorkingColorSpace(viaName, "sRGB");
    EXPECT_EQ(iotest::maxDiff(viaCorrupt, viaName), 0);
    EXPECT_TRUE(log.contains("ERROR!!!"));
}

// A single-threaded pass records the expected images first. Then 8 threads make 40 conversions
// each, 320 comparisons in all, and a result must not depend on which thread created the
// transform.
TEST(TransformCache, ConcurrentConversionsAgreeWithSingleThreaded)
{
    ImageIOManager user;
    const cv::Mat src = rampImage16(64, 64, 3);
    const char* names[] = {"sRGB", "Adobe RGB", "Apple RGB", "WideGamut", "XYZ"};
    std::vector<cv::Mat> expected;
    for (const char* n : names) {
        cv::Mat m = src.clone();
        ImageIOManager::convertToColorSpace(m, n, "working");
        expected.push_back(m);
    }
    // Fresh keys too, so threads race to create and insert the same transforms.
    std::atomic<int> mismatches{0};
    // The threads use src, names, expected and mismatches by reference, so they have to be joined
    // before any of these goes out of scope.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread may already be
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The thread number shifts the starting name, so threads 0 to 4 begin on different
                // source spaces while 5 to 7 begin on the same ones as 0 to 2. Both different and
                // identical keys are requested at the same time.
                const int k = (i + t) % 5;
                cv::Mat m = src.clone();
                ImageIOManager::convertToColorSpace(m, names[k], "working");
                if (cv::norm(m, expected[size_t(k)], cv::NORM_INF) != 0)
                    ++mismatches;
                cv::Mat m8;
                src.convertTo(m8, CV_8U, 1.0 / 257);
                // The suffix gives three spellings of the destination, and with five sources 15
                // name pairs. These 8-bit results are not compared; the calls are there to add
                // load on the cache.
                ImageIOManager::convertToColorSpace(m8, names[k], QString("ProPhoto-%1").arg(i % 3));
                // The two flags run through all four combinations: i = 0, 1, 2, 3 gives (0, 0),
                // (1, 0), (0, 1), (1, 1).
                ImageIOManager::cachedICCTransform(names[k], "working", i % 2, (i / 2) % 2);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ColorManager, ImageSpecFormConvertsAndFillsAlpha)
{
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    OIIO::ImageSpec spec;
    const QByteArray adobe = iccResource("Adobe98.icc");
    ColorManagementSystem::setImageColorProfile(spec, adobe.constData(), adobe.size());
    const char* data = nullptr;
    int size = 0;
    ASSERT_TRUE(ColorManagementSystem::getImageColorProfile(spec, data, size));
    EXPECT_EQ(size, adobe.size());

    // RGB16 into RGBA16: every alpha becomes opaque.
    cv::Mat rgb = rampImage16(5, 6, 3);
    // Prefilled with 7, so an alpha value that the conversion skipped would be found by the check
    // for 65535.
    cv::Mat rgba(rgb.size(), CV_16UC4, cv::Scalar::all(7));
    ASSERT_TRUE(cms.convert(rgb, rgba, spec, TYPE_RGB_16, TYPE_RGBA_16, ColorManagementSystem::FileToWorkspace, true));
    std::vector<cv::Mat> ch;
    cv::split(rgba, ch);
    EXPECT_EQ(cv::countNonZero(ch[3] != 65535), 0);

    // 8-bit alpha widens by 257 (255 -> 65535) and narrows back exactly.
    cv::Mat rgba8(1, 4, CV_8UC4);
    const uchar alphas[4] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x)
        rgba8.at<cv::Vec4b>(0, x) = cv::Vec4b(10, 200, 90, alphas[x]);
    cv::Mat wide(1, 4, CV_16UC4), narrow(1, 4, CV_8UC4);
    ASSERT_TRUE(cms.convert(rgba8, wide, spec, TYPE_RGBA_8, TYPE_RGBA_16, ColorManagementSystem::FileToWorkspace, true));
    // The same spec serves both directions: its Adobe98 profile is the source for FileToWorkspace
    // and the destination for WorkspaceToFile, so the colours should return to where they began.
    ASSERT_TRUE(cms.convert(wide, narrow, spec, TYPE_RGBA_16, TYPE_RGBA_8, ColorManagementSystem::WorkspaceToFile, true));
    for (int x = 0; x < 4; ++x) {
        // Multiplying by 257 repeats the byte in both halves of the word: 1 becomes 257, 128
        // becomes 32896 and 255 becomes 65535.
        EXPECT_EQ(wide.at<cv::Vec4w>(0, x)[3], alphas[x] * 257);
        EXPECT_EQ(narrow.at<cv::Vec4b>(0, x)[3], alphas[x]);
        for (int c = 0; c < 3; ++c) // and the colours come back (the 16-bit tables are not exact near black)
            EXPECT_NEAR(narrow.at<cv::Vec4b>(0, x)[c], rgba8.at<cv::Vec4b>(0, x)[c], 2);
    }
}

// Failures are reported by a false result and a log message, never by an exception in the cases
// tried here. The calls are nested in EXPECT_NO_THROW where both need checking.
TEST(ColorManager, ConvertFailuresReturnFalseWithoutThrowing)
{
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    vltest::MessageLog log;
    cv::Mat src = rampImage16(4, 4, 3), dst(4, 4, CV_16UC3, cv::Scalar::all(3));
    // The reference for the check further down that the refused conversions into dst wrote
    // nothing, not even part of the image.
    const cv::Mat untouched = dst.clone();
    OIIO::ImageSpec spec;
    // 5 is cast to a direction that the converter does not handle, so it has no source and
    // destination to choose.
    EXPECT_NO_THROW(EXPECT_FALSE(cms.convert(src, dst, spec, TYPE_RGB_16, TYPE_RGB_16,
                                             ColorManagementSystem::DIRECTION(5), false)));
    EXPECT_TRUE(log.contains("wrong direction"));

    const QByteArray corrupt(400, '\x11');
    ColorManagementSystem::setImageColorProfile(spec, corrupt.constData(), corrupt.size());
    EXPECT_NO_THROW(EXPECT_FALSE(cms.convert(src, dst, spec, TYPE_RGB_16, TYPE_RGB_16,
                                             ColorManagementSystem::FileToWorkspace, false)));
    EXPECT_TRUE(log.contains("empty transform"));
    // The same unreadable bytes through the overload that takes raw ICC data instead of a spec.
    EXPECT_FALSE(cms.convert(src, dst, TYPE_RGB_16, TYPE_RGB_16, corrupt.constData(), corrupt.size(),
                             ColorManagementSystem::BufferToWorkspace, false));
    // A destination of the wrong layout is refused rather than overrun.
    cv::Mat small(2, 2, CV_16UC3);
    // A null profile is valid for this overload, as BufferFormAndConvertRGBAgree shows, so these
    // two refusals come from the size and the depth of the destination.
    EXPECT_FALSE(cms.convert(src, small, TYPE_RGB_16, TYPE_RGB_16, nullptr, 0,
                             ColorManagementSystem::BufferToWorkspace, false));
    cv::Mat eightBit(4, 4, CV_8UC3);
    EXPECT_FALSE(cms.convert(src, eightBit, TYPE_RGB_16, TYPE_RGB_16, nullptr, 0,
                             ColorManagementSystem::BufferToWorkspace, false));
    EXPECT_EQ(iotest::maxDiff(dst, untouched), 0);
    EXPECT_TRUE(log.contains("ERROR!!!"));

    // An empty source has nothing to write.
    cv::Mat none;
    // spec still carries the unreadable profile that made the same call fail for a real image.
    // Success here shows that an empty source is accepted without needing a usable transform.
    EXPECT_TRUE(cms.convert(none, dst, spec, TYPE_RGB_16, TYPE_RGB_16, ColorManagementSystem::FileToWorkspace, false));
}

// The spec-free form, convertRGB and the cached ProPhoto shortcut must give identical pixels.
// Their agreement also shows that a null profile of size 0 stands for sRGB.
TEST(ColorManager, BufferFormAndConvertRGBAgree)
{
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    const cv::Mat src = rampImage16(9, 11, 3);
    cv::Mat a(src.size(), CV_16UC3), b(src.size(), CV_16UC3), c(src.size(), CV_16UC3);
    ASSERT_TRUE(cms.convert(src, a, TYPE_RGB_16, TYPE_RGB_16, nullptr, 0, ColorManagementSystem::BufferToWorkspace,
                            false));
    ASSERT_TRUE(cms.convertRGB(src, b, TYPE_RGB_16, TYPE_RGB_16, 1));
    cv::Mat viaCache = src.clone();
    ImageIOManager::convertToProPhotoImage(viaCache);
    EXPECT_EQ(iotest::maxDiff(a, b), 0);
    EXPECT_EQ(iotest::maxDiff(a, viaCache), 0);
    ASSERT_TRUE(cms.convert(a, c, TYPE_RGB_16, TYPE_RGB_16, nullptr, 0, ColorManagementSystem::WorkspaceToBuffer,
                            false));
    ColorProfile srgb;
    // In the opposite direction too, a null profile means sRGB; here the result has to equal the
    // reference exactly.
    EXPECT_EQ(iotest::maxDiff(c, directTransform(a, cms.getWorkingProfile().profile(), srgb.profile(), TYPE_RGB_16,
                                         INTENT_PERCEPTUAL)),
              0);
}

// The host's 16-bit range ends at 32768 instead of 65535. Values are halved on the way out and
// doubled on the way in, and this path uses the absolute colorimetric intent where the other
// conversions use perceptual.
TEST(ColorManager, HostBuffersRoundTripInTheHostRange)
{
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    // 13 pixels of three 16-bit channels take 78 bytes; the 10 extra bytes are row padding. The
    // total of 88 is even, so every row can be read as 16-bit values.
    const int w = 13, h = 7, rowBytes = 13 * 6 + 10;
    const cv::Mat working = rampImage16(h, w, 3);
    const QByteArray adobe = iccResource("Adobe98.icc");
    // The host form takes the profile as a plain void pointer, hence the cast.
    void* icc = const_cast<char*>(adobe.constData());
    ColorProfile adobeProfile(adobe.constData(), adobe.size());
    const cv::Mat expectedHost = directTransform(working, cms.getWorkingProfile().profile(), adobeProfile.profile(),
                                                 TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC);

    std::vector<uchar> buffer(size_t(rowBytes) * h, 0xAB);
    ASSERT_TRUE(cms.convert(working, buffer.data(), nullptr, w, h, 3, rowBytes, 2, icc, adobe.size()));
    cv::Mat doubled(h, w, CV_16UC3);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const ushort*>(buffer.data() + size_t(y) * rowBytes);
        for (int i = 0; i < w * 3; ++i) {
            ASSERT_EQ(row[i], expectedHost.ptr<ushort>(y)[i] >> 1); // halved into the host range
            // Halving loses the lowest bit: 40001 goes out as 20000 and comes back as 40000. The
            // return trip is therefore compared with a reference built from the doubled values and
            // not with the original image.
            doubled.ptr<ushort>(y)[i] = ushort(std::min(65535, row[i] * 2));
        }
        // Offset 78 is the first byte after the pixels of the row, where an overrun would show
        // first.
        EXPECT_EQ(buffer[size_t(y) * rowBytes + w * 6], 0xAB); // padding untouched
    }
    cv::Mat back;
    // back is empty on entry; the call gives it its size and type, which the next line checks.
    ASSERT_TRUE(cms.convert(buffer.data(), nullptr, w, h, 3, rowBytes, 2, icc, adobe.size(), back));
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(iotest::maxDiff(back, directTransform(doubled, adobeProfile.profile(), cms.getWorkingProfile().profile(),
                                            TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC)),
              0);

    // Planes: the same values, one plane per channel.
    const int stride = w + 3;
    // stride counts 16-bit samples, 13 plus 3 of padding, whereas rowBytes above counts bytes.
    // Passing a byte count here would step past the planes.
    std::vector<ushort> p0(size_t(stride) * h), p1(p0.size()), p2(p0.size());
    ASSERT_TRUE(cms.convert(working, p0.data(), p1.data(), p2.data(), nullptr, w, h, 3, stride, 2, icc, adobe.size()));
    const auto* row0 = reinterpret_cast<const ushort*>(buffer.data());
    EXPECT_EQ(p0[0], row0[0]);
    EXPECT_EQ(p1[0], row0[1]);
    // Plane 2 at pixel 1 corresponds to interleaved index 1 * 3 + 2 = 5.
    EXPECT_EQ(p2[1], row0[5]);
    cv::Mat fromPlanes;
    ASSERT_TRUE(cms.convert(p0.data(), p1.data(), p2.data(), nullptr, w, h, 3, stride, 2, icc, adobe.size(), fromPlanes));
    EXPECT_EQ(iotest::maxDiff(fromPlanes, back), 0);

    // The host's 32768 is full scale, not a wrap to black.
    std::vector<ushort> white(3, 32768);
    cv::Mat whiteOut;
    // Doubling 32768 gives 65536, which would be 0 in 16 bits unless it is limited to 65535. The
    // threshold of 65000 leaves some room for rounding in the transform.
    ASSERT_TRUE(cms.convert(white.data(), nullptr, 1, 1, 3, 6, 2, nullptr, 0, whiteOut));
    EXPECT_GT(whiteOut.at<cv::Vec3w>(0, 0)[0], 65000);

    // Alpha buffers are not handled: nothing is converted, and the call says so.
    std::vector<uchar> alpha(size_t(w) * h);
    EXPECT_FALSE(cms.convert(buffer.data(), alpha.data(), w, h, 3, rowBytes, 2, icc, adobe.size(), back));
    EXPECT_FALSE(cms.convert(working, buffer.data(), alpha.data(), w, h, 3, rowBytes, 2, icc, adobe.size()));
    // A buffer too small for the image is refused.
    EXPECT_FALSE(cms.convert(working, buffer.data(), nullptr, w, h, 3, w * 6 - 2, 2, icc, adobe.size()));
}

TEST(ColorManager, DisplayConversionsNeedADisplayProfile)
{
    // A manager of its own rather than the shared one, since the test has to start without a
    // display profile and then adds one.
    ColorManagementSystem cms;
    cms.setWorkingColorProfile(Workspace::m_workingICCData.constData(), Workspace::m_workingICCData.size());
    QImage img(8, 4, QImage::Format_ARGB32);
    img.fill(QColor(200, 30, 90, 128));
    // Without a display profile both conversions must leave their data alone. The image form has
    // no result to check, so the pixels are compared; the float form also returns false.
    const QImage before = img.copy();
    cms.convertToDeviceProfile(img, true);
    EXPECT_EQ(img, before);
    std::vector<float> f(30, 0.5f);
    EXPECT_FALSE(cms.convertWorking2DeviceProfile(f.data(), 10));
    EXPECT_EQ(f[0], 0.5f);

    // sRGB image on an sRGB display: unchanged up to rounding, alpha kept.
    ASSERT_TRUE(cms.setDeviceColorProfile(nullptr, 0));
    // false marks the image as sRGB and true, further down, as being in the working space. With an
    // sRGB display the first is nearly an identity, hence the tolerance of one level.
    cms.convertToDeviceProfile(img, false);
    for (int x = 0; x < img.width(); ++x) {
        const QRgb a = img.pixel(x, 1), b = before.pixel(x, 1);
        EXPECT_LE(std::abs(qRed(a) - qRed(b)), 1);
        EXPECT_LE(std::abs(qBlue(a) - qBlue(b)), 1);
        EXPECT_EQ(qAlpha(a), qAlpha(b));
    }
    // The working space shown on it is converted.
    QImage working = before.copy();
    cms.convertToDeviceProfile(working, true);
    EXPECT_NE(working, before);
}

// A long run of pixels must equal one direct Little CMS call over all of them, so a pixel skipped
// or converted twice anywhere in the 40000 would show.
TEST(ColorManager, FloatDisplayConversionCoversEveryRun)
{
    ColorManagementSystem cms;
    cms.setWorkingColorProfile(Workspace::m_workingICCData.constData(), Workspace::m_workingICCData.size());
    const QByteArray adobe = iccResource("Adobe98.icc");
    cms.setDeviceColorProfile(adobe.constData(), adobe.size());
    // The list grows to two entries, but the description and the expected values below still
    // follow Adobe98, the first one added.
    cms.setDeviceColorProfile(nullptr, 0); // only the first entry counts
    EXPECT_EQ(cms.deviceProfileCount(), 2);
    EXPECT_EQ(cms.deviceProfileDescription(), QString("Adobe98"));

    const int n = 40000;
    std::vector<float> data(size_t(n) * 3);
    // 7919 shares no factor with 1000, so any 1000 consecutive values hit each level from 0 to 1
    // once, in scattered order: i = 1 gives 919 / 999, about 0.92.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float((i * 7919) % 1000) / 999.0f;
    std::vector<float> expected = data;
    ColorProfile display(adobe.constData(), adobe.size());
    cmsHTRANSFORM t = cmsCreateTransform(cms.getWorkingProfile().profile(), TYPE_RGB_FLT, display.profile(),
                                         TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(t, expected.data(), expected.data(), n);
    cmsDeleteTransform(t);

    std::vector<float> runs = data, once = data;
    EXPECT_TRUE(cms.convertWorking2DeviceProfile(runs.data(), n));
    cms.convertWorking2DeviceProfile(static_cast<void*>(once.data()), ColorManagementSystem::RGB_FLOAT, n);
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(once, expected);
    std::vector<float> other = data;
    // This format value is not converted, and the call returns nothing, so the unchanged data is
    // the only sign of it.
    cms.convertWorking2DeviceProfile(static_cast<void*>(other.data()), ColorManagementSystem::FORMAT(1), n);
    EXPECT_EQ(other, data);

    // The 8-bit form works in place: the colours must change while the alpha of 77 stays.
    cv::Mat rgba8(3, 5, CV_8UC4, cv::Scalar(250, 10, 10, 77));
    cms.convertWorking2DeviceProfile(rgba8);
    EXPECT_NE(rgba8.at<cv::Vec4b>(0, 0), cv::Vec4b(250, 10, 10, 77));
    EXPECT_EQ(rgba8.at<cv::Vec4b>(2, 4)[3], 77);
}

// The copy opens its own working profile, shown by the different handle, and takes the display
// profile along, shown by its description.
TEST(ColorManager, CopyStartsWithoutTransformsAndOwnProfiles)
{
    ColorManagementSystem a;
    const QByteArray adobe = iccResource("Adobe98.icc");
    a.setWorkingColorProfile(adobe.constData(), adobe.size());
    a.setDeviceColorProfile(adobe.constData(), adobe.size());
    ColorManagementSystem b(a);
    EXPECT_NE(b.getWorkingProfile().profile(), a.getWorkingProfile().profile());
    EXPECT_EQ(ColorProfile::description(b.getWorkingProfile().profile()), QString("Adobe98"));
    EXPECT_EQ(b.deviceProfileDescription(), QString("Adobe98"));
}

// Index 7 has no space of its own and gives the same sRGB profile and name as index 1. Indices 3
// and 4 embed a profile but set no colour space name.
TEST(ColorManager, SetColorSpaceProfileForOutputSpaces)
{
    struct Case {
        int index;
        const char* description;
        const char* oiioName; // empty: no name
    };
    const Case cases[] = {{0, "ProPhoto", "ProPhoto"},
                          {1, "sRGB IEC61966-2-1 black scaled", "sRGB"},
                          {2, "Adobe98", "AdobeRGB"},
                          {3, "Apple RGB", ""},
                          {4, "WideGamut", ""},
                          {7, "sRGB IEC61966-2-1 black scaled", "sRGB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A new spec for each row, so a name set by an earlier row cannot hide that this one sets
        // none.
        OIIO::ImageSpec spec;
        ASSERT_TRUE(ImageIOManager::setColorSpaceProfile(c.index, spec));
        const char* data = nullptr;
        int size = 0;
        ASSERT_TRUE(ColorManagementSystem::getImageColorProfile(spec, data, size));
        ColorProfile p(data, size);
        EXPECT_EQ(ColorProfile::description(p.profile()), QString(c.description));
        // get_string_attribute returns an empty string for a missing attribute, which is what the
        // rows with an empty name rely on.
        EXPECT_EQ(spec.get_string_attribute("oiio:ColorSpace"), std::string(c.oiioName));
        // The attribute is an array of bytes whose length varies with the profile, so only the
        // base type is compared.
        EXPECT_EQ(spec.find_attribute("ICCProfile")->type().basetype, OIIO::TypeDesc::UINT8);
    }
}
