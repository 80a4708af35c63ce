// Layer blend modes and the drawing programs, checked against CPU formulas on a
// grid of values and against OpenCV's affine warp for the placement.
#include "core/testimages.h"
#include "blendreference.h"
#include "corvane/corvaneresources.h"
#include "corvane/glimfilters/glblendmode.h"
#include "corvane/gldrawtexture.h"
#include "gl/glfixture.h"
#include "corvane/glmaskblend.h"
#include "corvane/gltransform.h"
#include "core/testpaths.h"
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLShaderProgram>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using vltest::GlTest;

namespace {

// Fixture for the tests below, which need a GL context and the program's registered resources.
class BlendTest : public GlTest
{
protected:
    void SetUp() override
    {
        // This override replaces the base fixture's SetUp, so that one has to be called
        // explicitly, and it runs first.
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

// Random colours and alphas in 0..1, with a share of exact 0 and 1 channels.
cv::Mat randomRGBA(int w, int h, int seed)
{
    // A freshly created matrix is continuous, which lets the loop below walk it with one pointer
    // across row ends. The fixed seed gives the same picture on each run.
    cv::Mat m(h, w, CV_32FC4);
    cv::RNG rng(static_cast<uint64>(seed));
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    for (float* p = m.ptr<float>(); p != m.ptr<float>() + m.total() * 4; ++p) {
        // A uniform draw hardly ever hits 0 or 1 exactly, yet burn and dodge have branches for
        // just these values. About 8 % of the channels become 0 and another 8 % become 1, alpha
        // included.
        const double u = rng.uniform(0.0, 1.0);
        if (u < 0.08)
            *p = 0.0f;
        else if (u < 0.16)
            *p = 1.0f;
    }
    return m;
}

cv::Mat randomMask(int w, int h, int seed)
{
    cv::Mat m(h, w, CV_32FC1);
    cv::RNG(static_cast<uint64>(seed)).fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

TSFbo upload(const cv::Mat& m, uint format)
{
    return TSFbo(m, format, true);
}

cv::Mat download(const TSFbo& f, int type = CV_32FC4)
{
    return f.dataToMat(type, true, false);
}

using PixelRef = std::function<std::array<double, 4>(int x, int y, const double* ba, const double* fa)>;

// Compares every pixel with the reference, skipping pixels at a discontinuity of
// the formula (where a nudge of 1e-4 in the inputs moves the result), since there
// float rounding may fall on either side. Returns the share of pixels compared.
double compareWithReference(const cv::Mat& out, const cv::Mat& base, const cv::Mat& layer, const PixelRef& ref,
                            double tolerance, int outChannels, const char* what)
{
    // compared counts pixels, while failures counts single channels.
    int compared = 0;
    int failures = 0;
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            double ba[4], fa[4];
            for (int i = 0; i < 4; ++i) {
                ba[i] = base.at<cv::Vec4f>(y, x)[i];
                fa[i] = layer.at<cv::Vec4f>(y, x)[i];
            }
            const auto expected = ref(x, y, ba, fa);
            // Nudge all channels together (four sign combinations of canvas and
            // layer) and each on its own: a grey colour's hue flips with the sign of
            // a difference that a common shift leaves alone.
            bool stable = true;
            // Seeding from the pixel's position makes the random nudges, and so the set of skipped
            // pixels, the same on each run.
            cv::RNG signs(uint64(y * out.cols + x + 1));
            // Rounds 0 to 3 move the whole canvas pixel and the whole layer pixel up or down
            // together; the other eight draw a sign for each channel. The loop ends at the first
            // round that moves the result.
            for (int s = 0; s < 12 && stable; ++s) {
                double bb[4], ff[4];
                for (int i = 0; i < 4; ++i) {
                    // Bit 0 of s is the canvas direction and bit 1 the layer direction: s = 2
                    // lowers the canvas and raises the layer.
                    const bool bUp = s < 4 ? (s & 1) != 0 : signs.uniform(0, 2) == 1;
                    const bool fUp = s < 4 ? (s & 2) != 0 : signs.uniform(0, 2) == 1;
                    bb[i] = ba[i] + (bUp ? 1e-4 : -1e-4);
                    ff[i] = fa[i] + (fUp ? 1e-4 : -1e-4);
                }
                // For burn with canvas 1 and layer 0 the reference gives 0, but a layer nudged to
                // 1e-4 gives 1, so that pixel is dropped. The reference is called with values
                // slightly outside 0..1 here and has to cope with them.
                const auto nudged = ref(x, y, bb, ff);
                // Four channels are checked here whatever outChannels is. Steep spots go too, not
                // just jumps: at tolerance 1e-3 a nudge amplified about tenfold is enough.
                for (int i = 0; i < 4; ++i)
                    stable = stable && std::abs(nudged[i] - expected[i]) < tolerance;
            }
            if (!stable)
                continue;
            ++compared;
            for (int i = 0; i < outChannels; ++i) {
                // Reads the row as interleaved floats, so out must be a float matrix with exactly
                // outChannels channels.
                const double got = out.ptr<float>(y)[x * outChannels + i];
                // The order of the condition matters: failures rises for each wrong channel, but a
                // message is written just for the first five.
                if (std::abs(got - expected[i]) > tolerance && ++failures <= 5)
                    ADD_FAILURE() << what << " at (" << x << "," << y << ") channel " << i << ": " << got
                                  << " expected " << expected[i];
            }
        }
    }
    EXPECT_EQ(failures, 0) << what;
    // Callers demand a minimum share, since a test that skipped nearly all pixels would pass
    // without proving anything.
    return double(compared) / double(out.total());
}

// Bilinear reads at texel centres are exact only to a few ulps on some drivers.
const double kSampling = 1e-5;

// 1920 pixels, with unequal sides so that swapped x and y would show.
const int kW = 48;
const int kH = 40;

}

// No placement is set and both images have the canvas size, so pixel (x, y) of the layer meets
// pixel (x, y) of the canvas, as the reference assumes.
TEST_F(BlendTest, EveryModeMatchesItsFormula)
{
    const cv::Mat base = randomRGBA(kW, kH, 1);
    const cv::Mat layer = randomRGBA(kW, kH, 2);
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    for (int mode = 0; mode < 28; ++mode) {
        if (mode == 1)
            continue;  // dissolve draws from a hash, see below
        // A new object for each mode, so no state from the previous mode can affect the result.
        GLBlendMode blend;
        const TSFbo out = blend.proc(layerFbo, baseFbo, mode, 0.8f, 0, false);
        // The float format matters for the comparison: subtract gives negative values, which a
        // normalised format would cut to 0.
        ASSERT_EQ(out.internalFormat(), uint(GL_RGBA32F));
        const double share = compareWithReference(
            download(out), base, layer,
            [&](int, int, const double* ba, const double* fa) { return blendref::layerBlend(mode, ba, fa, 0.8); }, 1e-3, 4,
            GLBlendMode::modeName(mode));
        // At least 1633 of the 1920 pixels must have been compared.
        EXPECT_GT(share, 0.85) << GLBlendMode::modeName(mode);
    }
}

TEST_F(BlendTest, SpecialValuesOfSubtractAndDivision)
{
    cv::Mat base(1, 3, CV_32FC4), layer(1, 3, CV_32FC4);
    base.at<cv::Vec4f>(0, 0) = cv::Vec4f(0.2f, 0.5f, 0.0f, 1.0f);
    base.at<cv::Vec4f>(0, 1) = cv::Vec4f(0.3f, 0.0f, 0.9f, 1.0f);
    base.at<cv::Vec4f>(0, 2) = cv::Vec4f(0.1f, 0.1f, 0.1f, 1.0f);
    // Black but opaque: with alpha 1 and strength 1 the opacity is 1, and the output is the blend
    // formula's value itself.
    layer.setTo(cv::Scalar(0, 0, 0, 1));
    layer.at<cv::Vec4f>(0, 2) = cv::Vec4f(0.6f, 0.6f, 0.6f, 1.0f);
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    GLBlendMode blend;
    // Division by a black layer: 1 where the canvas is not black, 0 where it is.
    const cv::Mat division = download(blend.proc(layerFbo, baseFbo, 26, 1.0f, 0, false));
    // Red is 0.2 / 0.000001 = 200000, clamped to 1. Blue is 0 on the canvas and stays 0 despite
    // the tiny divisor.
    EXPECT_LT(cv::norm(division.at<cv::Vec4f>(0, 0), cv::Vec4f(1, 1, 0, 1), cv::NORM_INF), kSampling);
    EXPECT_LT(cv::norm(division.at<cv::Vec4f>(0, 1), cv::Vec4f(1, 0, 1, 1), cv::NORM_INF), kSampling);
    // Subtract is not clamped in a float output.
    const cv::Mat subtract = download(blend.proc(layerFbo, baseFbo, 25, 1.0f, 0, false));
    // Canvas 0.1 minus layer 0.6 at opacity 1.
    EXPECT_NEAR(subtract.at<cv::Vec4f>(0, 2)[0], -0.5f, 1e-5);
}

// Dissolve picks layer or canvas for each pixel, so there is no formula to compare with. The test
// checks instead that no pixel is a mixture, and that the share of layer pixels follows the
// layer's alpha.
TEST_F(BlendTest, DissolveTakesWholePixels)
{
    const cv::Mat base = randomRGBA(kW, kH, 3);
    cv::Mat layer = randomRGBA(kW, kH, 4);
    std::vector<cv::Mat> planes;
    cv::split(layer, planes);
    // Alpha 1 at strength 1 must let the layer win at each pixel.
    planes[3].setTo(1.0f);
    cv::merge(planes, layer);
    GLBlendMode blend;
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    cv::Mat full = download(blend.proc(upload(layer, GL_RGBA32F), baseFbo, 1, 1.0f, 0, false));
    // Same colours with alpha 0.5, so about half of the pixels should now come from the layer.
    planes[3].setTo(0.5f);
    cv::merge(planes, layer);
    cv::Mat half = download(blend.proc(upload(layer, GL_RGBA32F), baseFbo, 1, 1.0f, 0, false));
    int fromLayer = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const cv::Vec4f b = base.at<cv::Vec4f>(y, x), f = layer.at<cv::Vec4f>(y, x);
            const cv::Vec4f o1 = full.at<cv::Vec4f>(y, x), o2 = half.at<cv::Vec4f>(y, x);
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(o1[i], f[i], kSampling);
            auto sameColour = [](const cv::Vec4f& p, const cv::Vec4f& q) {
                return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])}) < kSampling;
            };
            const bool isLayer = sameColour(o2, f);
            const bool isBase = sameColour(o2, b);
            // A blended colour would match neither source. ASSERT stops at the first such pixel
            // rather than reporting up to 1920 of them.
            ASSERT_TRUE(isLayer || isBase) << x << "," << y;
            fromLayer += isLayer ? 1 : 0;
            // The canvas alpha stays, whichever colour was taken.
            ASSERT_NEAR(o2[3], b[3], kSampling);
        }
    }
    const double share = double(fromLayer) / (kW * kH);
    // With 1920 independent even draws the standard deviation of the share would be about 0.011,
    // so these limits are wide and do not hang on a particular random pattern.
    EXPECT_GT(share, 0.35);
    EXPECT_LT(share, 0.65);
}

