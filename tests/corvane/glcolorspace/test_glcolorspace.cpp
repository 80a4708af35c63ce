// Every colour-space pass against its formula on the CPU, over a grid of
// colours in float targets; guards; scramble and descramble.
#include "gl/glfixture.h"
#include "core/testimages.h"
#include "corvane/glcolorspace.h"
#include "corvane/tsfbo.h"
#include <cstring>
#include <functional>
#include <opencv2/imgproc.hpp>

namespace {
using GlColorSpaceTest = vltest::GlResourceTest;
using Px = cv::Vec4f;
using Formula = std::function<Px(const Px&)>;

// The weights add up to 1, so a grey's luma is its own value. The HCY inverse and the luma
// replacement test both depend on that.
const cv::Vec3f kW(0.2126f, 0.7152f, 0.0722f);
float luma(float r, float g, float b) { return kW[0] * r + kW[1] * g + kW[2] * b; }
// Subtracting the floor keeps the result in 0..1 for negative input too, as GLSL's fract does; a
// cast to int would not.
float fract(float x) { return x - std::floor(x); }

// 11 levels per channel (0, 0.1 .. 1), alpha varying, plus the knees of the
// transfer curves, in a 37 x 37 image.
cv::Mat colourGrid()
{
    // The grid takes 11 * 11 * 11 = 1331 pixels and the extras 8 more, so 30 of the 1369 pixels
    // keep this fill colour. A longer list of extras must still fit in that rest.
    cv::Mat m(37, 37, CV_32FC4, cv::Scalar(0.5, 0.25, 0.75, 1));
    int i = 0;
    for (int b = 0; b <= 10; ++b)
        for (int g = 0; g <= 10; ++g)
            for (int r = 0; r <= 10; ++r, ++i)
                m.at<Px>(i / 37, i % 37) = Px(r / 10.f, g / 10.f, b / 10.f, ((i * 7) % 11) / 10.f);
    // Both thresholds stand here with a value on either side of each, so a pass that switches
    // branch at the wrong place shows up.
    const float extras[] = {0.04045f, 0.0031308f, 0.04f, 0.05f, 0.003f, 0.0032f, 1e-4f, 0.999f};
    for (float e : extras) {
        // The index runs on from 1331, so the first extra lands in row 35, column 36. One entry
        // puts a low value in red, a high one in green and half the low one in blue.
        m.at<Px>(i / 37, i % 37) = Px(e, 1.f - e, e * 0.5f, 0.3f);
        ++i;
    }
    return m;
}

// Below the knee the curve is a straight line, above it a power of 2.4: 0.5 becomes about 0.214.
// Starting from a copy carries alpha through unchanged.
Px srgbToLinear(const Px& s)
{
    Px o = s;
    for (int c = 0; c < 3; ++c)
        o[c] = s[c] <= 0.04045f ? s[c] * 0.0773993808f : std::pow(s[c] * 0.94786729857f + 0.05213270142f, 2.4f);
    return o;
}

// The inverse of srgbToLinear. The two knees belong together: 0.0031308 * 12.92 is about 0.04045,
// so both functions change branch at the same colour.
Px linearToSrgb(const Px& l)
{
    Px o = l;
    for (int c = 0; c < 3; ++c)
        o[c] = l[c] <= 0.0031308f ? l[c] * 12.92f : 1.055f * std::pow(l[c], 0.41666666666f) - 0.055f;
    return o;
}

// The U and V coefficients each add up to 0, so every grey gets exactly the 0.5 offset in both.
// Pure red gives V = 1.115, which is outside 0..1, so the targets have to be float to hold it.
Px rgbToYuv(const Px& c)
{
    return Px(luma(c[0], c[1], c[2]), -0.09991f * c[0] - 0.33609f * c[1] + 0.436f * c[2] + 0.5f,
              0.615f * c[0] - 0.55861f * c[1] - 0.05639f * c[2] + 0.5f, c[3]);
}

// Expects u and v with the 0.5 offset already taken off; the caller does that. With both at 0 all
// three channels equal y.
cv::Vec3f yuvToRgb(float y, float u, float v)
{
    return cv::Vec3f(y - 0.000005767485569f * u + 1.280324266293523f * v,
                     y - 0.214819843611307f * u - 0.380589675732042f * v,
                     y + 2.127983079199983f * u + 0.000011039744505f * v);
}

// The ordering of the hue formula: q.x largest, min(q.w, q.y) smallest.
cv::Vec4f hueOrder(const Px& c)
{
    // p holds the larger of green and blue, the smaller, the hue offset to use if red is largest,
    // and the offset to use if it is not. For (0.2, 0.6, 0.4) p is (0.6, 0.4, 0, -1/3) and the
    // result (0.6, 0.4, -1/3, 0.2). Equal channels take the second branch on both lines.
    const cv::Vec4f p = c[1] < c[2] ? cv::Vec4f(c[2], c[1], -1.f, 2.f / 3.f) : cv::Vec4f(c[1], c[2], 0.f, -1.f / 3.f);
    return c[0] < p[0] ? cv::Vec4f(p[0], p[1], p[3], c[0]) : cv::Vec4f(c[0], p[1], p[2], p[0]);
}

Px rgbToHsv(const Px& c)
{
    const cv::Vec4f q = hueOrder(c);
    const float d = q[0] - std::min(q[3], q[1]);
    // The small terms keep both divisions finite: d is 0 for greys and q[0] is 0 for black. The
    // absolute value folds negative hues back: (0.2, 0.6, 0.4) gives |-1/3 - 0.2 / 2.4|, about
    // 0.417, or 150 degrees.
    return Px(std::fabs(q[2] + (q[3] - q[1]) / (6.f * d + 1e-5f)), d / (q[0] + 1e-5f), q[0], c[3]);
}

Px rgbToHsl(const Px& c)
{
    const cv::Vec4f q = hueOrder(c);
    const float mx = q[0], mn = std::min(q[3], q[1]), d = mx - mn;
    // Here the small term is in the numerator as well, so a grey gets 1e-5 / 1e-5 = hue 1 where
    // rgbToHsv gives 0. Both are the same angle.
    return Px(std::fabs(q[2] + (q[3] - q[1] + 1e-5f) / (6.f * d + 1e-5f)),
              d / ((1.f - std::fabs(mx + mn - 1.f)) + 1e-5f), (mx + mn) / 2.f, c[3]);
}

Px rgbToHcy(const Px& c)
{
    const cv::Vec4f q = hueOrder(c);
    const float d = q[0] - std::min(q[3], q[1]);
    // The second channel is the plain difference of largest and smallest, not divided by anything,
    // so hcyToRgb can multiply by it directly.
    return Px(std::fabs(q[2] + (q[3] - q[1]) / (6.f * d + 1e-5f)), d, luma(c[0], c[1], c[2]), c[3]);
}

// Three clamped triangle waves, a third of a turn apart, give the fully saturated colour of a hue:
// h = 0 yields (1, 0, 0). Because of fract, hue 1 gives the same colour as hue 0.
cv::Vec3f pureHue(float h)
{
    const float offs[3] = {1.f, 2.f / 3.f, 1.f / 3.f};
    cv::Vec3f p;
    for (int i = 0; i < 3; ++i)
        p[i] = std::min(1.f, std::max(0.f, std::fabs(fract(h + offs[i]) * 6.f - 3.f) - 1.f));
    return p;
}

Px hsvToRgb(const Px& s)
{
    const cv::Vec3f p = pureHue(s[0]);
    Px o;
    // Blends from white to the pure hue by saturation, then scales by value. At saturation 0 the
    // hue drops out, so its arbitrary value for greys does no harm.
    for (int i = 0; i < 3; ++i)
        o[i] = s[2] * (1.f + (p[i] - 1.f) * s[1]);
    o[3] = s[3];
    return o;
}

Px hslToRgb(const Px& s)
{
    const cv::Vec3f p = pureHue(s[0]);
    // Undoes the division in rgbToHsl to get the channel spread back; each channel is then centred
    // on the lightness.
    const float c = (1.f - std::fabs(2.f * s[2] - 1.f)) * s[1];
    return Px(p[0] * c + s[2] - c / 2.f, p[1] * c + s[2] - c / 2.f, p[2] * c + s[2] - c / 2.f, s[3]);
}

Px hcyToRgb(const Px& s)
{
    const cv::Vec3f t = pureHue(s[0]) * s[1];
    // Adding k to all three channels raises the luma by exactly k, since the weights add up to 1.
    // The result therefore has luma s[2].
    const float k = s[2] - luma(t[0], t[1], t[2]);
    return Px(t[0] + k, t[1] + k, t[2] + k, s[3]);
}

cv::Mat apply(const cv::Mat& in, const Formula& f)
{
    cv::Mat out(in.size(), CV_32FC4);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x)
            out.at<Px>(y, x) = f(in.at<Px>(y, x));
    return out;
}

