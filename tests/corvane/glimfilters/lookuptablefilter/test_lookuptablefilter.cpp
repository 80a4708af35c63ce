// Lookup-table filter (tone curve, 3D colour table, three-level curve) and the
// one-channel noise pass.
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glnoise.h"
#include "corvane/glprog.h"
#include "corvane/glimfilters/lookuptablefilter.h"
#include <QtGui/QOpenGLFramebufferObject>

using vltest::GlTest;

namespace {
// Checks the three-level curve on the CPU, then applies one-dimensional and three-dimensional
// tables and the noise pass on the GPU and reads the results back. Expected values come from
// closed formulas: inverting tables, an identity table and piecewise linear curves. Inputs are
// seeded noise or constant colours, so runs repeat exactly. The GPU tests need the fixture, which
// registers the resources once the base set-up is done; the curve test does without it.
class LutTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

// The upper bound of fill is exclusive, so 65536 lets the full value 65535 occur.
cv::Mat noise16(int w, int h, int channels, int seed)
{
    cv::Mat m(h, w, CV_16UC(channels));
    cv::RNG(uint64(seed)).fill(m, cv::RNG::UNIFORM, 0, 65536);
    return m;
}
}

TEST(LutCurve, ThreeLevelCurve)
{
    auto at = [](const cv::Mat& c, int h) { return c.at<float>(0, h); };
    const cv::Mat identity = LookUpTableFilter::calLUTMat3Level(0, 0, 0);
    ASSERT_EQ(identity.size(), cv::Size(64, 1));
    ASSERT_EQ(identity.type(), CV_32F);
    for (int h = 0; h < 64; ++h)
        EXPECT_NEAR(at(identity, h), h / 63.0, 1e-6) << h;

    // Lifted black: 0.18 at entry 0, rising linearly to 0.5 at input 0.5.
    const cv::Mat lifted = LookUpTableFilter::calLUTMat3Level(1, 0, 0);
    EXPECT_NEAR(at(lifted, 0), 0.18, 1e-6);
    // Entry h stands for input h / 63, so entry 4 is 0.0635 and the line gives 0.18 + 0.32 *
    // 0.0635 / 0.5 = 0.2206. Smoothing leaves a straight stretch as it is.
    EXPECT_NEAR(at(lifted, 4), 0.18 + (0.5 - 0.18) * (4 / 63.0) / 0.5, 1e-6);
    // Crushed black: the raw curve is 0 up to input 0.3 (entries 0 to 18; the 1e-8
    // guard leaves a trace), so the smoothed entries stay 0 while their window does.
    const cv::Mat crushed = LookUpTableFilter::calLUTMat3Level(-1, 0, 0);
    // Entry 18 is input 0.286 and entry 19 is 0.302, the first above 0.3. Entry 13 still being 0
    // while entry 14 is not means that the smoothing window reaches five entries to each side.
    for (int h = 0; h <= 13; ++h)
        EXPECT_NEAR(at(crushed, h), 0.0f, 1e-7) << h;
    EXPECT_GT(at(crushed, 14), 1e-4f);
    // Mid-tones through (0.5, 0.85): the raw curve's slope below is 1.7.
    const cv::Mat mids = LookUpTableFilter::calLUTMat3Level(0, 1, 0);
    // The slope is 0.85 / 0.5 = 1.7, which makes entry 4 about 0.108.
    EXPECT_NEAR(at(mids, 4), 1.7 * 4 / 63.0, 1e-5);
    // Highlights: 1 from input 0.65 on, or ending at 0.82.
    const cv::Mat bright = LookUpTableFilter::calLUTMat3Level(0, 0, 1);
    // Input 0.65 falls at 40.95, so the raw curve is 1 from entry 41. Entry 46 is the first whose
    // window, 41 to 51, holds nothing but ones, while the window of entry 40 still takes in lower
    // values.
    for (int h = 46; h < 64; ++h)
        EXPECT_EQ(at(bright, h), 1.0f) << h;
    EXPECT_LT(at(bright, 40), 1.0f);
    EXPECT_NEAR(at(LookUpTableFilter::calLUTMat3Level(0, 0, -1), 63), 0.82, 1e-6);
}

TEST_F(LutTest, ToneCurveInvertsColourAndKeepsAlpha)
{
    cv::Mat table(1, 256, CV_8UC1);
    for (int k = 0; k < 256; ++k)
        table.at<uchar>(0, k) = uchar(255 - k);
    const cv::Mat img = noise16(33, 17, 4, 1);
    TSFbo in(img, GL_RGBA16, true);
    // The caller's blend state survives the pass.
    GLProg::enableGlBlending(GL_FUNC_ADD, GL_ONE, GL_ONE);
    const TSFbo out = LookUpTableFilter::lookUpTableFilte_1D(in, table);
    GLboolean blending = GL_FALSE;
    gl()->glGetBooleanv(GL_BLEND, &blending);
    EXPECT_EQ(blending, GLboolean(GL_TRUE));
    // Blending is global context state and would leak into the passes below. The check above is an
    // EXPECT, so this line is reached even when it fails.
    GLProg::disableGlBlending();

    ASSERT_EQ(out.internalFormat(), uint(GL_RGBA16));
    const cv::Mat got = out.dataToMat(CV_16UC4, true, false);
    double worst = 0;
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec4w i = img.at<cv::Vec4w>(y, x), o = got.at<cv::Vec4w>(y, x);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(double(o[c]) - (65535.0 - i[c])));
            ASSERT_EQ(o[3], i[3]);
        }
    // The limit is about 65 levels, while table entries lie 257 levels apart. Picking the nearest
    // entry could be off by 128, as for input 128, so only interpolation between entries passes.
    EXPECT_LT(worst, 65535 * 1e-3);

    // One channel in: grey out (a one-channel image keeps its first channel).
    const cv::Mat grey = noise16(16, 8, 1, 2);
    TSFbo greyIn(grey, GL_R16, true);
    const cv::Mat greyOut = LookUpTableFilter::lookUpTableFilte_1D(greyIn, table).dataToMat(CV_16UC1, true, false);
    cv::Mat expected = 65535 - grey;
    EXPECT_LT(cv::norm(greyOut, expected, cv::NORM_INF), 65535 * 1e-3);

    TSFbo none;
    EXPECT_TRUE(LookUpTableFilter::lookUpTableFilte_1D(none, table).isEmpty());
}