TEST_F(BlendTest, PhotoViewerNormalAndOutOfRangeModes)
{
    cv::Mat base = randomRGBA(kW, kH, 5);
    cv::Mat layer = randomRGBA(kW, kH, 6);
    // Guarantees a pixel with an alpha that is not zero but below the 0.001 limit tested in the
    // loop.
    layer.at<cv::Vec4f>(0, 0)[3] = 0.0005f;
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    GLBlendMode blend;
    const cv::Mat viewer = download(blend.proc(layerFbo, baseFbo, 0, 0.7f, 0, true));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const cv::Vec4f b = base.at<cv::Vec4f>(y, x), f = layer.at<cv::Vec4f>(y, x);
            const cv::Vec4f o = viewer.at<cv::Vec4f>(y, x);
            // Below this alpha the viewer output is the canvas pixel unchanged, its alpha
            // included.
            if (f[3] < 0.001f) {
                EXPECT_LT(cv::norm(o, b, cv::NORM_INF), kSampling);
                continue;
            }
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(o[i], b[i] + (f[i] - b[i]) * f[3] * 0.7f, 1e-5);
            // In viewer mode the result carries the layer's alpha, whereas the ordinary blend
            // keeps the canvas's.
            EXPECT_NEAR(o[3], f[3], kSampling);
        }
    }
    const cv::Mat normal = download(blend.proc(layerFbo, baseFbo, 0, 0.7f, 0, false));
    // Modes just past either end of the range must match the normal blend bit for bit, hence the
    // comparison with 0.0 and no tolerance.
    for (int mode : {28, -1})
        EXPECT_EQ(cv::norm(download(blend.proc(layerFbo, baseFbo, mode, 0.7f, 0, false)), normal, cv::NORM_INF), 0.0)
            << mode;
}