// Largest difference, with hues compared around the circle.
double worst(const cv::Mat& a, const cv::Mat& b, bool hueInRed = false)
{
    double w = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            for (int c = 0; c < a.channels(); ++c) {
                // Each image is indexed with its own channel count, so b needs at least the size
                // and channels of a. Both must hold floats.
                double d = std::fabs(double(a.ptr<float>(y)[x * a.channels() + c]) - b.ptr<float>(y)[x * b.channels() + c]);
                // Hues 0.98 and 0.01 differ by 0.97 as numbers but only by 0.03 around the circle.
                if (hueInRed && c == 0)
                    d = std::min(d, std::fabs(1.0 - d));
                w = std::max(w, d);
            }
    return w;
}

// Each colour is drawn as a 3 x 3 block and read back at the block centres:
// linear filtering then only ever blends a texel with copies of itself. (The
// hue formulas divide by 6d + 1e-5, so near greys a blend of neighbours at
// the level of float rounding would move the hue by whole percents.)
cv::Mat blocks(const cv::Mat& m)
{
    cv::Mat big;
    cv::resize(m, big, cv::Size(), 3, 3, cv::INTER_NEAREST);
    return big;
}

cv::Mat centres(const cv::Mat& big)
{
    // Keeps the type of the input and copies whole elements, so one-, two- and four-channel
    // results all work. Pixel (y, x) comes from (3y + 1, 3x + 1), the middle of its block.
    cv::Mat small(big.rows / 3, big.cols / 3, big.type());
    for (int y = 0; y < small.rows; ++y)
        for (int x = 0; x < small.cols; ++x)
            std::memcpy(small.ptr(y, x), big.ptr(y * 3 + 1, x * 3 + 1), big.elemSize());
    return small;
}

