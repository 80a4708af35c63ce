// Split tone, grain and vignette on 16-bit photographs against CPU ports of their
// formulas, and the behaviour a user sees at the ends of their ranges.
#include "seldrin/glsimplegrain.h"
#include "seldrin/glsplittone.h"
#include "seldrin/glvignette.h"
#include "corvane/glimfilters/glstatistics.h"
#include "corvane/imageio/workspace.h"
#include "seldrintest/seldrintest.h"
#include "seldrintest/toneref.h"

using namespace seldrintest;

namespace {

class Finishing : public SeldrinGlTest
{
protected:
    // A 96x64 piece of a photo enlarged to 192x128 in 16 bits.
    cv::Mat photo() const { return photo16("astronaut.png", cv::Rect(200, 80, 96, 64)); }
};

// The formula runs in double and returns to float only at the end, so the port adds little
// rounding of its own; alpha passes through unchanged.
cv::Mat cpuDualTone(const cv::Mat& in, float hh, float hs, float sh, float ss, float lo, float hi)
{
    return perPixel(in, [&](cv::Vec4f c, int, int) {
        const cv::Vec3d rgb = vltest::toneref::dualTone(cv::Vec3d(c[0], c[1], c[2]), {hh, hs, sh, ss, lo, hi});
        return cv::Vec4f(float(rgb[0]), float(rgb[1]), float(rgb[2]), c[3]);
    });
}

// Blends each pixel toward the working colour by a weight that rises with its distance from the
// centre. The distance is taken in coordinates from 0 to 1 along each side, so the shape follows
// the picture's proportions.
cv::Mat cpuVignette(const cv::Mat& in, QPointF centre, float amount, float softness, float size, float roundness,
                    const QColor& working)
{
    // The exponent of the distance sets the shape: roundness 1 gives 2, an ellipse; 0.5 gives 3.5;
    // 0 gives 8, nearly a rectangle.
    const float p = 6.0f * (1 - roundness) * (1 - roundness) + 2.0f;
    const float r = 0.6f * (0.9f * size + 0.1f);
    // The transition band is centred on r. Size 0.5 gives r = 0.33, and softness 0.5 then a band
    // from 0.165 to 0.495; softness 0 shrinks it to nothing.
    const float amin = (1 - softness) * r;
    const float amax = 2 * r - amin;
    const float col[3] = {float(working.redF()), float(working.greenF()), float(working.blueF())};
    return perPixel(in, [&](cv::Vec4f c, int x, int y) {
        const float u = (x + 0.5f) / in.cols, v = (y + 0.5f) / in.rows;
        const float d = std::pow(std::pow(std::abs(u - float(centre.x())), p)
                                     + std::pow(std::abs(v - float(centre.y())), p), 1.0f / p);
        const float k = amount * smoothstepf(0, 1, smoothstepf(amin, amax, d));
        for (int i = 0; i < 3; ++i)
            c[i] = mixf(c[i], col[i], k);
        // A negative amount pushes the pixel away from the working colour, which can leave the
        // range 0 to 1 that the 16-bit result can hold.
        return clamp01(c);
    });
}

// Mean and spread of the colour channels.
std::pair<double, double> colourStats(const cv::Mat& rgba)
{
    cv::Mat rgb;
    // Alpha goes first, as its values would shift both figures. The other channels are then read
    // as one long list, so the spread also counts differences between channels.
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::Scalar mean, sd;
    cv::meanStdDev(rgb.reshape(1), mean, sd);
    return {mean[0], sd[0]};
}

}

TEST_F(Finishing, DualToneMatchesItsFormula)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    struct Case { float hh, hs, sh, ss, lo, hi; };
    // The second case has one strength full and the other 0; the third has equal thresholds, so no
    // transition lies between them.
    for (const Case& c : {Case{0.1f, 0.6f, 0.6f, 0.5f, 0.3f, 0.7f}, Case{0.95f, 1.0f, 0.3f, 0.0f, 0.2f, 0.4f},
                          Case{0.5f, 0.4f, 0.0f, 0.7f, 0.5f, 0.5f}}) {
        const TSFbo out = GLSplitTone::dualTone(img, c.hh, c.hs, c.sh, c.ss, c.lo, c.hi);
        EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16));
        EXPECT_LT(maxAbs(download(out), cpuDualTone(in, c.hh, c.hs, c.sh, c.ss, c.lo, c.hi)), 2e-3)
            << c.hh << " " << c.lo << " " << c.hi;
    }
    // Strengths 0: the picture itself.
    EXPECT_LT(maxAbs(download(GLSplitTone::dualTone(img, 0.3f, 0, 0.7f, 0, 0.2f, 0.8f)), in), 1e-4);
}

