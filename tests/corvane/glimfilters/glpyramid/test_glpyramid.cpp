// GPU pyramids against CPU references on real photographs (float targets).
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilter.h"
#include "corvane/glimfilters/glpyrgaussian.h"
#include "corvane/glimfilters/glpyrlaplacian.h"
#include <QOpenGLFramebufferObject>
#include <cmath>

using namespace vltest;

namespace {

// Checks the pyramid steps and the fast lowpass against CPU versions or against properties they
// must keep, such as returning the input after a round trip. Images go up as textures, pass
// through reduce, expand or reconstruct steps that write into targets the test has allocated, and
// come back as float matrices. The CPU side takes its sampling positions from the same uvXY0Scale
// mapping that the size and coordinate test checks first, so an error there would spread to the
// formula tests. Coarse images are made before the bands and up-steps that read them.
class GLPyramid : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

TSFbo newImage(const QSize& s, uint format)
{
    return TSFbo(s, format, QOpenGLFramebufferObject::NoAttachment);
}

cv::Point2f mapped(const QVector4D& k, const QSize& b, int x, int y)
{
    // The result is in texture units from 0 to 1. Multiplying by the source width and subtracting
    // 0.5 turns it into a pixel index: 0.30025 on a width of 2000 is pixel 600.
    return uvMapped(k, cv::Size(b.width(), b.height()), x, y);
}

float luma(const cv::Vec4f& c)
{
    // The weights add up to 1, so a grey pixel's luminance equals its value.
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

}

// A plain TEST without the GL fixture, since these static functions only calculate with sizes.
TEST(GLPyramidBaseStatics, SizesLevelsAndCoordinates)
{
    // Odd sizes round up, so no row or column is lost: 5 becomes 3 and 3 becomes 2.
    EXPECT_EQ(GLPyramidBase::decSize(QSize(5, 3), 2), QSize(3, 2));
    EXPECT_EQ(GLPyramidBase::decSize(QSize(4000, 3000), 2), QSize(2000, 1500));
    struct L { QSize s; int minSize; int levels; };
    // The longer side sets the count, and the full-size image is level one. 100 x 3 with minimum 1
    // runs 100, 50, 25, 13, 7, 4, 2, 1, which is 8 levels, although the short side reaches 1 much
    // earlier. 8 x 8 with minimum 8 stops at once, and a minimum of 0 yields a single level here.
    for (const L& l : {L{QSize(4000, 3000), 8, 10}, L{QSize(8, 8), 8, 1}, L{QSize(9, 9), 8, 2},
                       L{QSize(100, 3), 1, 8}, L{QSize(5, 5), 0, 1}}) {
        EXPECT_EQ(GLPyramidBase::numLevels(l.s, l.minSize), l.levels) << l.s.width() << "x" << l.s.height();
    }
    EXPECT_EQ(GLPyramidBase::uvXY0Scale(QSize(37, 23), 1.0f, QSize(37, 23)), QVector4D(0, 0, 1, 1));

    // Exact halving of a large image: output pixel i reads input pixel 2i (to well
    // under a pixel), and an up-step puts output 2j on coarse pixel j.
    const QVector4D down = GLPyramidBase::uvXY0Scale(QSize(2000, 1000), 0.5f, QSize(1000, 500));
    const cv::Point2f p = mapped(down, QSize(1000, 500), 300, 100);
    EXPECT_NEAR(p.x * 2000 - 0.5f, 600.0f, 0.01f);
    EXPECT_NEAR(p.y * 1000 - 0.5f, 200.0f, 0.01f);
    const QVector4D up = GLPyramidBase::uvXY0Scale(QSize(1000, 500), 2.0f, QSize(2000, 1000));
    EXPECT_NEAR(mapped(up, QSize(2000, 1000), 600, 0).x * 1000 - 0.5f, 300.0f, 0.01f);

    // A drawn image one pixel wide (or high) reads the centre of its source, with
    // finite coordinates.
    for (const QVector4D& k : {GLPyramidBase::uvXY0Scale(QSize(2, 50), 0.5f, QSize(1, 25)),
                               GLPyramidBase::uvXY0Scale(QSize(1, 25), 2.0f, QSize(1, 50)),
                               GLPyramidBase::uvXY0Scale(QSize(1, 1), 2.0f, QSize(1, 1)),
                               GLPyramidBase::uvXY0Scale(QSize(50, 2), 0.5f, QSize(25, 1))}) {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(k[i]));
    }
    const QVector4D narrow = GLPyramidBase::uvXY0Scale(QSize(2, 50), 0.5f, QSize(1, 25));
    // On a source two pixels wide, 0.5 is the border between them, so a linear sample there weighs
    // both equally.
    EXPECT_FLOAT_EQ(mapped(narrow, QSize(1, 25), 0, 0).x, 0.5f);
}