// Takes an image through a pass and back at its original size. The output is allocated beforehand
// because some passes null an output that has no image. The format also decides the channel count
// of the result: GL_R32F gives one, GL_RG32F two.
cv::Mat run(void (*pass)(const TSFbo&, TSFbo&), const cv::Mat& in, uint outFormat = GL_RGBA32F)
{
    const TSFbo src(blocks(in), GL_RGBA32F);
    TSFbo out(src.size(), outFormat);
    pass(src, out);
    return centres(out.dataToMat(TSFbo::toCvType(outFormat), true));
}
}

TEST_F(GlColorSpaceTest, OneInputPassesMatchTheirFormulas)
{
    const cv::Mat grid = colourGrid();
    struct Case { const char* name; void (*pass)(const TSFbo&, TSFbo&); Formula f; bool hue; };
    // The last field is true where the first output channel is a hue, so that worst compares it
    // around the circle.
    const Case cases[] = {
        {"sRGB2Linear", &GlColorSpace::sRGB2Linear, srgbToLinear, false},
        {"linear2SRGB", &GlColorSpace::linear2SRGB, linearToSrgb, false},
        {"RGB2YUV", &GlColorSpace::RGB2YUV, rgbToYuv, false},
        {"RGB2HSV", &GlColorSpace::RGB2HSV, rgbToHsv, true},
        {"RGB2HSL", &GlColorSpace::RGB2HSL, rgbToHsl, true},
        {"RGB2HCY", &GlColorSpace::RGB2HCY, rgbToHcy, true},
    };
    for (const Case& c : cases)
        EXPECT_LE(worst(run(c.pass, grid), apply(grid, c.f), c.hue), 1e-4) << c.name;

    // The inverse passes, fed with the forward formulas' own outputs.
    struct Inverse { const char* name; void (*pass)(const TSFbo&, TSFbo&); Formula forward, f; };
    // Feeding CPU results keeps the directions apart: a wrong forward pass cannot hide a matching
    // mistake in the inverse.
    const Inverse inverses[] = {
        {"YUV2RGB", &GlColorSpace::YUV2RGB, rgbToYuv,
         [](const Px& s) { const cv::Vec3f c = yuvToRgb(s[0], s[1] - 0.5f, s[2] - 0.5f); return Px(c[0], c[1], c[2], s[3]); }},
        {"HSV2RGB", &GlColorSpace::HSV2RGB, rgbToHsv, hsvToRgb},
        {"HSL2RGB", &GlColorSpace::HSL2RGB, rgbToHsl, hslToRgb},
        {"HCY2RGB", &GlColorSpace::HCY2RGB, rgbToHcy, hcyToRgb},
    };
    for (const Inverse& c : inverses) {
        const cv::Mat encoded = apply(grid, c.forward);
        const cv::Mat back = run(c.pass, encoded);
        EXPECT_LE(worst(back, apply(encoded, c.f)), 1e-4) << c.name;
        // And the round trip comes home.
        EXPECT_LE(worst(back, grid), 2e-4) << c.name << " round trip";
    }
}

