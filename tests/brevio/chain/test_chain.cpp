// The adjustment chain as the worker runs it on the processing thread:
// stages skipped at their defaults, a miss then a hit per stage and a miss
// when a key part changes, full-size requests that store nothing, and the
// split-tone, suppression and opacity tables.
#include "corvane/cacheram.h"
#include "chaintestsupport.h"
#include "corvane/cvutils.h"
#include "seldrin/gladjust.h"
#include "seldrin/glbasicimageadjustment.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "seldrin/glsplittone.h"
#include "seldrin/llfproc/llfproc.h"
#include "core/messagelog.h"
#include "Brevio/parallelalphablend.h"
#include "core/testimages.h"
#include "corvane/tprocessingengine.h"
#include "corvane/tuid.h"
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <string>

namespace {

// The longer side, 400, also enters the suppression radius: at denoise 1 and scale 1 it gives 4 x
// 400 / 2000 = 0.8, rounded to 1, plus 4, so 5.
const cv::Size kSize(400, 300);

TSMat picture(int channels = 3)
{
    return TSMat(photoCrop16("rocket.jpg", kSize, channels));
}

// Another picture of the same size: what the image was before the AI step.
TSMat beforePicture(int channels = 3)
{
    return TSMat(photoCrop16("motorcycle_left.png", kSize, channels));
}

double diff(const TSMat& a, const cv::Mat& b)
{
    return vltest::maxAbsDiff(a.mat(), b);
}

// A failed ASSERT here leaves this helper but not the calling test, which goes on with the slider
// at its former value. The key in the message tells which name was refused.
void set(Brevio& e, const char* key, const QVariant& v)
{
    ASSERT_TRUE(e.setProperty(key, v)) << key;
}

}

TEST(ParallelAlphaBlend, FadesTruncatesAndResizesAMismatch)
{
    const cv::Mat a = vltest::randomMat(37, 53, CV_16UC3, 1), b = vltest::randomMat(37, 53, CV_16UC3, 2);
    // Rows whose length is no multiple of a vector, a photograph-sized pair
    // (its result in kept memory), and views into wider images (row gaps).
    const cv::Mat bigA = vltest::randomMat(1100, 701, CV_16UC3, 3), bigB = vltest::randomMat(1100, 701, CV_16UC3, 4);
    const std::pair<cv::Mat, cv::Mat> pairs[] = {
        {a, b}, {bigA, bigB}, {bigA(cv::Rect(3, 5, 517, 300)), bigB(cv::Rect(100, 7, 517, 300))}};
    for (const auto& [first, second] : pairs) {
        for (float alpha : {0.0f, 0.25f, 0.7f, 1.0f, 0.333f}) {
            SCOPED_TRACE(std::to_string(first.cols) + " columns, alpha " + std::to_string(alpha));
            cv::Mat expected(first.size(), CV_16UC3);
            for (int y = 0; y < first.rows; ++y)
                for (int i = 0; i < first.cols * 3; ++i) {
                    // The expected value is worked out in float and then cut, not rounded: 3 and 6
                    // at alpha 0.25 give 0.75 + 4.5 = 5.25, stored as 5. The limit of 65535 comes
                    // before the conversion, because converting a larger float to ushort is
                    // undefined.
                    const float v =
                        float(first.ptr<ushort>(y)[i]) * alpha + float(second.ptr<ushort>(y)[i]) * (1.0f - alpha);
                    expected.ptr<ushort>(y)[i] = ushort(std::min(v, 65535.0f));
                }
            EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(first, second, alpha), expected), 0.0);
        }
    }
    EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(a, b, 0.0f), b), 0.0) << "alpha 0: the second exactly";
    EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(a, b, 1.7f), a), 0.0) << "alpha above 1 counts as 1";
    EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(a, b, -2.0f), b), 0.0) << "below 0 counts as 0";
    const cv::Mat white(4, 4, CV_16UC3, cv::Scalar::all(65535));
    EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(white, white, 0.3f), white), 0.0) << "white stays white";
    vltest::MessageLog log;
    // A second image of 26 by 18 against a first of 53 by 37. At alpha 0 the first adds nothing,
    // so the result must be the second image stretched linearly to the first one's size.
    const cv::Mat half = b(cv::Rect(0, 0, 26, 18)).clone();
    cv::Mat resized;
    cv::resize(half, resized, a.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(vltest::maxAbsDiff(ParallelAlphaBlend::blend(a, half, 0.0f), resized), 0.0) << "never read past it";
    // Exactly one warning belongs to the size mismatch above. The count is taken before the blend
    // of differing depths, so nothing that call may log can disturb it.
    EXPECT_EQ(log.count(QtWarningMsg), 1);
    EXPECT_TRUE(ParallelAlphaBlend::blend(a, cv::Mat(37, 53, CV_8UC3), 0.5f).empty()) << "depths differ";
}