// Collapsing an unedited Laplacian pyramid gives the input back, including odd sizes
// and images so narrow that their levels are one pixel wide.
TEST_F(GLPyramid, LaplacianCreateThenReconstructReturnsTheInput)
{
    const cv::Mat photo = photoFloat("chelsea.png", 4);
    struct Case { cv::Rect crop; uint format; int minSize; };
    // Halving rounds up, so a level is not always half of the one before: 451 becomes 226, and
    // doubling that gives 452. The up-step has to undo the same mapping that the down-step used,
    // or the odd sizes would drift.
    const Case cases[] = {
        {cv::Rect(0, 0, 451, 300), GL_RGBA32F, 8},
        {cv::Rect(100, 50, 37, 23), GL_RGBA32F, 1},
        {cv::Rect(200, 0, 3, 100), GL_RGBA32F, 1},
        {cv::Rect(200, 0, 1, 64), GL_RGBA32F, 1},
        {cv::Rect(0, 150, 64, 1), GL_RGBA32F, 1},
        {cv::Rect(10, 10, 2, 2), GL_RGBA32F, 1},
        {cv::Rect(10, 10, 1, 1), GL_RGBA32F, 1},
        {cv::Rect(10, 10, 5, 5), GL_RGBA32F, 8}, // one level only
        {cv::Rect(120, 80, 129, 77), GL_RGBA16, 4},
        {cv::Rect(120, 80, 129, 77), GL_R32F, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crop.width << "x" << c.crop.height << " format " << c.format);
        // A crop shares its rows with the whole photo; the clone gives it continuous memory of its
        // own.
        cv::Mat in = photo(c.crop).clone();
        // A single-channel format is fed one channel, and the download below must ask for the
        // matching matrix type.
        if (c.format == GL_R32F)
            in = channel(in, 1);
        const TSFbo src = upload(in, c.format);
        const QSize size(in.cols, in.rows);
        GLPyrLaplacian pyr(size, int(c.format), c.minSize);
        ASSERT_EQ(pyr.numLevels(), GLPyramidBase::numLevels(size, c.minSize));
        // The pyramid is built for one size and format. The levels must be filled by create before
        // reconstruct collapses them, and nothing is edited in between.
        pyr.create(src);
        TSFbo out = newImage(size, c.format);
        pyr.reconstruct(out);
        const int type = (c.format == GL_R32F) ? CV_32FC1 : CV_32FC4;
        EXPECT_LT(cv::norm(download(out, type), in, cv::NORM_INF), 1e-3);
    }
}

// Every level of a Gaussian pyramid is the down-step of the previous one: nine
// bilinear taps around the mapped point, checked with a CPU sampler.
TEST_F(GLPyramid, GaussianLevelsFollowTheDownStep)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(200, 100, 161, 97));
    GLPyrGaussian pyr(QSize(in.cols, in.rows), GL_RGBA32F, 8);
    // The longer side runs 161, 81, 41, 21, 11, 6, and 6 is the first value not above 8.
    ASSERT_EQ(pyr.numLevels(), 6);
    pyr.create(upload(in, GL_RGBA32F));
    EXPECT_LT(cv::norm(download(pyr.level(0)), in, cv::NORM_INF), 1e-6);

    for (int l = 1; l < pyr.numLevels(); ++l) {
        // The reference starts from the downloaded previous level, not from a CPU pyramid, so
        // errors do not build up from level to level.
        const cv::Mat prev = download(pyr.level(l - 1));
        const cv::Mat got = download(pyr.level(l));
        const QSize a(prev.cols, prev.rows);
        const QSize b(got.cols, got.rows);
        ASSERT_EQ(b, GLPyramidBase::decSize(a, 2));
        const QVector4D k = GLPyramidBase::uvXY0Scale(a, 0.5f, b);
        // One texel of the finer level in texture units; the tap offsets below are counted in
        // these texels.
        const float dx = 1.0f / a.width(), dy = 1.0f / a.height();
        double worst = 0;
        for (int y = 0; y < got.rows; ++y)
            for (int x = 0; x < got.cols; ++x) {
                const cv::Point2f c = mapped(k, b, x, y);
                auto s = [&](float ox, float oy) { return sampleLinear<4>(prev, c.x + ox * dx, c.y + oy * dy); };
                // The offsets are fractional on purpose of the sampling: from a texel centre, a
                // tap at 1.18 mixes the first and second neighbours at about 0.82 to 0.18, so nine
                // taps cover a wider kernel. The weights add up to one, 0.1621 * (1 + 4 * 0.7419 +
                // 4 * 0.5504) = 1, which keeps flat areas unchanged.
                const float e = 1.182425523806356f, d = 1.047425873177567f;
                const cv::Vec4f ref = 0.162102821637127f
                    * (s(0, 0) + 0.741865942949246f * (s(e, 0) + s(-e, 0) + s(0, e) + s(0, -e))
                       + 0.550365077307974f * (s(d, d) + s(-d, -d) + s(d, -d) + s(-d, d)));
                worst = std::max(worst, cv::norm(ref - got.at<cv::Vec4f>(y, x), cv::NORM_INF));
            }
        // Bilinear weights are quantised by the rasteriser (8-bit fractions).
        EXPECT_LT(worst, 2e-3) << "level " << l;
    }
}