// Equal uids show that the base image itself came back, not a copy with the same pixels.
TEST_F(BlendTest, NearZeroOpacityReturnsTheBase)
{
    const TSFbo baseFbo = upload(randomRGBA(8, 8, 7), GL_RGBA32F);
    const TSFbo layerFbo = upload(randomRGBA(8, 8, 8), GL_RGBA32F);
    GLBlendMode blend;
    EXPECT_EQ(blend.proc(layerFbo, baseFbo, 3, 0.004f, 0, false).uid(), baseFbo.uid());
    // The cut-off lies between 0.004 and 0.005: from 0.005 on, a new image is drawn.
    EXPECT_NE(blend.proc(layerFbo, baseFbo, 3, 0.005f, 0, false).uid(), baseFbo.uid());
    // An empty layer also hands back the base, even at full strength.
    EXPECT_EQ(blend.proc(TSFbo(), baseFbo, 3, 1.0f, 0, false).uid(), baseFbo.uid());
}

TEST_F(BlendTest, CanvasOutsideThePlacedLayerKeepsItsColour)
{
    cv::Mat base = randomRGBA(kW, kH, 9);
    base.at<cv::Vec4f>(0, 0) = cv::Vec4f(1.5f, -0.25f, 0.5f, 0.75f);  // outside 0..1
    const cv::Mat layer = randomRGBA(kW, kH, 10);
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    GLBlendMode blend;
    // Half scale about the centre puts the layer on columns 12 to 35 and rows 10 to 29, which
    // leaves the two corners read below uncovered.
    blend.setTransform(QSize(kW, kH), QSize(kW, kH), QPointF(0, 0), 0.5f, 0.5f, 0.0f, 0);
    for (int mode = 0; mode < 28; ++mode) {
        const cv::Mat out = download(blend.proc(layerFbo, baseFbo, mode, 1.0f, 0, false));
        const cv::Vec4f o = out.at<cv::Vec4f>(0, 0);
        // Mode 0 works on raw values, so 1.5 and -0.25 survive. The other modes clamp the canvas
        // colour first, even where no layer lies, but leave alpha alone.
        const cv::Vec4f expected = mode == 0 ? cv::Vec4f(1.5f, -0.25f, 0.5f, 0.75f) : cv::Vec4f(1, 0, 0.5f, 0.75f);
        EXPECT_EQ(o, expected) << GLBlendMode::modeName(mode);
        // This corner was drawn within 0..1, so clamping cannot change it and one expectation
        // serves all modes.
        EXPECT_EQ(out.at<cv::Vec4f>(kH - 1, kW - 1), base.at<cv::Vec4f>(kH - 1, kW - 1)) << mode;
    }
}