TEST(ChainNumbers, SplitToneThresholdsAndSuppressionSize)
{
    struct Tone
    {
        float midPoint, low, high;
    };
    for (const Tone t : {Tone{0, 0.25f, 0.75f}, Tone{1, 0, 0.25f}, Tone{-1, 0.75f, 1}, Tone{0.5f, 0.125f, 0.5f}}) {
        SCOPED_TRACE(t.midPoint);
        // From midpoint 0 to 1 the expected low end falls from 0.25 to 0 and the high end from
        // 0.75 to 0.25, with 0.5 halfway at 0.125 and 0.5. At -1 the range lies at the other end,
        // 0.75 to 1.
        const BrevioChain::SplitToneRange r = BrevioChain::splitToneRange(t.midPoint);
        EXPECT_FLOAT_EQ(r.low, t.low);
        EXPECT_FLOAT_EQ(r.high, t.high);
    }
    struct Denoise
    {
        float denoise, scale;
        int longSide, radius;
        float eps;
    };
    // 0.25 x 4 x 1000 / 2000 = 0.5 rounds up; 0.25 x 4 x 999 / 2000 down.
    for (const Denoise d : {Denoise{0.5f, 0.25f, 4000, 5, 0.0175f}, Denoise{0.5f, 1.0f, 999, 4, 0.0175f},
                            Denoise{1.0f, 1.0f, 6000, 16, 0.0475f}, Denoise{0.2f, 0.5f, 3000, 4, 0.0091f}}) {
        SCOPED_TRACE(d.denoise);
        // The rows fit a radius of 4 plus the rounded product of squared denoise, 4, scale and
        // long side over 2000, and an eps of 0.0075 plus 0.04 times squared denoise. For denoise 1
        // on 6000 pixels that is 4 + 12 = 16 and 0.0475; for 0.2 at half scale on 3000 it is 4 + 0
        // = 4 and 0.0091.
        const BrevioChain::Suppression s = BrevioChain::suppression(d.denoise, d.scale, d.longSide);
        EXPECT_EQ(s.radius, d.radius);
        EXPECT_FLOAT_EQ(s.eps, d.eps);
    }
}