// A luminance band collapsed onto the coarse colour image restores the fine image's
// luminance wherever no channel clips.
TEST_F(GLPyramid, LuminanceBandRestoresLuminance)
{
    // Scaling by 0.8 leaves headroom, so fewer rebuilt channels reach the clipping limit and drop
    // out of the check.
    const cv::Mat in = photoFloat("astronaut.png", 4, cv::Rect(150, 100, 128, 96)) * 0.8;
    const TSFbo fine = upload(in, GL_RGBA32F);
    GLPyramidBase base;
    TSFbo coarse = newImage(QSize(64, 48), GL_RGBA32F);
    base.reduce(fine, coarse);
    TSFbo band = newImage(QSize(128, 96), GL_R32F);
    // The band holds luminance only and refers to this very coarse image, so the collapse must be
    // given the same one. Fine colour detail is not stored, which is why only luminance is
    // compared afterwards.
    base.laplacianYOnly(fine, coarse, band);
    TSFbo out = newImage(QSize(128, 96), GL_RGBA32F);
    base.reconstructRGBfromYOnly(band, coarse, out, 0.0f, 0.0f);

    const cv::Mat got = download(out);
    int checked = 0;
    double worst = 0;
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const cv::Vec4f g = got.at<cv::Vec4f>(y, x);
            const float yIn = luma(in.at<cv::Vec4f>(y, x));
            if (yIn < 0.02f || std::max(g[0], std::max(g[1], g[2])) > 0.999f)
                continue;
            worst = std::max(worst, double(std::fabs(luma(g) - yIn)));
            ++checked;
        }
    // More than 6144 of the 12288 pixels must have been compared; otherwise the skipping above
    // could let the test pass on almost nothing.
    EXPECT_GT(checked, in.rows * in.cols / 2);
    EXPECT_LT(worst, 3e-3);
}