TEST_F(GlColorSpaceTest, LumaAndChromaPlanes)
{
    const cv::Mat grid = colourGrid();
    const cv::Mat y = run(&GlColorSpace::RGB2Y, grid, GL_R32F);
    const cv::Mat uv = run(&GlColorSpace::RGB2UV, grid, GL_RG32F);
    const cv::Mat yuv = apply(grid, rgbToYuv);
    cv::Mat planes[4];
    cv::split(yuv, planes);
    cv::Mat expectedUV;
    // U and V are joined into two channels to match the layout read back from GL_RG32F.
    cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, expectedUV);
    EXPECT_LE(worst(y, planes[0]), 1e-4);
    EXPECT_LE(worst(uv, expectedUV), 1e-4);

    // Y and UV planes back to RGB, alpha 1.
    const TSFbo yImage(blocks(y), GL_R32F), uvImage(blocks(uv), GL_RG32F);
    TSFbo rgb(yImage.size(), GL_RGBA32F);
    GlColorSpace::YUV2RGB(yImage, uvImage, rgb);
    cv::Mat expected = grid.clone();
    for (int r = 0; r < expected.rows; ++r)
        for (int c = 0; c < expected.cols; ++c)
            expected.at<Px>(r, c)[3] = 1.f;
    EXPECT_LE(worst(centres(rgb.dataToMat(CV_32FC4, true)), expected), 2e-4);

    // RGB2Y of pure red into a one-channel 16-bit image.
    const TSFbo red(QSize(2, 2), GL_RGBA16, QColor(255, 0, 0));
    TSFbo y16(red.size(), GL_R16);
    GlColorSpace::RGB2Y(red, y16);
    // A 16-bit channel has steps of about 0.000015, well inside the tolerance.
    EXPECT_NEAR(y16.dataToMat(CV_32FC1, true).at<float>(0, 0), 0.2126f, 1e-4);
}