TEST(ChainNumbers, KeysFoldInEveryPartTheirStageReads)
{
    using namespace BrevioChain;
    const uint k1 = contrastKey(77, 0.1f, 0.2f, 0.3f, 0.4f, 12);
    // 0.1 and 0.104 both become 10 hundredths, so the two requests share one cache entry.
    EXPECT_EQ(k1, contrastKey(77, 0.104f, 0.2f, 0.3f, 0.4f, 12)) << "sliders count at 1/100";
    EXPECT_NE(k1, contrastKey(78, 0.1f, 0.2f, 0.3f, 0.4f, 12));
    EXPECT_NE(k1, contrastKey(77, 0.1f, 0.2f, 0.3f, 0.4f, 8)) << "the pyramid's levels";
    EXPECT_NE(k1, contrastKey(77, 0.1f, 0.2f, 0.3f, -0.4f, 12));
    const uint k2 = detailKey(k1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0);
    // The detail key starts from the contrast key, so a change in the earlier stage also retires
    // the detail stage's entry.
    EXPECT_NE(k2, detailKey(k1 + 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_NE(k2, detailKey(k1, 0.5f, 0, 0, 0, 0, 0, 0.2f, 0, 0));
    EXPECT_NE(k2, detailKey(k1, 0.5f, 0, 0, 0, 0, 0, 0, 0.3f, 0)) << "black";
    EXPECT_NE(k2, detailKey(k1, 0.5f, 0, 0, 0, 0, 0, 0, 0, -0.3f)) << "white";
    // -25.7 is cut toward zero to -25 and then wraps into uint, which keeps a lowered slider apart
    // from the same slider raised. A NaN has no defined integer conversion, so the key must settle
    // it as 0.
    EXPECT_EQ(keyValue(-0.257f), uint(-25));
    EXPECT_EQ(keyValue(std::nanf("")), 0u);
}

// Runs the chain with no slider touched, for three and four channels. The log messages show which
// stages ran, so the check depends on their exact wording.
TEST_F(ChainScene, DefaultSlidersSkipTheCostlyStagesAndKeepThePicture)
{
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        const TSMat input = picture(channels);
        auto effect = readyEffect(input);
        // Entries left by another test would hide whether a stage ran, so the cache is emptied
        // first.
        CacheRAM::clear();
        vltest::MessageLog log;
        const TSMat out = runChain(*effect, input, beforePicture(channels));
        EXPECT_FALSE(log.contains("[1] processing")) << "contrast skipped";
        EXPECT_FALSE(log.contains("[2] processing")) << "detail skipped";
        EXPECT_FALSE(log.contains("Set cacheRAM"));
        ASSERT_EQ(out.channels(), channels);
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(out.mat().depth(), CV_16U);
        EXPECT_EQ(out.scale(), 1.0f);
        const uint k1 = BrevioChain::contrastKey(input.uid(), 0, 0, 0, 0, 12);
        // A skipped stage still passes its key on: the result carries the detail key built on the
        // contrast key, although neither stage computed anything.
        EXPECT_EQ(out.uid(), BrevioChain::detailKey(k1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // Neutral basic tone, no split tone, grain of strength 0.
        EXPECT_LE(diff(out, input.mat()), 2.0);
        // The colour may move by up to 2 steps on its way through the float passes, but alpha must
        // come back unchanged.
        if (channels == 4) {
            cv::Mat a, b;
            cv::extractChannel(out.mat(), a, 3);
            cv::extractChannel(input.mat(), b, 3);
            EXPECT_EQ(vltest::maxAbsDiff(a, b), 0.0) << "alpha exact";
        }
    }
}

// Runs the chain three times per row: the first must compute the stage, the second must take it
// from the cache, and the third, after another part of the key has changed, must compute again.
TEST_F(ChainScene, EachStageMissesThenHitsAndMissesOnANewKeyPart)
{
    struct Case
    {
        const char* slider;
        float value;
        const char* stage;     // "[1]" or "[2]"
        const char* otherKey;  // a key part of the same stage
        QVariant otherValue;
        bool visible;          // strong enough to show in the picture
    };
    // contrast_micro at 0.005 is a special row: it counts as 0 hundredths, the same key part as
    // the slider at rest, yet the stage must still run. Its effect is too weak for the picture
    // check, hence visible is false.
    const Case cases[] = {
        {"contrast_medium", 0.5f, "[1]", "contrast_regions", 8, true},
        {"contrast_micro", 0.005f, "[1]", "contrast_high", 0.3f, false},
        {"detailSmall", 0.5f, "[2]", "black", 0.3f, true},
        {"deblur", 0.3f, "[2]", "white", -0.4f, true},
    };
    const TSMat input = picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slider);
        auto effect = readyEffect(input);
        CacheRAM::clear();
        set(*effect, c.slider, c.value);
        const QString processing = QString(c.stage) + " processing";
        const QString found = QString("...") + c.stage + " Found cached one...";
        TSMat first, second;
        {
            // Each run has a log of its own, so a count covers that run alone.
            vltest::MessageLog log;
            // The same input object goes into all three runs; its uid is part of the contrast key,
            // so a fresh copy of the picture with another uid would miss.
            first = runChain(*effect, input, input);
            EXPECT_EQ(log.count(processing), 1) << "miss";
            EXPECT_FALSE(log.contains(found));
        }
        ASSERT_FALSE(first.isEmpty());
        if (c.visible) {
            EXPECT_GT(diff(first, input.mat()), 100.0) << "the stage changes the picture";
        }
        {
            vltest::MessageLog log;
            second = runChain(*effect, input, input);
            EXPECT_FALSE(log.contains(processing)) << "hit";
            EXPECT_EQ(log.count(found), 1);
        }
        // The cached stage is followed by the same later stages, so the whole result must match,
        // not merely the stored image.
        EXPECT_EQ(diff(second, first.mat()), 0.0) << "a hit gives the same picture";
        EXPECT_EQ(second.uid(), first.uid());
        set(*effect, c.otherKey, c.otherValue);
        {
            vltest::MessageLog log;
            runChain(*effect, input, input);
            EXPECT_EQ(log.count(processing), 1) << "a new " << c.otherKey << " misses";
        }
    }
}

// A preview fills the cache first, so that the OUTPUT request has matching entries it could
// wrongly take. It must compute both stages anew, leave the cache empty and still give the
// preview's picture.
TEST_F(ChainScene, FullSizeRequestsStoreNothingAndMatchThePreview)
{
    const TSMat input = picture();
    auto effect = readyEffect(input);
    set(*effect, "contrast_low", 0.4f);
    set(*effect, "detailMedium", 0.5f);
    CacheRAM::clear();
    const TSMat preview = runChain(*effect, input, input);
    ASSERT_FALSE(preview.isEmpty());
    // An entry the chain did not make shows that the cache is emptied as a whole. It is stored
    // before the log opens, so that a message about storing it cannot be mistaken for one from the
    // chain.
    CacheRAM::set(QStringLiteral("_someone_elses_entry"), picture());
    vltest::MessageLog log;
    const TSMat full = runChain(*effect, input, input, QStringLiteral("OUTPUT"));
    EXPECT_EQ(log.count("[1] processing"), 1) << "recomputed, not taken from the preview's entry";
    EXPECT_EQ(log.count("[2] processing"), 1);
    EXPECT_FALSE(log.contains("Set cacheRAM"));
    EXPECT_TRUE(CacheRAM::getTSMat(QStringLiteral("_someone_elses_entry")).isEmpty()) << "the whole cache emptied";
    // The keys are rebuilt from the two sliders set above, with 0.4 in the low place and 0.5 in
    // the detailMedium place. The lookups below would find nothing under a wrong key as well; the
    // check of the result's uid rules that out for the detail key.
    const uint k1 = BrevioChain::contrastKey(input.uid(), 0, 0.4f, 0, 0, 12);
    const uint k2 = BrevioChain::detailKey(k1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(CacheRAM::getTSMat(BrevioChain::contrastCacheKey(k1)).isEmpty());
    EXPECT_TRUE(CacheRAM::getTSMat(BrevioChain::detailCacheKey(k2)).isEmpty());
    EXPECT_EQ(full.uid(), k2);
    EXPECT_EQ(diff(full, preview.mat()), 0.0);
}

// Takes the chain's result with the tone off as the base, applies dualTone to it directly, and
// compares that with the chain run with the sliders set.
TEST_F(ChainScene, SplitToneFollowsSaturationAndBalance)
{
    const TSMat input = picture();
    auto effect = readyEffect(input);
    const TSMat base = runChain(*effect, input, input);
    set(*effect, "hlSat", 0.03f);
    EXPECT_EQ(diff(runChain(*effect, input, input), base.mat()), 0.0) << "0.03 squared is below 0.001: off";
    struct Case
    {
        float hlSat, sdSat, midPoint;
    };
    // The smallest saturation here, 0.04, squares to 0.0016 and so lies just above the 0.001 limit
    // that 0.03 misses. One effect serves all rows, so each row sets all three sliders, zeros
    // included, to clear the row before.
    for (const Case c : {Case{0.04f, 0, 0}, Case{0.5f, 0, 1}, Case{0, 0.6f, -1}, Case{0.7f, 0.4f, 0.3f}}) {
        SCOPED_TRACE(testing::Message() << c.hlSat << " " << c.sdSat << " " << c.midPoint);
        set(*effect, "hlSat", c.hlSat);
        set(*effect, "sdSat", c.sdSat);
        set(*effect, "midPoint", c.midPoint);
        const TSMat out = runChain(*effect, input, input);
        const BrevioChain::SplitToneRange r = BrevioChain::splitToneRange(c.midPoint);
        cv::Mat expected;
        // The pass needs the processing thread's context, so it runs there; the result is read
        // back into a cv::Mat before the textures go out of scope. The saturations are squared
        // here because the chain squares the sliders.
        onThread([&] {
            expected = GLSplitTone::dualTone(TSFbo(base, GL_RGB16), 0.15f, c.hlSat * c.hlSat, 0.65f,
                                             c.sdSat * c.sdSat, r.low, r.high)
                           .dataToMat(CV_16UC3, true);
        });
        EXPECT_LE(diff(out, expected), 1.0);
        EXPECT_GT(diff(out, base.mat()), 10.0) << "toned";
    }
}

// The guided filter is rebuilt here from its own passes. The base run has the denoise slider at
// its default, which must be the same as 0.
TEST_F(ChainScene, SuppressionFiltersOnlyAboveOnePercent)
{
    const TSMat input = picture();
    auto effect = readyEffect(input);
    const TSMat base = runChain(*effect, input, input);
    set(*effect, "denoise", 0.0f);
    EXPECT_EQ(diff(runChain(*effect, input, input), base.mat()), 0.0) << "0 and the default 0.01 are both off";
    for (float denoise : {0.5f, 1.0f}) {
        SCOPED_TRACE(denoise);
        set(*effect, "denoise", denoise);
        const TSMat out = runChain(*effect, input, input);
        // The picture is wider than high, so its width is the long side. Denoise 0.5 gives radius
        // 4 and denoise 1 gives radius 5, so the two rows differ in radius as well as in eps.
        const BrevioChain::Suppression s = BrevioChain::suppression(denoise, 1.0f, kSize.width);
        cv::Mat expected;
        onThread([&] {
            GLGuidedFilterFast f;
            // The guide is the chain's input, while the image being filtered is the chain's result
            // without suppression. Each colour channel is filtered by itself against the whole
            // colour guide, and the three are joined again afterwards.
            f.rgbGuidedImageSetup(TSFbo(input, GL_RGB16), s.radius);
            const TSFbo w(base, GL_RGB16);
            TSFbo c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = f.rgbGuidedImageProc(w.copyChannel(i, GL_R16F), s.eps);
            expected = TSFbo(c[0], c[1], c[2], TSFbo(), GL_RGB16F).dataToMat(CV_16UC3, true);
        });
        // The GPU road runs these very passes; the CPU road's twin of the
        // filter agrees with them within a quarter of an 8-bit level here
        // (measured: 96 16-bit steps at most).
        EXPECT_LE(diff(out, expected), TProcessingEngine::cpuRoad() ? 160.0 : 1.0);
        EXPECT_GT(diff(out, base.mat()), 0.0) << "filtered";
        cv::Mat d;
        cv::absdiff(out.mat(), base.mat(), d);
        // reshape(1) lays the three channels out as one, so the first element of the mean covers
        // them all. The limit is about 1311 of 65535.
        EXPECT_LT(cv::mean(d.reshape(1))[0], 0.02 * 65535) << "close to the picture, edges kept by its guide";
    }
}

// The pictures have four channels, so colour and alpha can be followed apart: colour fades between
// the chain's full result and the before-image, while alpha must stay the input's at each opacity.
TEST_F(ChainScene, OpacityFadesTowardTheImageBeforeTheAIStep)
{
    const TSMat input = picture(4);
    const TSMat before = beforePicture(4);
    cv::Mat beforeColour, alpha, inputAlpha, colour;
    CvUtils::splitRgbAlpha(before.mat(), beforeColour, alpha);
    CvUtils::splitRgbAlpha(input.mat(), colour, inputAlpha);
    auto effect = readyEffect(input);
    set(*effect, "contrast_medium", 0.6f);
    const TSMat full = runChain(*effect, input, before);
    cv::Mat fullColour;
    // The scratch alpha of the before-image is overwritten here; the one compared later is
    // inputAlpha.
    CvUtils::splitRgbAlpha(full.mat(), fullColour, alpha);
    struct Case
    {
        float opacity;
        float effective;
    };
    // Opacity beyond the ends counts as the nearer end: 1.5 acts as 1 and -0.3 as 0. The effective
    // value is what goes into the expected blend.
    for (const Case c : {Case{1, 1}, Case{1.5f, 1}, Case{0.4f, 0.4f}, Case{0, 0}, Case{-0.3f, 0}}) {
        SCOPED_TRACE(c.opacity);
        set(*effect, "opacity", c.opacity);
        const TSMat out = runChain(*effect, input, before);
        ASSERT_EQ(out.channels(), 4);
        cv::Mat outColour, outAlpha;
        CvUtils::splitRgbAlpha(out.mat(), outColour, outAlpha);
        const cv::Mat expected = ParallelAlphaBlend::blend(fullColour, beforeColour, c.effective);
        EXPECT_EQ(vltest::maxAbsDiff(outColour, expected), 0.0);
        EXPECT_EQ(vltest::maxAbsDiff(outAlpha, inputAlpha), 0.0) << "the input's alpha, never the other's";
    }
    set(*effect, "opacity", 0.0f);
    EXPECT_EQ(vltest::maxAbsDiff(CvUtils::convertC4ToC3(runChain(*effect, input, before).mat()), beforeColour), 0.0)
        << "opacity 0 gives the colour before the AI step exactly";
    EXPECT_EQ(diff(runChain(*effect, input, TSMat()), full.mat()), 0.0) << "nothing to fade to: opacity ignored";

    // A before-image of another size is brought to the chain's size first.
    const TSMat small(before.mat()(cv::Rect(0, 0, 200, 150)).clone());
    // Opacity is still 0 from above, so the output colour is nothing but the before-image,
    // stretched from 200 by 150 to 400 by 300. This makes the resize itself visible to the exact
    // comparison below.
    vltest::MessageLog log;
    const TSMat out = runChain(*effect, input, small);
    EXPECT_EQ(log.count("resized for the opacity fade"), 1);
    cv::Mat smallColour, resized;
    CvUtils::splitRgbAlpha(small.mat(), smallColour, alpha);
    cv::resize(smallColour, resized, kSize, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(vltest::maxAbsDiff(CvUtils::convertC4ToC3(out.mat()), resized), 0.0);
}

// The effect itself holds a valid picture; what is refused is the image handed to the chain. A
// refusal is an empty result together with a message.
TEST_F(ChainScene, EmptyAndRawInputsAreRefused)
{
    const TSMat input = picture();
    auto effect = readyEffect(input);
    vltest::MessageLog log;
    EXPECT_TRUE(runChain(*effect, TSMat(), input).isEmpty());
    EXPECT_TRUE(log.contains("ERROR - Input image is empty"));
    // A picture of its own is marked raw, so the valid input, which the effect and the
    // before-image use, keeps its state.
    TSMat raw = picture();
    raw.setIsRaw(true);
    EXPECT_TRUE(runChain(*effect, raw, input).isEmpty());
    EXPECT_TRUE(log.contains("ERROR - RAW image format currently not supported"));
}

// ------------------------------------------------ the stages' arguments, computed apart

namespace {

// The stages see a slider as its hundredths, cut toward zero.
uint hundredths(float v)
{
    // The step through int matters: a negative float has no defined conversion to uint, whereas
    // -50 wraps to 4294967246.
    return uint(int(v * 100.0f));
}

// The powered slider of the contrast bands: the square, keeping the sign.
float signedSquare(float v)
{
    return v < 0 ? -v * v : v * v;
}

// The sliders at rest, as the key calculations below see them. These values must agree with the
// effect's own defaults, or a row that sets a single slider would expect the wrong key.
struct Sliders
{
    float micro = 0, low = 0, medium = 0, high = 0;
    int regions = 12;
    float detailSmall = 0, dboostSmall = 0, detailMedium = 0, dboostMedium = 0, detailLarge = 0, dboostLarge = 0,
          deblur = 0, black = 0, white = 0;
};

// Folds from the inside out: medium with high, then low, then micro, then the input's uid, and the
// region count last. The count goes in as a whole number, not in hundredths. The nesting is
// written out apart from the chain's own function, so a changed order there shows as another key.
uint expectedContrastKey(uint inputUid, const Sliders& s)
{
    uint bands = TUid::hash(hundredths(s.medium), hundredths(s.high));
    bands = TUid::hash(hundredths(s.micro), TUid::hash(hundredths(s.low), bands));
    return TUid::hash(TUid::hash(inputUid, bands), uint(s.regions));
}

// The contrast key goes in first, followed by the small and medium sliders, the large ones with
// deblur, and black with white. Deblur sits in the coarse group, innermost beside dboostLarge.
uint expectedDetailKey(uint contrastKey, const Sliders& s)
{
    const uint medium = TUid::hash(hundredths(s.detailMedium), hundredths(s.dboostMedium));
    const uint fine = TUid::hash(hundredths(s.detailSmall), TUid::hash(hundredths(s.dboostSmall), medium));
    const uint coarse =
        TUid::hash(hundredths(s.detailLarge), TUid::hash(hundredths(s.dboostLarge), hundredths(s.deblur)));
    const uint bw = TUid::hash(hundredths(s.black), hundredths(s.white));
    return TUid::hash(TUid::hash(TUid::hash(contrastKey, fine), coarse), bw);
}

// The basic stage's arguments in simulateLightRoom's order.
struct LightRoomArgs
{
    float a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// The last stages at their defaults (no split tone, grain of strength 0, full
// opacity) leave the basic stage's 16-bit result.
cv::Mat lightRoom(const TSFbo& in, const LightRoomArgs& x)
{
    TSFbo out(in.size(), in.internalFormat());
    GLBasicImageAdjustment::simulateLightRoom(in, x.a[0], x.a[1], x.a[2], x.a[3], x.a[4], x.a[5], x.a[6], x.a[7],
                                              x.a[8], out);
    return out.dataToMat(CV_16UC3);
}

// The checks below compare the chain with the GPU passes themselves, so the
// chain takes the GPU road while one runs (the CPU road's agreement with it is
// tested on its own).
class GpuRoadWhileAlive
{
public:
    GpuRoadWhileAlive() : m_saved(qgetenv(TProcessingEngine::environmentVariable()))
    {
        use("gpu");
    }
    // Restoring in the destructor covers a test that leaves early through a failed ASSERT, so
    // later tests run on the road they started with.
    ~GpuRoadWhileAlive() { use(m_saved); }

private:
    static void use(const QByteArray& road)
    {
        // qgetenv gives an empty array for a variable that is not set, so an empty saved value
        // means removing the variable again.
        if (road.isEmpty())
            qunsetenv(TProcessingEngine::environmentVariable());
        else
            qputenv(TProcessingEngine::environmentVariable(), road);
        vltest::MessageLog quiet;
        // The variable has to be changed before this call: configuring again, with the renderer
        // unchanged, is what puts the new road into force.
        TProcessingEngine::configure(TProcessingEngine::renderer());
    }
    QByteArray m_saved;
};

} // namespace

// Each slider of the basic stage reaches simulateLightRoom in its own place:
// (temperature, tint, saturation, exposure, contrast, shadow, highlight,
// black, white), temperature and tint squared with their sign. The row's
// value in the neighbouring place gives another picture, so a swap shows.
TEST_F(ChainScene, BasicStageGetsEachSliderInItsPlace)
{
    const GpuRoadWhileAlive gpu;
    struct Row
    {
        const char* slider;
        float value;
        int place;
        float argument;
        int swappedWith;
    };
    // The places count from 0 in simulateLightRoom's order, and argument is what should arrive
    // there: temperature -0.6 arrives as -0.36, while saturation 0.4 arrives as it is. Black and
    // white also belong to the detail stage, but alone they do not start it, so these rows show
    // the basic stage by itself.
    const Row rows[] = {
        {"temperature", 0.6f, 0, 0.36f, 1},  {"temperature", -0.6f, 0, -0.36f, 1}, {"tint", 0.5f, 1, 0.25f, 0},
        {"tint", -0.5f, 1, -0.25f, 0},       {"saturation", 0.4f, 2, 0.4f, 4},     {"brightness", 0.3f, 3, 0.3f, 4},
        {"contrast", 0.4f, 4, 0.4f, 3},      {"shadow", 0.5f, 5, 0.5f, 6},         {"highlight", 0.5f, 6, 0.5f, 5},
        {"black", 0.4f, 7, 0.4f, 8},         {"white", 0.4f, 8, 0.4f, 7},          {"white", -0.4f, 8, -0.4f, 7},
    };
    const TSMat input = picture();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.slider) + " " + std::to_string(r.value));
        auto effect = readyEffect(input);
        set(*effect, r.slider, r.value);
        const TSMat out = runChain(*effect, input, input);
        ASSERT_FALSE(out.isEmpty());
        cv::Mat expected, swapped, neutral;
        onThread([&] {
            const TSFbo in(input.mat(), GL_RGB16);
            LightRoomArgs x, s;
            // Both sets start from zeros and differ in the place of the one value, so any
            // difference between their pictures comes from the place alone.
            x.a[r.place] = r.argument;
            s.a[r.swappedWith] = r.argument;
            expected = lightRoom(in, x);
            swapped = lightRoom(in, s);
            neutral = lightRoom(in, LightRoomArgs());
        });
        EXPECT_EQ(diff(out, expected), 0.0);
        // 300 steps of 16 bits are a little more than one 8-bit level. Without this check a slider
        // with no effect would pass the exact comparison too.
        EXPECT_GT(vltest::maxAbsDiff(expected, neutral), 300.0) << "the slider shows";
        EXPECT_GT(vltest::maxAbsDiff(expected, swapped), 300.0) << "a swapped place would show";
    }
}

// The contrast stage's remap curve and step count, computed from the sliders:
// points at 0.04, 0.08, 0.16 and 0.32 whose heights are the squared band
// sliders times 0.16/0.04 (micro), 0.24/0.08 (low), 0.32/0.16 (medium, raising
// or lowering) and 0.32 (high); 24 steps plus 16 per unit of the squared micro
// slider. Micro stays where its squared value is at most 0.01 or negative,
// so no deblur precedes the curve.
TEST_F(ChainScene, ContrastStageRemapsWithPointsAndStepsFromTheSliders)
{
    const GpuRoadWhileAlive gpu;
    struct Row
    {
        const char* what;
        float micro, low, medium, high;
    };
    const Row rows[] = {
        {"micro lowered", -0.8f, 0, 0, 0},   {"low raised", 0, 0.5f, 0, 0},   {"low lowered", 0, -0.5f, 0, 0},
        {"medium raised", 0, 0, 0.5f, 0},    {"medium lowered", 0, 0, -0.5f, 0}, {"high raised", 0, 0, 0, 0.7f},
        {"high lowered", 0, 0, 0, -0.7f},    {"all four", -0.6f, 0.3f, -0.2f, 0.4f},
    };
    const TSMat input = picture();
    QList<cv::Mat> expectations;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto effect = readyEffect(input);
        CacheRAM::clear();
        set(*effect, "contrast_micro", r.micro);
        set(*effect, "contrast_low", r.low);
        set(*effect, "contrast_medium", r.medium);
        set(*effect, "contrast_high", r.high);
        const TSMat out = runChain(*effect, input, input);
        ASSERT_FALSE(out.isEmpty());

        // The sign survives the squaring and chooses the factor: medium at 0.5 gives 0.25 x 0.32 =
        // 0.08, medium at -0.5 gives -0.25 x 0.16 = -0.04.
        const float m = signedSquare(r.micro), l = signedSquare(r.low), d = signedSquare(r.medium),
                    h = signedSquare(r.high);
        const QVector<QPointF> points{{0, 0},
                                      {0.04f, m * (m < 0 ? 0.04f : 0.16f)},
                                      {0.08f, l * (l < 0 ? 0.08f : 0.24f)},
                                      {0.16f, d * (d < 0 ? 0.16f : 0.32f)},
                                      {0.32f, h * 0.32f}};
        // The extra steps are cut to a whole number: micro -0.8 squares to 0.64, and 0.64 x 16 =
        // 10.24 adds 10, making 34. Micro -0.6 adds 5 of 5.76, making 29.
        const int steps = 24 + int(std::fabs(m) * 16.0f);
        cv::Mat expected;
        // The curve works on luminance alone, and the colour is then brought to the new luminance.
        // The basic stage follows with zero arguments, because the chain runs it even when its
        // sliders are at rest.
        onThread([&] {
            const TSFbo colour(input.mat(), GL_RGB16);
            TSFbo luma(colour.size(), GL_R16);
            GlColorSpace::RGB2Y(colour, luma);
            LLFProc llf(1.0f);
            float mean = 0;
            const TSFbo curve = llf.remapLutfbo(points, mean, 0.005f);
            const TSFbo remapped = llf.procContrast(luma, curve, 12, steps, 0, 0, 0);
            expected = lightRoom(GLAdjust::adjustRGBfromY(colour, remapped, 1.0f, true), LightRoomArgs());
        });
        EXPECT_LE(diff(out, expected), 1.0);
        EXPECT_GT(diff(out, input.mat()), 300.0) << "the stage shows";
        // Kept in the order of the rows, so that an index in the comparison below also names its
        // row.
        expectations.append(expected);
    }
    // Raising low and raising medium by the same amount differ, as do the
    // others: a swap of two bands shows.
    for (int i = 0; i < expectations.size(); ++i)
        for (int j = i + 1; j < expectations.size(); ++j)
            EXPECT_GT(vltest::maxAbsDiff(expectations[i], expectations[j]), 100.0) << rows[i].what << " / " << rows[j].what;
}

