// The AI adjustment's refinement chain on a photograph, with the arguments it
// passes: the picture stays finite, in range, neither black nor clipped.
#include "seldrin/gladjust.h"
#include "seldrin/glbasicimageadjustment.h"
#include "corvane/glcolorspace.h"
#include "seldrin/glsharpen.h"
#include "seldrin/glsimplegrain.h"
#include "seldrin/glsplittone.h"
#include "seldrin/llfproc/llfproc.h"
#include "seldrintest/seldrintest.h"

using namespace seldrintest;

namespace {
// Runs one crop of a photograph through the refinement filters in series and checks only broad
// properties of the result. The luma is taken out, deblurred and given local contrast, then put
// back into the colour image, which passes on through tone, split tone and grain. Each step takes
// the image of the one before, so a bad value made early shows in the final download.
class RefinementChain : public SeldrinGlTest
{
};
}

TEST_F(RefinementChain, PhotoStaysInRange)
{
    const cv::Mat rgba = photo16("rocket.jpg", cv::Rect(100, 150, 120, 90));
    ASSERT_FALSE(rgba.empty());
    const TSFbo image = upload(rgba, GL_RGBA16);
    const float micro = 0.4f, scale = 1.0f;

    TSFbo luma(image.size(), GL_R16);
    GlColorSpace::RGB2Y(image, luma);
    // With scale 1 and micro 0.4 the sigma is 0.4 * 1.5 + 0.1 = 0.7.
    const TSFbo sharp = GLSharpen::deblur(luma, scale * micro * 1.5f + 0.1f, 0.04f, 1.0f, 2);

    LLFProc llf(1.0f);
    float mean = 0;
    const TSFbo curve = llf.remapLutfbo({QPointF(0, 0), QPointF(0.04, 0.05), QPointF(0.08, 0.06), QPointF(0.16, 0.04),
                                         QPointF(0.32, 0.02)}, mean, 0.005f);
    // 0.4 * 16 + 24 = 30.4, cut to 30 steps.
    const int steps = int(std::abs(micro) * 16 + 24);
    const TSFbo contrast = llf.procContrast(sharp, curve, 12, steps, 0, 0, 0);
    const TSFbo colour = GLAdjust::adjustRGBfromY(image, contrast, 1.0f, true);

    TSFbo toned(colour.size(), colour.internalFormat());
    GLBasicImageAdjustment::simulateLightRoom(colour, 0.2f, -0.1f, 0.3f, 0.2f, 0.3f, 0.4f, -0.3f, 0.1f, 0.1f, toned);
    const TSFbo split = GLSplitTone::dualTone(toned, 0.1f, 0.3f, 0.6f, 0.3f, 0.35f, 0.65f);
    const TSFbo out = GLSimpleGrain::simpleGrain(split, 1.5f, 0.1f, 0.2f, true);

    const cv::Mat got = download(out);
    ASSERT_EQ(got.size(), rgba.size());
    ASSERT_TRUE(allFinite(got));
    double lo, hi;
    // One channel per element, so the limits cover alpha as well as the colours.
    cv::minMaxLoc(got.reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    const cv::Scalar m = cv::mean(got);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(m[c], 0.1) << c;
        EXPECT_LT(m[c], 0.9) << c;
        const cv::Mat ch = channelOf(got, c);
        // Near-white and near-black pixels together must stay under a twentieth of the channel:
        // 540 of the 120 * 90 = 10800.
        EXPECT_LT(cv::countNonZero(ch >= 0.999f) + cv::countNonZero(ch <= 0.001f), int(ch.total() / 20)) << c;
    }
    // The chain changed the picture.
    EXPECT_LT(psnr(got, rgba), 35.0);
}