TEST_F(GlColorSpaceTest, LumaReplacement)
{
    const cv::Mat grid = colourGrid();
    cv::Mat newY(grid.size(), CV_32FC1);
    // Random luma unrelated to the colours makes the scale factor vary widely, and results may
    // exceed 1, which the float target keeps.
    cv::randu(newY, 0.0, 1.0);
    const TSFbo rgb(blocks(grid), GL_RGBA32F), y(blocks(newY), GL_R32F);
    TSFbo out(rgb.size(), GL_RGBA32F);
    GlColorSpace::YModifyRGB(y, rgb, out);
    cv::Mat expected(grid.size(), CV_32FC4);
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c) {
            const Px s = grid.at<Px>(r, c);
            // The 0.02 offset keeps the divisor above zero for black. Black with a new luma of 0.5
            // gives k = 0.52 / 0.02 = 26, and 26 * 0.02 - 0.02 = 0.5, a mid grey.
            const float old = luma(s[0] + 0.02f, s[1] + 0.02f, s[2] + 0.02f);
            const float k = (newY.at<float>(r, c) + 0.02f) / old;
            expected.at<Px>(r, c) = Px(k * (s[0] + 0.02f) - 0.02f, k * (s[1] + 0.02f) - 0.02f,
                                       k * (s[2] + 0.02f) - 0.02f, s[3]);
        }
    EXPECT_LE(worst(centres(out.dataToMat(CV_32FC4, true)), expected), 1e-4);

    // With the colour's own luma the colour comes back.
    cv::Mat ownY(grid.size(), CV_32FC1);
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c) {
            const Px s = grid.at<Px>(r, c);
            ownY.at<float>(r, c) = luma(s[0], s[1], s[2]);
        }
    GlColorSpace::YModifyRGB(TSFbo(blocks(ownY), GL_R32F), rgb, out);
    EXPECT_LE(worst(centres(out.dataToMat(CV_32FC4, true)), grid), 1e-4);
}

TEST_F(GlColorSpaceTest, GammaMakesAnImageInTheRequestedFormat)
{
    cv::Mat m(2, 2, CV_32FC4, cv::Scalar(0.25, 0.25, 0.25, 0.4));
    const TSFbo in(m, GL_RGBA16F);
    // Format 0 keeps the input's format. The exponent is the inverse of the argument, so 0.25
    // becomes 0.5, while alpha stays at 0.4.
    const TSFbo out = GlColorSpace::gamma(in, 2.0f, 0);
    EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16F));
    const Px p = out.dataToMat(CV_32FC4, true).at<Px>(1, 1);
    EXPECT_NEAR(p[0], 0.5f, 1e-3);
    EXPECT_NEAR(p[3], 0.4f, 1e-3);
    EXPECT_EQ(GlColorSpace::gamma(in, 2.0f, GL_RGBA32F).internalFormat(), uint(GL_RGBA32F));

    const TSFbo null;
    const TSFbo same = GlColorSpace::gamma(null, 2.0f, 0);
    EXPECT_TRUE(same.isEmpty());
}

TEST_F(GlColorSpaceTest, GuardsLeaveOrNullTheOutput)
{
    const TSFbo valid(QSize(4, 4), GL_RGBA32F, QColor(255, 0, 0));
    const TSFbo null;

    // A null input leaves an allocated output alone.
    TSFbo kept(QSize(4, 4), GL_RGBA32F, QColor(0, 255, 0));
    // A pass that draws changes the uid, so an equal uid afterwards shows that the output was not
    // touched.
    const uint uid = kept.uid();
    GlColorSpace::sRGB2Linear(null, kept);
    EXPECT_EQ(kept.uid(), uid);
    EXPECT_EQ(kept.colorAt(QPointF(0, 0)), QColor(0, 255, 0));

    // The cylinders null their output when their guard fails.
    TSFbo noOut;
    GlColorSpace::RGB2HSV(valid, noOut);
    EXPECT_TRUE(noOut.isEmpty());
    TSFbo out(QSize(4, 4), GL_RGBA32F);
    // Unlike sRGB2Linear above, this discards an output that was allocated, so callers must not
    // count on its old content after a failed guard.
    GlColorSpace::HSV2RGB(null, out);
    EXPECT_TRUE(out.isEmpty());

    // Pure red: hue 0, saturation just under 1, value 1; grey: hue 0 in HSV, 1 in HSL.
    TSFbo hsv(QSize(4, 4), GL_RGBA32F);
    GlColorSpace::RGB2HSV(valid, hsv);
    const Px h = hsv.dataToMat(CV_32FC4, true).at<Px>(0, 0);
    EXPECT_NEAR(h[0], 0.f, 1e-6);
    EXPECT_FLOAT_EQ(h[1], 1.f / (1.f + 1e-5f));
    EXPECT_FLOAT_EQ(h[2], 1.f);
    const TSFbo grey(cv::Mat(2, 2, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1)), GL_RGBA32F);
    TSFbo hsl(grey.size(), GL_RGBA32F);
    GlColorSpace::RGB2HSL(grey, hsl);
    const Px l = hsl.dataToMat(CV_32FC4, true).at<Px>(0, 0);
    EXPECT_NEAR(l[0], 1.f, 1e-4);
    EXPECT_NEAR(l[1], 0.f, 1e-6);
    EXPECT_NEAR(l[2], 0.5f, 1e-6);
}