TEST_F(Finishing, VignetteMatchesItsFormula)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    const QColor colour = QColor::fromRgbF(0.1, 0.2, 0.6);
    // The filter is handed the sRGB colour and the port the converted one, so they agree only if
    // the filter converts it the same way.
    const QColor working = Workspace::sRGB2WorkingRGB(colour, true);
    struct Case { QPointF c; float amount, softness, size, roundness; };
    for (const Case& c : {Case{{0.5, 0.5}, 0.8f, 0.5f, 0.5f, 1.0f}, Case{{0.3, 0.6}, -0.6f, 0.2f, 0.3f, 0.0f},
                          Case{{0.5, 0.5}, 1.0f, 0.0f, 0.4f, 0.5f}}) {
        const TSFbo out = GLVignette::vignette(img, c.c, c.amount, c.softness, c.size, c.roundness, colour);
        const cv::Mat ref = cpuVignette(in, c.c, c.amount, c.softness, c.size, c.roundness, working);
        const cv::Mat got = download(out);
        EXPECT_TRUE(allFinite(got));
        // Softness 0 is a hard edge: a pixel on it may fall either way.
        const double tol = c.softness == 0.0f ? 1.1 : 2e-3;
        // Values between 0 and 1 cannot differ by 1.1, so for the hard edge the PSNR decides.
        EXPECT_LT(maxAbs(got, ref), tol) << c.amount;
        EXPECT_GT(psnr(got, ref), 40.0) << c.amount;
    }
    // Nearly no amount returns the image itself; the centre pixel is untouched.
    EXPECT_EQ(GLVignette::vignette(img, {0.5, 0.5}, 0.005f, 0.5f, 0.5f, 1, colour), img);
    // Nine pixels a side put the middle of pixel 4 exactly at 0.5, distance 0. With size 0.1 and
    // softness 0.3 the band ends at about 0.148, while the corner lies at about 0.63 and takes the
    // full colour.
    const cv::Mat flat(9, 9, CV_32FC4, cv::Scalar(0.4, 0.5, 0.6, 1));
    const cv::Mat out = download(GLVignette::vignette(upload(flat, GL_RGBA16), {0.5, 0.5}, 1, 0.3f, 0.1f, 1, colour));
    EXPECT_LT(cv::norm(out.at<cv::Vec4f>(4, 4) - flat.at<cv::Vec4f>(4, 4)), 1e-4);
    EXPECT_GT(cv::norm(out.at<cv::Vec4f>(0, 0) - flat.at<cv::Vec4f>(0, 0)), 0.1);
}

TEST_F(Finishing, GrainKeepsTheMeanAndGrowsWithStrength)
{
    // Mid-grey leaves the noise equal room on both sides, so clipping does not pull the mean.
    const TSFbo grey = upload(cv::Mat(128, 160, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1)), GL_RGBA16);
    const TSFbo pic = upload(photo(), GL_RGBA16);
    double lastSpread = 0;
    for (float strength : {0.1f, 0.3f, 0.8f}) {
        const cv::Mat g = download(GLSimpleGrain::simpleGrain(grey, 2.0f, strength, 0.0f, true));
        ASSERT_TRUE(allFinite(g));
        const auto [mean, sd] = colourStats(g);
        EXPECT_NEAR(mean, 0.5, 0.02) << strength;
        // The first strength only has to beat 0; each later one must give more than 1.5 times the
        // spread before it.
        EXPECT_GT(sd, lastSpread * 1.5) << strength;
        lastSpread = sd;
    }
    EXPECT_GT(lastSpread, 0.02);

    // On a photo: finite, in range, mean kept; colour grain differs per channel.
    const cv::Mat p0 = download(pic);
    for (bool lumOnly : {true, false}) {
        const cv::Mat g = download(GLSimpleGrain::simpleGrain(pic, 1.5f, 0.5f, 0.0f, lumOnly));
        ASSERT_TRUE(allFinite(g));
        EXPECT_NEAR(cv::mean(g)[1], cv::mean(p0)[1], 0.02);
        double lo, hi;
        cv::minMaxLoc(g.reshape(1), &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
    }
    // The input's channels are equal, so a difference between red and blue comes from the grain.
    const cv::Mat colour = download(GLSimpleGrain::simpleGrain(grey, 2.0f, 0.5f, 0.0f, false));
    EXPECT_GT(cv::norm(channelOf(colour, 0), channelOf(colour, 2), cv::NORM_INF), 0.01);

    // Another randomizer, another pattern.
    const cv::Mat a = download(GLSimpleGrain::simpleGrain(grey, 2.0f, 0.5f, 0.0f, true));
    const cv::Mat b = download(GLSimpleGrain::simpleGrain(grey, 2.0f, 0.5f, 0.37f, true));
    EXPECT_GT(maxAbs(a, b), 0.05);

    // Strength at the threshold returns the image itself; the scale is kept.
    EXPECT_EQ(GLSimpleGrain::simpleGrain(pic, 2.0f, 1e-4f, 0.0f, true), pic);
    TSFbo scaled = pic.clone();
    scaled.setScale(0.5f);
    EXPECT_FLOAT_EQ(GLSimpleGrain::simpleGrain(scaled, 2.0f, 0.3f, 0.0f, true).scale(), 0.5f);
}

// The strengths are far above the near-zero shortcuts, so emptiness alone has to lead to the empty
// result.
TEST_F(Finishing, EmptyInputGivesEmptyImage)
{
    const TSFbo empty;
    EXPECT_TRUE(GLSplitTone::dualTone(empty, 0.1f, 0.5f, 0.6f, 0.5f, 0.3f, 0.7f).isEmpty());
    EXPECT_TRUE(GLSimpleGrain::simpleGrain(empty, 2.0f, 0.5f, 0.0f, true).isEmpty());
    EXPECT_TRUE(GLVignette::vignette(empty, {0.5, 0.5}, 0.5f, 0.5f, 0.5f, 1, Qt::black).isEmpty());
}