TEST_F(BlendTest, MaskedBlendLimitsByTheMask)
{
    const cv::Mat base = randomRGBA(kW, kH, 11);
    const cv::Mat layer = randomRGBA(kW, kH, 12);
    const cv::Mat mask = randomMask(kW, kH, 13);
    const TSFbo baseFbo = upload(base, GL_RGBA32F);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    const TSFbo maskFbo = upload(mask, GL_R32F);
    for (int mode = 0; mode < 28; ++mode) {
        if (mode == 1)
            continue;
        for (bool maskAsAlpha : {false, true}) {
            GLBlendMode blend;
            const TSFbo out = blend.proc(layerFbo, maskFbo, false, baseFbo, mode, 0.6f, 0, maskAsAlpha);
            // The masked blend stores 16-bit normalised values, which is why the reference below
            // clamps its colours to 0..1.
            ASSERT_EQ(out.internalFormat(), uint(GL_RGBA16));
            const cv::Mat got = download(out);
            const double share = compareWithReference(
                got, base, layer,
                [&](int x, int y, const double* ba, const double* fa) {
                    const double m = mask.at<float>(y, x);
                    // The plain blend comes first, unclamped; the mask then mixes it with the
                    // canvas in a second step.
                    const auto src = blendref::layerBlend(mode, ba, fa, 0.6);
                    // src[3] is the canvas alpha, so the mask is weakened where the canvas is
                    // transparent: mask 0.5 on alpha 0.8 lets 0.4 of the blend through.
                    const double sA = m * src[3];
                    std::array<double, 4> o{};
                    for (int i = 0; i < 3; ++i)
                        o[i] = std::clamp(ba[i] + (src[i] - ba[i]) * sA, 0.0, 1.0);
                    // The flag changes the alpha alone; the colours are the same in both rounds of
                    // the loop.
                    o[3] = maskAsAlpha ? sA : ba[3];
                    return o;
                },
                2e-3, 4, GLBlendMode::modeName(mode));
            EXPECT_GT(share, 0.8);
        }
    }
}

TEST_F(BlendTest, MaskedBlendWithoutMask)
{
    const cv::Mat base = randomRGBA(kW, kH, 14);
    const cv::Mat layer = randomRGBA(kW, kH, 15);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    GLBlendMode blend;
    // A base with alpha: the blended colour with the base's alpha.
    const TSFbo withAlpha = blend.proc(layerFbo, TSFbo(), false, upload(base, GL_RGBA32F), 3, 0.9f, 0, false);
    EXPECT_EQ(withAlpha.internalFormat(), uint(GL_RGBA16));
    const cv::Mat got = download(withAlpha);
    // Mode 3 is a plain product without jumps, so a sparse grid of 60 pixels is compared directly,
    // without skipping unstable ones.
    for (int y = 0; y < kH; y += 7)
        for (int x = 0; x < kW; x += 5) {
            double ba[4], fa[4];
            for (int i = 0; i < 4; ++i) {
                ba[i] = base.at<cv::Vec4f>(y, x)[i];
                fa[i] = layer.at<cv::Vec4f>(y, x)[i];
            }
            const auto e = blendref::layerBlend(3, ba, fa, 0.9);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got.at<cv::Vec4f>(y, x)[i], std::clamp(e[i], 0.0, 1.0), 1e-3);
        }
    // A base without alpha gives a 16-bit RGB image.
    cv::Mat rgb;
    // Drops the alpha channel and keeps the channel order.
    cv::cvtColor(base, rgb, cv::COLOR_RGBA2RGB);
    const TSFbo noAlpha = blend.proc(layerFbo, TSFbo(), false, upload(rgb, GL_RGB32F), 3, 0.9f, 0, false);
    // The output format follows the base: RGB in, RGB out.
    EXPECT_EQ(noAlpha.internalFormat(), uint(GL_RGB16));
    EXPECT_EQ(noAlpha.size(), QSize(kW, kH));
}