TEST_F(GLPyramid, LuminanceGuidedUpStepMatchesItsFormula)
{
    const cv::Mat fineRGB = photoFloat("coffee.png", 4, cv::Rect(300, 50, 96, 64));
    // The coarse colours come from another part of the photo than the fine luminance, so the two
    // disagree widely and the gain and limiting steps below have work to do.
    const cv::Mat coarseRGB = photoFloat("coffee.png", 4, cv::Rect(100, 200, 48, 32));
    cv::Mat fullY(fineRGB.rows, fineRGB.cols, CV_32F);
    for (int y = 0; y < fullY.rows; ++y)
        for (int x = 0; x < fullY.cols; ++x)
            fullY.at<float>(y, x) = luma(fineRGB.at<cv::Vec4f>(y, x));
    GLPyramidBase base;
    TSFbo out = newImage(QSize(96, 64), GL_RGBA32F);
    base.expandRGBwithFullY(upload(fullY, GL_R32F), upload(coarseRGB, GL_RGBA32F), out);
    const cv::Mat got = download(out);

    const QVector4D k = GLPyramidBase::uvXY0Scale(QSize(48, 32), 2.0f, QSize(96, 64));
    // The shader function smoothstep on the CPU: 0 up to e0, 1 from e1 on, and a smooth curve
    // between, so smooth(0, 0.4, 0.2) is 0.5.
    auto smooth = [](float e0, float e1, float x) {
        const float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
        return t * t * (3 - 2 * t);
    };
    double worst = 0;
    for (int y = 0; y < got.rows; ++y)
        for (int x = 0; x < got.cols; ++x) {
            const cv::Point2f p = mapped(k, QSize(96, 64), x, y);
            const cv::Vec4f c = sampleLinear<4>(coarseRGB, p.x, p.y);
            const float yOut = fullY.at<float>(y, x);
            // Scales the coarse colour to the fine luminance. The 0.01 on both sides keeps the
            // ratio finite on black: luminance 0.25 raised to 0.5 gives 0.51 / 0.26 = 1.96.
            const float gain = (yOut + 0.01f) / (luma(c) + 0.01f);
            cv::Vec3f rgb(c[0] * gain, c[1] * gain, c[2] * gain);
            const float maxV = std::max(rgb[0], std::max(rgb[1], rgb[2]));
            // Blends towards the grey of the target luminance just far enough to bring the largest
            // channel back to 1. With a maximum of 1.2 and a luminance of 0.6, t is 0.2 / 0.6 =
            // 1/3, and 1.2 - 0.6 / 3 = 1. The test for maxV > 1 also keeps the divisor positive
            // for luminances up to 1.
            const float t = maxV > 1 ? std::min(1.0f, std::max(0.0f, (maxV - 1) / (maxV - yOut))) : 0.0f;
            rgb += t * (cv::Vec3f(yOut, yOut, yOut) - rgb);
            const float inM = std::max(c[0], std::max(c[1], c[2]));
            const float inm = std::min(c[0], std::min(c[1], c[2]));
            // Near 1 only where the coarse colour is both bright and close to grey. It is 0 once
            // the largest channel is 0.6 or less, or once the channels spread by 0.3 or more.
            const float incl = (1 - smooth(0, 0.4f, 1 - inM)) * (1 - smooth(0, 0.3f, inM - inm));
            // The boost grows from 1 to 4 as the coarse maximum goes from one to three times the
            // fine luminance; a ratio of 2 gives 2.5. The next line fades it back to 1 where incl
            // is 0.
            float kk = 1 + 3 * smooth(1, 3, inM / (yOut + 0.01f));
            kk = 1 + incl * (kk - 1);
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, double(std::fabs(yOut + kk * (rgb[ch] - yOut) - got.at<cv::Vec4f>(y, x)[ch])));
        }
    EXPECT_LT(worst, 5e-3);
}