// One row per slider the two cached stages read: the contrast stage's entry,
// the detail stage's entry and the chain's result carry the keys computed
// here from the sliders' hundredths.
TEST_F(ChainScene, EverySliderFoldsIntoItsStagesKey)
{
    struct Row
    {
        const char* slider;
        QVariant value;
        // The lambdas capture nothing and so convert to plain function pointers. Each sets the
        // same value in Sliders as the row sets on the effect; the two have to be changed
        // together.
        void (*apply)(Sliders&);
        // Whether the stage stores an entry when this slider alone is moved. contrast_regions,
        // black and white change a key without starting a cached stage, so both flags are false
        // for them.
        bool contrastRuns, detailRuns;
    };
    const Row rows[] = {
        {"contrast_micro", 0.05f, [](Sliders& s) { s.micro = 0.05f; }, true, false},
        {"contrast_low", 0.4f, [](Sliders& s) { s.low = 0.4f; }, true, false},
        {"contrast_medium", -0.3f, [](Sliders& s) { s.medium = -0.3f; }, true, false},
        {"contrast_high", 0.6f, [](Sliders& s) { s.high = 0.6f; }, true, false},
        {"contrast_regions", 8, [](Sliders& s) { s.regions = 8; }, false, false},
        {"detailSmall", 0.5f, [](Sliders& s) { s.detailSmall = 0.5f; }, false, true},
        {"dboostSmall", 0.4f, [](Sliders& s) { s.dboostSmall = 0.4f; }, false, true},
        {"detailMedium", 0.3f, [](Sliders& s) { s.detailMedium = 0.3f; }, false, true},
        {"dboostMedium", -0.5f, [](Sliders& s) { s.dboostMedium = -0.5f; }, false, true},
        {"detailLarge", 0.6f, [](Sliders& s) { s.detailLarge = 0.6f; }, false, true},
        {"dboostLarge", 0.2f, [](Sliders& s) { s.dboostLarge = 0.2f; }, false, true},
        {"deblur", 0.3f, [](Sliders& s) { s.deblur = 0.3f; }, false, true},
        {"black", 0.3f, [](Sliders& s) { s.black = 0.3f; }, false, false},
        {"white", -0.4f, [](Sliders& s) { s.white = -0.4f; }, false, false},
    };
    const TSMat input = picture();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider);
        auto effect = readyEffect(input);
        CacheRAM::clear();
        set(*effect, r.slider, r.value);
        const TSMat out = runChain(*effect, input, input);
        ASSERT_FALSE(out.isEmpty());
        Sliders s;
        r.apply(s);
        const uint k1 = expectedContrastKey(input.uid(), s);
        const uint k2 = expectedDetailKey(k1, s);
        EXPECT_EQ(out.uid(), k2) << "the chain's result";
        // The cache names are spelled out instead of taken from the chain's helpers, so a changed
        // name shows here. A stage that did not run must have left no entry, even though its key
        // is known.
        EXPECT_EQ(!CacheRAM::getTSMat(QStringLiteral("_Lumetra_Proc1_%1").arg(k1)).isEmpty(), r.contrastRuns);
        EXPECT_EQ(!CacheRAM::getTSMat(QStringLiteral("_Lumetra_Proc2_%1").arg(k2)).isEmpty(), r.detailRuns);
        // Every row's key differs from the one of all sliders at rest.
        EXPECT_NE(k2, expectedDetailKey(expectedContrastKey(input.uid(), Sliders()), Sliders()));
    }
}