TEST_F(BlendTest, TransformedMaskFollowsThePlacement)
{
    const cv::Mat base = randomRGBA(kW, kH, 16);
    const cv::Mat layer = randomRGBA(kW, kH, 17);
    const cv::Mat mask = randomMask(kW, kH, 18);
    const TSFbo baseFbo = upload(base, GL_RGBA32F), layerFbo = upload(layer, GL_RGBA32F);
    const TSFbo maskFbo = upload(mask, GL_R32F);
    GLBlendMode blend;  // identity placement: both mask programs agree
    // Has to run before setTransform below, because the placement stays with the object for later
    // calls.
    const cv::Mat plain = download(blend.proc(layerFbo, maskFbo, false, baseFbo, 12, 0.8f, 0, false));
    const cv::Mat placed = download(blend.proc(layerFbo, maskFbo, true, baseFbo, 12, 0.8f, 0, false));
    EXPECT_LT(cv::norm(plain, placed, cv::NORM_INF), 1e-4);
    // Flipped, the mask is read at the flipped position.
    blend.setTransform(QSize(kW, kH), QSize(kW, kH), QPointF(0, 0), 1.0f, 1.0f, 0.0f, 1);
    // With the mask used as alpha, the output alpha is mask times canvas alpha, which reveals
    // where the mask was read.
    const cv::Mat flipped = download(blend.proc(layerFbo, maskFbo, true, baseFbo, 0, 1.0f, 0, true));
    cv::Mat flippedMask, flippedLayer;
    // OpenCV's flip code 1 mirrors left to right, like flip mode 1 of the placement.
    cv::flip(mask, flippedMask, 1);
    cv::flip(layer, flippedLayer, 1);
    for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3)
            EXPECT_NEAR(flipped.at<cv::Vec4f>(y, x)[3],
                        flippedMask.at<float>(y, x) * base.at<cv::Vec4f>(y, x)[3], 1e-3);
}