// Guided up-steps: even-even pixels take their coarse pixel, every other pixel a value
// from (NN) or between (median) the coarse pixels around it. Odd pixels map onto the
// border after coarse pixel j, and the median's candidates lie a whole texel on, so
// the neighbourhood runs from j - 1 to j + 2.
TEST_F(GLPyramid, GuidedUpStepsPickFromTheCoarseNeighbourhood)
{
    const cv::Mat fine = photoFloat("motorcycle_left.png", 4, cv::Rect(300, 200, 64, 48));
    const TSFbo fineFbo = upload(fine, GL_RGBA32F);
    GLPyramidBase base;
    TSFbo coarse = newImage(QSize(32, 24), GL_RGBA32F);
    base.reduce(fineFbo, coarse);
    // The reference reads the coarse image back from the GPU, so it holds the very values the
    // up-steps pick from.
    const cv::Mat c = download(coarse);

    for (bool median : {false, true}) {
        SCOPED_TRACE(median ? "median" : "nearest");
        TSFbo out = newImage(QSize(64, 48), GL_RGBA32F);
        if (median)
            base.expandGuidedMedian(coarse, fineFbo, out);
        else
            base.expandGuidedNN(coarse, fineFbo, out);
        const cv::Mat got = download(out);
        int bad = 0;
        for (int y = 0; y < got.rows; ++y)
            for (int x = 0; x < got.cols; ++x) {
                const cv::Vec4f g = got.at<cv::Vec4f>(y, x);
                if (x % 2 == 0 && y % 2 == 0) {
                    bad += cv::norm(g - c.at<cv::Vec4f>(y / 2, x / 2), cv::NORM_INF) > 1e-6;
                    continue;
                }
                for (int ch = 0; ch < 4; ++ch) {
                    // Both start outside the 0 to 1 range of a photo, so the first candidate
                    // replaces them.
                    float lo = 2, hi = -2;
                    for (int j = -1; j <= 2; ++j)
                        for (int i = -1; i <= 2; ++i) {
                            // Indices past the border fold back inside: for x = 63 the columns run
                            // from 30 to 33, and a coarse width of 32 ends at 31.
                            const float v = c.at<cv::Vec4f>(mirrorIndex(y / 2 + j, 24), mirrorIndex(x / 2 + i, 32))[ch];
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    // This bounds each channel separately and does not say which neighbour was
                    // picked, so it holds for both variants.
                    bad += (g[ch] < lo - 1e-6f || g[ch] > hi + 1e-6f);
                }
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(GLPyramid, FastLowpassMatchesAGaussian)
{
    const cv::Mat in = photoFloat("rocket.jpg", 4, cv::Rect(100, 50, 256, 192));
    const TSFbo src = upload(in, GL_RGBA32F);
    GLLowpassFast lp;

    // sigma 6: no reduction, a Gaussian of radius 13 at full size (clamped edges).
    cv::Mat ref;
    // A radius of 13 makes a kernel of 2 * 13 + 1 = 27 taps, and replicated borders match clamped
    // texture edges.
    cv::GaussianBlur(in, ref, cv::Size(27, 27), 6.0, 6.0, cv::BORDER_REPLICATE);
    const TSFbo small = lp.filter(src, 6.0f);
    ASSERT_EQ(small.size(), src.size());
    EXPECT_LT(cv::norm(download(small), ref, cv::NORM_INF), 1e-4);

    // sigma 40: blurred three reductions down; a wide, smooth approximation.
    cv::GaussianBlur(in, ref, cv::Size(0, 0), 40.0, 40.0, cv::BORDER_REPLICATE);
    const cv::Mat wide = download(lp.filter(src, 40.0f));
    // Leaves out a frame of 48 pixels, where the repeated edge values weigh most, and compares the
    // remaining 160 x 96.
    const cv::Rect interior(48, 48, in.cols - 96, in.rows - 96);
    cv::Mat diff;
    cv::absdiff(wide(interior), ref(interior), diff);
    // The mean is taken from the first channel, while the maximum below covers all four.
    EXPECT_LT(cv::mean(diff)[0], 0.01);
    EXPECT_LT(cv::norm(wide(interior), ref(interior), cv::NORM_INF), 0.05);

    // No blur: a copy, not the same image.
    const TSFbo copy = lp.filter(src, 0.0f);
    EXPECT_NE(copy.texture(), src.texture());
    EXPECT_LT(cv::norm(download(copy), in, cv::NORM_INF), 1e-6);
}

TEST_F(GLPyramid, Log2DecimationHalvesExactly)
{
    cv::Mat big;
    cv::resize(photoFloat("astronaut.png", 4), big, cv::Size(1001, 750), 0, 0, cv::INTER_LINEAR);
    const TSFbo src = upload(big, GL_RGBA32F);
    GLLowpassFast lp;
    // Two halvings need sides divisible by 4, so 1001 x 750 is first brought down to the nearest
    // such size. After that 748 gives 374 and then 187 without rounding.
    const TSFbo quarter = lp.log2Dec(src, 2);
    // Stretched to 1000 x 748, then halved twice.
    ASSERT_EQ(quarter.size(), QSize(250, 187));
    // CPU: the bilinear stretch, then two rounds of four taps at +-0.66 pixel.
    auto step = [](const cv::Mat& cur, cv::Size out, float k) {
        cv::Mat o(out, CV_32FC4);
        const float sx = k / cur.cols, sy = k / cur.rows;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                // In an exact halving, the centre of an output pixel falls on the corner shared by
                // four source pixels, so the four diagonal taps lie symmetrically around it.
                const float u = (x + 0.5f) / out.width, v = (y + 0.5f) / out.height;
                // A k of 0 selects the plain stretch with a single linear sample; other values
                // average four taps k source pixels away on both axes.
                o.at<cv::Vec4f>(y, x) = k == 0 ? sampleLinear<4>(cur, u, v)
                                               : 0.25f * (sampleLinear<4>(cur, u + sx, v + sy) + sampleLinear<4>(cur, u - sx, v + sy)
                                                          + sampleLinear<4>(cur, u + sx, v - sy) + sampleLinear<4>(cur, u - sx, v - sy));
            }
        return o;
    };
    // The innermost call comes first: the stretch, then the two halvings.
    const cv::Mat ref = step(step(step(big, cv::Size(1000, 748), 0.0f), cv::Size(500, 374), 0.66f), cv::Size(250, 187), 0.66f);
    EXPECT_LT(cv::norm(download(quarter), ref, cv::NORM_INF), 2e-3);
    // No halvings give an empty image, unlike filter, which returns a copy when there is no blur.
    EXPECT_TRUE(lp.log2Dec(src, 0).isEmpty());
}