TEST_F(LutTest, ColourTables)
{
    cv::Mat colour(2, 2, CV_32FC4, cv::Scalar(0.2, 0.4, 0.6, 0.5));
    TSFbo in(colour, GL_RGBA32F, true), out;
    LookUpTableFilter::test(in, out);
    const cv::Vec4f px = out.dataToMat(CV_32FC4, true, false).at<cv::Vec4f>(1, 1);
    // The expected colour is the inverse of the input, 1 - 0.2 = 0.8 for red, with alpha passed
    // through.
    EXPECT_NEAR(px[0], 0.8, 1e-3);
    EXPECT_NEAR(px[1], 0.6, 1e-3);
    EXPECT_NEAR(px[2], 0.4, 1e-3);
    EXPECT_NEAR(px[3], 0.5, 1e-6);

    // An odd-sized 16-bit identity table: rows of 30 bytes, red along the first axis.
    const int n = 5;
    // Five entries of three 16-bit channels make 30 bytes, which is no multiple of 4. Under
    // OpenGL's default unpack alignment of 4 each row would be read as 32 bytes and the table
    // would shear.
    const int sizes[] = {n, n, n};
    cv::Mat table(3, sizes, CV_16UC3);
    // Integer division cuts 16383.75 to 16383 at index 1, an error below one level or 1.5e-5, well
    // inside the 1e-4 allowed below.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                table.at<cv::Vec3w>(i, j, k) = cv::Vec3w(ushort(i * 65535 / (n - 1)), ushort(j * 65535 / (n - 1)),
                                                         ushort(k * 65535 / (n - 1)));
    cv::Mat img(9, 13, CV_32FC4);
    cv::RNG(3).fill(img, cv::RNG::UNIFORM, 0.0, 1.0);
    const cv::Mat got = LookUpTableFilter::lookUpTableFilte_3D(TSFbo(img, GL_RGBA32F, true), table)
                            .dataToMat(CV_32FC4, true, false);
    EXPECT_LT(cv::norm(got, img, cv::NORM_INF), 1e-4);

    // An arbitrary marker: a table with four dimensions must be turned down without writing the
    // id.
    uint id = 77;
    const int four[] = {2, 2, 2, 2};
    LookUpTableFilter::setLookUpTableTexture(cv::Mat(4, four, CV_32FC1), id);
    EXPECT_EQ(id, 77u);
}

TEST_F(LutTest, NoiseStaysWithinHalfSigma)
{
    cv::Mat img(40, 50, CV_32FC1);
    // Values between 0.2 and 0.8 leave room for noise of up to 0.05 without reaching 0 or 1.
    cv::RNG(5).fill(img, cv::RNG::UNIFORM, 0.2, 0.8);
    const TSFbo in(img, GL_R32F, true);
    TSFbo copy(QSize(50, 40), GL_R32F, QOpenGLFramebufferObject::NoAttachment);
    // Sigma 0 has to act as a plain copy.
    GLNoise::gaussianC1(in, 0.0f, copy);
    EXPECT_LT(cv::norm(copy.dataToMat(CV_32FC1, true, false), img, cv::NORM_INF), 1e-5);

    TSFbo noisy(QSize(50, 40), GL_R32F, QOpenGLFramebufferObject::NoAttachment);
    TSFbo again(QSize(50, 40), GL_R32F, QOpenGLFramebufferObject::NoAttachment);
    GLNoise::gaussianC1(in, 0.1f, noisy);
    GLNoise::gaussianC1(in, 0.1f, again);
    const cv::Mat a = noisy.dataToMat(CV_32FC1, true, false), b = again.dataToMat(CV_32FC1, true, false);
    // The noise is bounded at half of sigma, 0.1 / 2 = 0.05, plus a little for rounding.
    EXPECT_LE(cv::norm(a, img, cv::NORM_INF), 0.05 + 1e-5);
    EXPECT_GT(cv::norm(a, img, cv::NORM_L1) / img.total(), 0.01);  // there is noise
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);                  // and it is repeatable

    TSFbo untouched(QSize(4, 4), GL_R32F, QOpenGLFramebufferObject::NoAttachment);
    // An unchanged uid shows that an empty input leaves the caller's framebuffer in place instead
    // of replacing or clearing it.
    const uint uid = untouched.uid();
    GLNoise::gaussianC1(TSFbo(), 0.1f, untouched);
    EXPECT_EQ(untouched.uid(), uid);
}