namespace {
// OpenCV's warp of the layer onto the canvas with the placement transform
// (canvas clip coordinates to layer clip coordinates, pixel centres at +0.5).
cv::Mat warpLikePlacement(const cv::Mat& layer, const QSize& canvas, const QTransform& t, cv::Mat* sourceXY)
{
    // Maps a canvas pixel index to a layer pixel index by way of clip coordinates. On a canvas 160
    // wide, column 0 has its centre at 0.5 * 2 / 160 - 1 = -0.99375. The final -0.5 turns a
    // position back into an index.
    auto source = [&](double px, double py) {
        const QPointF clip((px + 0.5) * 2.0 / canvas.width() - 1.0, (py + 0.5) * 2.0 / canvas.height() - 1.0);
        const QPointF l = t.map(clip);
        return cv::Point2d((l.x() + 1.0) / 2.0 * layer.cols - 0.5, (l.y() + 1.0) / 2.0 * layer.rows - 0.5);
    };
    // The mapping is affine, so the origin and one step along each axis determine it: the two
    // differences form the matrix columns and o the translation.
    const cv::Point2d o = source(0, 0), ex = source(1, 0), ey = source(0, 1);
    cv::Matx23d M(ex.x - o.x, ey.x - o.x, o.x, ex.y - o.y, ey.y - o.y, o.y);
    cv::Mat out;
    // M already leads from canvas to layer. WARP_INVERSE_MAP says so; without it OpenCV would
    // invert M first. Positions outside the layer become transparent black.
    cv::warpAffine(layer, out, M, cv::Size(canvas.width(), canvas.height()), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // The exact source positions let the caller tell the interior from the edges; pass null when
    // they are not needed.
    if (sourceXY) {
        *sourceXY = cv::Mat(canvas.height(), canvas.width(), CV_32FC2);
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const cv::Point2d s = source(x, y);
                sourceXY->at<cv::Vec2f>(y, x) = cv::Vec2f(float(s.x), float(s.y));
            }
    }
    return out;
}

// A shrunk photograph varies smoothly, so small differences in interpolation between OpenCV and
// the GPU change its colours little; random noise would magnify them.
cv::Mat photoRGBA(int w, int h)
{
    cv::Mat small;
    cv::resize(vltest::loadPhoto("chelsea.png", 4), small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    small.convertTo(small, CV_32FC4, 1.0 / 255.0);
    return small;
}
}

TEST_F(BlendTest, PlacementFlipsAndRotationsAreExact)
{
    // On a square image of the canvas's size, flips and quarter turns send pixel centres to pixel
    // centres. No interpolation occurs, and noise makes any misplaced pixel visible.
    const cv::Mat layer = randomRGBA(40, 40, 19);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    // cvFlip is OpenCV's flip code, with 2 standing for no flip. cvRotate uses -1 for none,
    // because ROTATE_90_CLOCKWISE is itself 0.
    struct Case { int flip; float rotation; int cvFlip; int cvRotate; const char* what; };
    const Case cases[] = {
        {0, 0.0f, 2, -1, "identity"},
        {1, 0.0f, 1, -1, "horizontal flip"},
        {2, 0.0f, 0, -1, "vertical flip"},
        {3, 0.0f, -1, -1, "both flips"},
        {0, 180.0f, -1, -1, "half turn equals both flips"},
        {0, 90.0f, 2, cv::ROTATE_90_CLOCKWISE, "quarter turn"},
        {4, 0.0f, 2, -1, "unsupported flip mode flips nothing"},
    };
    for (const Case& c : cases) {
        GLBlendMode blend;
        blend.setTransform(QSize(40, 40), QSize(40, 40), QPointF(0, 0), 1.0f, 1.0f, c.rotation, c.flip);
        // This overload has no base: it draws the placed layer alone on a canvas of the given size
        // and format.
        const cv::Mat got = download(blend.proc(layerFbo, QSize(40, 40), 0, GL_RGBA32F));
        // The copy is the expectation for the cases that neither flip nor rotate. No case does
        // both in OpenCV, so each step below may start from the layer again.
        cv::Mat expected = layer.clone();
        if (c.cvFlip != 2)
            cv::flip(layer, expected, c.cvFlip);
        if (c.cvRotate >= 0)
            cv::rotate(layer, expected, c.cvRotate);
        EXPECT_LT(cv::norm(got, expected, cv::NORM_INF), 1e-4) << c.what;
    }
}

TEST_F(BlendTest, PlacementAgreesWithAffineWarp)
{
    const cv::Mat layer = photoRGBA(120, 80);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    const QSize canvas(160, 100);
    // Offsets are in clip units, where the canvas spans 2: 0.5 moves the layer by 0.5 / 2 * 160 =
    // 40 pixels.
    struct Case { QPointF offset; float sx, sy, rotation; int flip; };
    const Case cases[] = {
        {QPointF(0.5, 0), 0.5f, 0.5f, 0.0f, 0},      // a quarter canvas to the right, half size
        {QPointF(0, 0.5), 0.6f, 0.4f, 0.0f, 0},      // down, squeezed
        {QPointF(0.3, -0.2), 0.7f, 0.7f, 30.0f, 0},  // rotated about the placed centre
        {QPointF(-0.1, 0.1), 0.8f, 0.9f, -45.0f, 2},
    };
    for (const Case& c : cases) {
        GLBlendMode blend;
        blend.setTransform(QSize(120, 80), canvas, c.offset, c.sx, c.sy, c.rotation, c.flip);
        const cv::Mat got = download(blend.proc(layerFbo, canvas, 0, GL_RGBA32F));
        cv::Mat sourceXY;
        // The warp uses the object's own transform, so this comparison tests the drawing against
        // the matrix, not the matrix itself. The fixed pixels at the end of the test check the
        // placement independently.
        const cv::Mat expected = warpLikePlacement(layer, canvas, blend.transform(), &sourceXY);
        double worst = 0;
        int inside = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const cv::Vec2f s = sourceXY.at<cv::Vec2f>(y, x);
                // More than one pixel inside the border, the four neighbours of a bilinear read
                // exist, and the treatment of edges plays no part.
                const bool interior = s[0] > 1 && s[0] < layer.cols - 2 && s[1] > 1 && s[1] < layer.rows - 2;
                // In pixel indices the layer spans -0.5 to size - 0.5, so this leaves half a pixel
                // of margin. Pixels between the two zones are not checked.
                const bool outside = s[0] < -1 || s[0] > layer.cols || s[1] < -1 || s[1] > layer.rows;
                if (outside) {
                    EXPECT_EQ(got.at<cv::Vec4f>(y, x), cv::Vec4f(0, 0, 0, 0));
                }
                if (!interior)
                    continue;
                ++inside;
                worst = std::max(worst, cv::norm(got.at<cv::Vec4f>(y, x), expected.at<cv::Vec4f>(y, x), cv::NORM_INF));
            }
        // Guards against a placement that misses the canvas, where worst would stay 0 and pass.
        EXPECT_GT(inside, 1000);
        EXPECT_LT(worst, 0.02) << c.offset.x() << "," << c.offset.y() << " rot " << c.rotation;
    }