TEST_F(GlColorSpaceTest, ClearSetsEveryPixel)
{
    TSFbo out(QSize(5, 3), GL_RGBA32F);
    const uint uid = out.uid();
    GlColorSpace::clearRGBA(QVector4D(0.1f, 0.2f, 0.3f, 0.4f), out);
    // New content must bring a new uid, because GLCache::get compares uids to tell whether an
    // entry still matches.
    EXPECT_NE(out.uid(), uid);
    const cv::Mat m = out.dataToMat(CV_32FC4, true);
    EXPECT_LE(worst(m, cv::Mat(3, 5, CV_32FC4, cv::Scalar(0.1, 0.2, 0.3, 0.4))), 1e-7);
}

TEST_F(GlColorSpaceTest, ScrambleThenDescrambleIsTheIdentity)
{
    // Every 8-bit value in every channel, on a real photo's worth of mixing.
    cv::Mat rgb(256, 256, CV_8UC3), alpha(256, 256, CV_8UC1);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Columns run through all values of the first channel and rows through those of the
            // second. As 7 is odd, the third also takes all 256 values within each row.
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar((x * 7 + y * 13) & 255));
            alpha.at<uchar>(y, x) = uchar((x + y) & 255);
        }
    // Scrambling works in place and a plain cv::Mat assignment shares its pixels, so clones are
    // needed to keep the originals for comparison.
    cv::Mat scrambled = rgb.clone(), scrambledA = alpha.clone();
    GlColorSpace::scrambleRGB(scrambled);
    GlColorSpace::scrambleA(scrambledA);
    // Without this, a scramble and a descramble that both did nothing would pass the round trip.
    EXPECT_GT(cv::norm(scrambled, rgb, cv::NORM_INF), 0.0);
    EXPECT_EQ(scrambledA.at<uchar>(0, 0), 255);

    cv::Mat planes[3];
    cv::split(scrambled, planes);
    cv::Mat rgba;
    cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2], scrambledA}, rgba);
    const TSFbo stored(rgba, GL_RGBA8);
    const TSFbo restored = GlColorSpace::deScrambeRGBA(stored, true);
    EXPECT_EQ(restored.internalFormat(), uint(GL_RGBA8));
    cv::Mat expected;
    // The planes can be reused because the earlier merge copied them into rgba.
    cv::split(rgb, planes);
    cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2], alpha}, expected);
    // The difference must be exactly 0: a stored image that comes back one step off in any channel
    // is a failure.
    EXPECT_EQ(vltest::maxAbsDiff(restored.dataToMat(CV_8UC4, true), expected), 0.0);

    // Without invAlpha the stored alpha passes; scrambleA twice restores.
    const cv::Mat keptAlpha = GlColorSpace::deScrambeRGBA(stored, false).dataToMat(CV_8UC4, true);
    EXPECT_EQ(keptAlpha.at<cv::Vec4b>(10, 20)[3], scrambledA.at<uchar>(10, 20));
    GlColorSpace::scrambleA(scrambledA);
    EXPECT_EQ(vltest::maxAbsDiff(scrambledA, alpha), 0.0);
    EXPECT_TRUE(GlColorSpace::deScrambeRGBA(TSFbo(), true).isEmpty());
}