// The detail and basic stages through the forms their callers are written
// against: the sliders as the effect holds them. The detail stage reads the
// black and white points from the effect, and the basic stage (a const
// member) squares temperature and tint itself; each gives the chain's own
// call from the request's settings to the bit.
TEST_F(ChainScene, DetailAndBasicStagesTakeTheSlidersAsTheEffectHoldsThem)
{
    const TSMat input = picture();
    auto effect = readyEffect(input);
    set(*effect, "black", 0.6f);
    set(*effect, "white", -0.5f);
    ChainProbe* probe = probeOf(*effect);
    // The probe is dereferenced on the processing thread below, so the test has to stop here if
    // there is none.
    ASSERT_NE(probe, nullptr);
    QVariantMap state = effect->getState();
    state.insert(QStringLiteral("procMode"), QStringLiteral("PREVIEW"));
    state.insert(QStringLiteral("previewZoom"), 1.0f);
    const float d[7] = {0.6f, 0.5f, -0.4f, 0.3f, 0.3f, -0.2f, 0.3f};
    // temperature, tint, saturation, brightness, contrast, shadow, highlight, black, white, denoise
    const float t[10] = {0.6f, -0.5f, 0.3f, 0.2f, 0.1f, 0.4f, -0.3f, 0.3f, -0.2f, 0.4f};
    cv::Mat detail, detailOfSettings, detailWithoutPoints, basic, basicOfSettings, basicUnsquared;
    onThread([&] {
        // The state must be in place before any stage runs: the form of precisionDetails without
        // black and white arguments reads 0.6 and -0.5 from it.
        probe->setStateData(state);
        probe->m_preprocedInput = input;
        const TSFbo guide(input.mat(), GL_RGB16);
        // A stage writes into the image it is given, so each run starts from a fresh copy of the
        // input; otherwise the second form would work on the first one's result.
        const auto run = [&](const std::function<void(TSFbo&)>& stage) {
            TSFbo w(input.mat(), GL_RGB16);
            w.setScale(1.0f);
            stage(w);
            return w.dataToMat(CV_16UC3, true);
        };
        const auto uniforms = [&](float black, float white) {
            return BrevioChain::detailUniforms(d[0], d[1], d[2], d[3], d[4], d[5], black, white);
        };
        detail = run([&](TSFbo& w) { probe->precisionDetails(w, d[0], d[1], d[2], d[3], d[4], d[5], d[6]); });
        detailOfSettings = run([&](TSFbo& w) { probe->precisionDetails(w, uniforms(0.6f, -0.5f), d[6]); });
        // The same detail sliders with both points at 0, to prove that the points matter; without
        // this, a form that ignored them could not be told apart.
        detailWithoutPoints = run([&](TSFbo& w) { probe->precisionDetails(w, uniforms(0.0f, 0.0f), d[6]); });

        // Calling through a const reference makes the compiler check that basicAdjustment stays a
        // const member.
        const ChainProbe& stages = *probe;
        const auto tone = [&](float temperature, float tint) {
            return BrevioChain::Tone{temperature, tint, t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]};
        };
        basic = run([&](TSFbo& w) {
            stages.basicAdjustment(w, guide, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
        });
        // The settings form expects temperature and tint already squared: 0.6 becomes 0.36, and
        // -0.5 becomes -0.25, with the minus written out because the square loses it. The run
        // after this one passes 0.6 and -0.5 unsquared and must give another picture.
        basicOfSettings = run([&](TSFbo& w) { stages.basicAdjustment(w, guide, tone(t[0] * t[0], -(t[1] * t[1]))); });
        basicUnsquared = run([&](TSFbo& w) { stages.basicAdjustment(w, guide, tone(t[0], t[1])); });
    });
    EXPECT_EQ(vltest::maxAbsDiff(detail, detailOfSettings), 0.0);
    EXPECT_GT(vltest::maxAbsDiff(detailOfSettings, detailWithoutPoints), 300.0) << "the points show";
    EXPECT_EQ(vltest::maxAbsDiff(basic, basicOfSettings), 0.0);
    EXPECT_GT(vltest::maxAbsDiff(basicOfSettings, basicUnsquared), 300.0) << "the squaring shows";
}