    // Half size, moved right by a quarter of the canvas: columns 80 to 159, rows 25 to 74.
    GLBlendMode blend;
    // The scale refers to the canvas, not to the layer's own pixels: half of 160 x 100 is 80 x 50,
    // centred on column 120 and row 50.
    blend.setTransform(QSize(120, 80), canvas, QPointF(0.5, 0), 0.5f, 0.5f, 0.0f, 0);
    const cv::Mat got = download(blend.proc(layerFbo, canvas, 0, GL_RGBA32F));
    // The probes, given as (row, column), stay a pixel or more away from the edges, where
    // filtering could give partial alpha.
    EXPECT_EQ(got.at<cv::Vec4f>(50, 78)[3], 0.0f);
    EXPECT_GT(got.at<cv::Vec4f>(50, 81)[3], 0.99f);
    EXPECT_GT(got.at<cv::Vec4f>(50, 158)[3], 0.99f);
    EXPECT_EQ(got.at<cv::Vec4f>(23, 100)[3], 0.0f);
    EXPECT_GT(got.at<cv::Vec4f>(26, 100)[3], 0.99f);
    EXPECT_GT(got.at<cv::Vec4f>(73, 100)[3], 0.99f);
    EXPECT_EQ(got.at<cv::Vec4f>(76, 100)[3], 0.0f);
}

TEST_F(BlendTest, CompositingOperations)
{
    const cv::Mat dst = randomRGBA(16, 12, 20);
    const cv::Mat src = randomRGBA(16, 12, 21);
    const TSFbo srcFbo = upload(src, GL_RGBA32F);

    // mix: fixed-function "over" with the opacity as source alpha, in place.
    TSFbo dstFbo = upload(dst, GL_RGBA32F);
    // A second handle to the same image: it shows below that mix puts a new image into dstFbo and
    // leaves the old pixels untouched.
    const TSFbo kept = dstFbo;
    GLBlendMode::mix(dstFbo, srcFbo, 0.3f);
    EXPECT_NE(dstFbo.uid(), kept.uid());
    EXPECT_EQ(cv::norm(download(kept), dst, cv::NORM_INF), 0.0);
    const cv::Mat mixed = download(dstFbo);

    const TSFbo over = GLBlendMode::alphaBlending(upload(dst, GL_RGBA32F), srcFbo, 0.7f);
    EXPECT_EQ(over.internalFormat(), uint(GL_RGBA16));
    const cv::Mat overPx = download(over);
    const cv::Mat toCanvas = download(GLBlendMode::blendToCanvas(upload(dst, GL_RGBA32F), srcFbo, 0.6f));

    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const cv::Vec4f d = dst.at<cv::Vec4f>(y, x), s = src.at<cv::Vec4f>(y, x);
            const cv::Vec4f m = mixed.at<cv::Vec4f>(y, x);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(m[i], s[i] * 0.3f + d[i] * 0.7f, 1e-5);
            // The source alpha, here the opacity 0.3, is itself multiplied by the blend factor
            // 0.3, giving 0.09. The layer's own alpha has no part in mix.
            EXPECT_NEAR(m[3], 0.09f + d[3] * 0.7f, 1e-5);

            // As is the layer's effective alpha and Ao the alpha of both together.
            const double As = s[3] * 0.7, Ao = d[3] + (1 - d[3]) * As;
            for (int i = 0; i < 3; ++i) {
                // The 0.0001 stands in both numerator and divisor: it prevents 0 / 0 on two
                // transparent pixels, and where As is 0 it cancels and returns the canvas colour.
                const double Co = (d[i] * (d[3] + 0.0001) * (1 - As) + s[i] * As) / (Ao + 0.0001);
                EXPECT_NEAR(overPx.at<cv::Vec4f>(y, x)[i], std::clamp(Co, 0.0, 1.0), 1e-3);
            }
            EXPECT_NEAR(overPx.at<cv::Vec4f>(y, x)[3], Ao, 1e-3);

            // Here the alpha channel is mixed like the colours, unlike in the union above.
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(toCanvas.at<cv::Vec4f>(y, x)[i], d[i] + (s[i] - d[i]) * s[3] * 0.6f, 1e-3);
        }

    // The shortcuts hand back an input itself.
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    const TSFbo rgbFbo = upload(rgb, GL_RGB32F);
    const TSFbo dstFbo2 = upload(dst, GL_RGBA32F);
    // A layer without alpha at full strength hides the canvas, so it is returned as it is. The
    // next line shows that a layer with an alpha channel is still blended at strength 1.
    EXPECT_EQ(GLBlendMode::alphaBlending(dstFbo2, rgbFbo, 1.0f).uid(), rgbFbo.uid());
    EXPECT_NE(GLBlendMode::alphaBlending(dstFbo2, srcFbo, 1.0f).uid(), srcFbo.uid());
    EXPECT_EQ(GLBlendMode::alphaBlending(dstFbo2, srcFbo, 0.004f).uid(), dstFbo2.uid());
    EXPECT_EQ(GLBlendMode::blendToCanvas(dstFbo2, srcFbo, 0.004f).uid(), dstFbo2.uid());
}

TEST_F(BlendTest, MaskBlendProgramMatchesItsFormula)
{
    const cv::Mat canvas = randomRGBA(kW, kH, 22);
    const cv::Mat layer = randomRGBA(kW, kH, 23);
    const cv::Mat mask = randomMask(kW, kH, 24);
    const TSFbo layerFbo = upload(layer, GL_RGBA32F);
    const TSFbo maskFbo = upload(mask, GL_R32F);
    GLMaskBlend program;
    for (int mode = 0; mode < 28; ++mode) {
        if (mode == 1)
            continue;
        // proc replaces the handle it is given, so each mode needs a fresh canvas; otherwise the
        // modes would blend on top of one another.
        TSFbo canvasFbo = upload(canvas, GL_RGBA32F);
        const uint before = canvasFbo.uid();
        program.proc(canvasFbo, layerFbo, maskFbo, mode, 0.7f, 0.2f, QPointF(0, 0), 1.0f, 0.0f);
        EXPECT_NE(canvasFbo.uid(), before);
        const double share = compareWithReference(
            download(canvasFbo), canvas, layer,
            [&](int x, int y, const double* ba, const double* fa) {
                // Strength 0.7 and minAlpha 0.2 must equal the values passed to proc above. The
                // mask value is read from the matrix and is not nudged.
                return blendref::maskBlend(mode, ba, fa, mask.at<float>(y, x), 0.7, 0.2);
            },
            1e-3, 4, GLBlendMode::modeName(mode));
        EXPECT_GT(share, 0.85);
    }

    // Strength below the threshold leaves the canvas handle alone.
    TSFbo canvasFbo = upload(canvas, GL_RGBA32F);
    // An unchanged uid means that no new image was made.
    const uint uid = canvasFbo.uid();
    program.proc(canvasFbo, layerFbo, maskFbo, 3, 0.004f, 0.0f, QPointF(0, 0), 1.0f, 0.0f);
    EXPECT_EQ(canvasFbo.uid(), uid);

    // minAlpha 1: mask and strength no longer matter.
    TSFbo a = upload(canvas, GL_RGBA32F), b = upload(canvas, GL_RGBA32F);
    // With minAlpha 1 the weight is (1 - 1) * strength * mask + 1 = 1. Both strengths lie above
    // the cut-off, so the program really runs for a and b.
    program.proc(a, layerFbo, maskFbo, 3, 0.3f, 1.0f, QPointF(0, 0), 1.0f, 0.0f);
    program.proc(b, layerFbo, upload(cv::Mat::zeros(kH, kW, CV_32FC1), GL_R32F), 3, 0.9f, 1.0f, QPointF(0, 0), 1.0f,
                 0.0f);
    EXPECT_LT(cv::norm(download(a), download(b), cv::NORM_INF), 1e-6);
}

TEST_F(BlendTest, DrawTextureDecodesSRGB)
{
    cv::Mat src(1, 3, CV_32FC4);
    // Three equal pixels, so that sampling the middle one cannot mix in another colour.
    src.at<cv::Vec4f>(0, 0) = cv::Vec4f(0.5f, 1.0f, 0.0f, 0.8f);
    src.at<cv::Vec4f>(0, 1) = cv::Vec4f(0.5f, 1.0f, 0.0f, 0.8f);
    src.at<cv::Vec4f>(0, 2) = cv::Vec4f(0.5f, 1.0f, 0.0f, 0.8f);
    const TSFbo srcFbo = upload(src, GL_RGBA32F);
    TSFbo out(QSize(3, 1), GL_RGBA32F, QOpenGLFramebufferObject::NoAttachment);
    GLDrawTexture draw;
    // The test binds the program and the target around the draw call itself, and unbinds both
    // before reading back.
    draw.program()->bind();
    out.bindViewport();
    draw.draw(srcFbo, 0.5f, 3.0f, QPointF(0, 0), 1.0f, 0.0f);
    out.release();
    draw.program()->release();
    const cv::Vec4f px = download(out).at<cv::Vec4f>(0, 1);
    // ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404.
    EXPECT_NEAR(px[0], 0.21404, 1e-4);
    EXPECT_NEAR(px[1], 1.0, 1e-5);
    // The power curve holds down to 0, without the linear part of sRGB near black: (0.055 / 1.055)
    // ^ 2.4 = 0.00083.
    EXPECT_NEAR(px[2], 0.00083, 2e-5);
    // Alpha is not decoded, just scaled by the opacity: 0.8 * 0.5.
    EXPECT_NEAR(px[3], 0.4, 1e-6);
}

TEST_F(BlendTest, TransformCopiesIntoTheDestination)
{
    const cv::Mat src = randomRGBA(20, 10, 25);
    // The caller allocates the destination; proc draws into it.
    TSFbo dst(QSize(20, 10), GL_RGBA32F, QOpenGLFramebufferObject::NoAttachment);
    GLTransform transform;
    transform.proc(upload(src, GL_RGBA32F), QPointF(0, 0), 1.0f, 0.0f, dst);
    EXPECT_LT(cv::norm(download(dst), src, cv::NORM_INF), kSampling);
    // Equal sizes, no offset, scale 1 and no rotation must give exactly the identity.
    EXPECT_TRUE(transform.transform().isIdentity());
}
