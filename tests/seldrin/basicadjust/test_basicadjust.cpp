// Tone and colour passes on a 16-bit photograph against CPU float ports of their
// formulas; neutral settings are the identity.
#include "seldrin/colorscience.h"
#include "seldrin/gladjust.h"
#include "seldrin/glbasicimageadjustment.h"
#include "corvane/glcolorspace.h"
#include "corvane/imageio/workspace.h"
#include "seldrintest/seldrintest.h"
#include "seldrintest/toneref.h"

using namespace seldrintest;

namespace {

// Checks the GPU tone and colour passes by running the same formulas on the CPU and comparing
// pixel by pixel. A test takes a small photograph as a float matrix, uploads it, lets a pass draw
// into a framebuffer, downloads the result and bounds its largest difference from the CPU port.
// Neutral settings are also compared with the input itself, which catches an error that pass and
// port share. The ports read the working gamma from the same global as the rest of the program.
class BasicAdjust : public SeldrinGlTest
{
protected:
    cv::Mat photo() const { return photo16("coffee.png", cv::Rect(150, 100, 80, 60)); }
};

namespace ref = vltest::toneref;

// The two weight sets aren't interchangeable: kLumaG belongs to cpuAdjustRGBfromY and the luma fed
// to it, kLuma709 to the other passes here.
const cv::Vec3f kLumaG(ref::kLumaG);
const cv::Vec3f kLuma709(ref::kLuma709);

float dot3(const cv::Vec3f& a, const cv::Vec3f& b)
{
    return a.dot(b);
}

// Like the two helpers after it, this runs the shared formula in double and rounds the result to
// the float the ports work in.
cv::Vec3f rgb2hsv(const cv::Vec3f& c)
{
    return cv::Vec3f(ref::rgb2hsv(cv::Vec3d(c)));
}

cv::Vec3f protectedClamp(const cv::Vec3f& rgb, float y)
{
    return cv::Vec3f(ref::protectedClamp(cv::Vec3d(rgb), y));
}

cv::Matx33f sliderMatrix(float t, float n)
{
    return cv::Matx33f(ref::sliderMatrix(t, n));
}

using LightRoom = ref::LightRoom;

// Alpha is passed through untouched; only the three colours go through the formula.
cv::Mat cpuLightRoom(const cv::Mat& in, const LightRoom& p)
{
    return perPixel(in, [&](cv::Vec4f src, int, int) {
        const cv::Vec3d rgb = ref::lightRoom(cv::Vec3d(src[0], src[1], src[2]), p, Workspace::m_workingGamma);
        return cv::Vec4f(float(rgb[0]), float(rgb[1]), float(rgb[2]), src[3]);
    });
}

// Bends saturation s with exponent u[0] above the threshold u[2] and u[1] below it, then fades the
// effect in with s * v, so that dark or greyish colours keep their saturation. With u = {0.7, 0.9,
// 0.3, 0.2}, s = 0.5 and v = 0.4, the power gives 0.616, and since s * v reaches 0.2 it applies in
// full.
float satCurve(float s, float v, const cv::Vec4f& u, float deSat)
{
    // The factor on the lower branch makes both branches meet at u[2], where each gives about u[2]
    // to the power u[0]. The small addend keeps the division finite for a threshold of 0.
    float sc = s > u[2] ? std::pow(s, u[0]) : std::pow(s, u[1]) * std::pow(u[2], u[0]) / (std::pow(u[2], u[1]) + 1e-5f);
    const float t = smoothstepf(0, u[3], s * v);
    sc = (1 - t) * s + t * sc;
    return std::min(std::max(mixf(sc, 0, deSat), 0.0f), 1.0f);
}

cv::Mat cpuTempTintSat(const cv::Mat& in, float t, float n, const cv::Vec4f& u, float deSat)
{
    const float g = Workspace::m_workingGamma;
    const cv::Matx33f M = sliderMatrix(t, n);
    return perPixel(in, [&](cv::Vec4f src, int, int) {
        const cv::Vec3f l(std::pow(src[0], g), std::pow(src[1], g), std::pow(src[2], g));
        // The luminance is taken before the white balance matrix, so the later gain undoes the
        // brightness change of both the matrix and the saturation curve.
        const float yIn = dot3(kLuma709, l);
        cv::Vec3f rgb = M * l;
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::min(std::max(rgb[i], 0.0f), 1.0f);
        cv::Vec3f hsv = rgb2hsv(rgb);
        hsv[1] = satCurve(hsv[1], hsv[2], u, deSat);
        rgb = hsv2rgb(hsv);
        // The 0.01 on both sides keeps the gain finite for black and leaves it at 1 when the
        // luminance hasn't changed.
        rgb *= (yIn + 0.01f) / (dot3(kLuma709, rgb) + 0.01f);
        rgb = protectedClamp(rgb, yIn);
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::pow(std::max(rgb[i], 0.0f), 1 / g);
        return clamp01(cv::Vec4f(rgb[0], rgb[1], rgb[2], src[3]));
    });
}

cv::Mat cpuHueSat(const cv::Mat& in, float hue, const cv::Vec4f& u, float deSat)
{
    return perPixel(in, [&](cv::Vec4f src, int, int) {
        cv::Vec3f c(src[0], src[1], src[2]);
        for (int i = 0; i < 3; ++i)
            c[i] = std::min(std::max(c[i], 0.0f), 1.0f);
        cv::Vec3f hsv = rgb2hsv(c);
        float h = hsv[0] + hue;
        // Hue is counted in turns and wrapped once, so the shift must lie within -1..1. For
        // example 0.95 + 0.1 becomes 0.05, and 0.1 - 0.3 becomes 0.8.
        h = h < 0 ? h + 1 : (h > 1 ? h - 1 : h);
        const cv::Vec3f o = hsv2rgb(cv::Vec3f(h, satCurve(hsv[1], hsv[2], u, deSat), hsv[2]));
        return cv::Vec4f(o[0], o[1], o[2], src[3]);
    });
}

// Scales each colour to the new luma y, then moves it toward or away from grey at that luma. y
// must be a one-channel float matrix of the same size.
cv::Mat cpuAdjustRGBfromY(const cv::Mat& in, const cv::Mat& y, float sat, bool comp)
{
    return perPixel(in, [&](cv::Vec4f src, int x, int yy) {
        const cv::Vec3f c(src[0], src[1], src[2]);
        const float yOut = std::min(std::max(y.at<float>(yy, x), 0.0f), 1.0f);
        const float gain = (yOut + 0.01f) / (dot3(kLumaG, c) + 0.01f);
        const float gL = std::min(std::max(gain, 0.25f), 1.0f);
        // Darkening shrinks the colour differences along with the luma, and compensation widens
        // them again: a gain of 0.5 halves them and k doubles. The limit of 0.25 caps this at four
        // times, and a gain above 1 isn't compensated.
        const float k = comp ? sat / gL : sat;
        cv::Vec3f rgb = cv::Vec3f(yOut, yOut, yOut) + (gain * c - cv::Vec3f(yOut, yOut, yOut)) * k;
        rgb = protectedClamp(rgb, yOut);
        return clamp01(cv::Vec4f(rgb[0], rgb[1], rgb[2], src[3]));
    });
}

TSFbo like(const TSFbo& in)
{
    return TSFbo(in.size(), in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
}

cv::Mat lumaOf(const cv::Mat& rgba, const cv::Vec3f& w)
{
    // The input must hold four floats per pixel, because at<Vec4f> reads the memory as such
    // without converting.
    cv::Mat y(rgba.size(), CV_32F);
    for (int i = 0; i < int(rgba.total()); ++i) {
        const cv::Vec4f c = rgba.at<cv::Vec4f>(i);
        y.at<float>(i) = w[0] * c[0] + w[1] * c[1] + w[2] * c[2];
    }
    return y;
}

}

TEST_F(BasicAdjust, SimulateLightRoomMatchesItsFormula)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    for (const LightRoom& p : {LightRoom{0, 0, 0, 0, 0, 0, 0, 0, 0}, LightRoom{0.4f, -0.3f, 0.5f, 0.3f, 0.6f, 0.5f, -0.4f, 0.3f, 0.2f},
                               LightRoom{-0.6f, 0.5f, -0.5f, -0.4f, -0.5f, -0.6f, 0.7f, -0.5f, -0.3f}}) {
        TSFbo out = like(img);
        GLBasicImageAdjustment::simulateLightRoom(img, p.t, p.n, p.sat, p.ex, p.ct, p.sh, p.hl, p.bl, p.wh, out);
        const cv::Mat got = download(out);
        EXPECT_LT(maxAbs(got, cpuLightRoom(in, p)), 3e-3) << p.t << " " << p.ex;
        // Only the first row has both at 0, so only it is compared with the photograph itself.
        if (p.t == 0 && p.ex == 0) {
            EXPECT_LT(maxAbs(got, in), 2e-3) << "all 0 is the identity";
        }
    }
}

TEST_F(BasicAdjust, HueSaturationAndTemperatureTintSaturation)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    struct Case { float hue; cv::Vec4f u; float deSat; };
    for (const Case& c : {Case{0.1f, {0.7f, 0.9f, 0.3f, 0.2f}, 0.0f}, Case{-0.3f, {1.3f, 1.1f, 0.2f, 0.0f}, 0.4f}}) {
        TSFbo out = like(img);
        // The port receives the same four curve values in the same order, u[0] to u[3], so a
        // swapped argument on either side shows up as a difference.
        GLBasicImageAdjustment::hueSaturationVibrance(img, out, c.hue, c.u[0], c.u[1], c.u[2], c.u[3], c.deSat);
        EXPECT_LT(maxAbs(download(out), cpuHueSat(in, c.hue, c.u, c.deSat)), 3e-3) << c.hue;
    }
    struct Tts { float t, n; cv::Vec4f u; float deSat; };
    for (const Tts& c : {Tts{0.5f, 0.3f, {0.8f, 0.9f, 0.3f, 0.2f}, 0.0f}, Tts{-0.7f, -0.4f, {1.2f, 1.0f, 0.2f, 0.1f}, 0.3f}}) {
        TSFbo o = like(img);
        GLBasicImageAdjustment::temperatureTintSat(img, c.t, c.n, c.u[0], c.u[1], c.u[2], c.u[3], c.deSat, o);
        EXPECT_LT(maxAbs(download(o), cpuTempTintSat(in, c.t, c.n, c.u, c.deSat)), 3e-3) << c.t;
    }
    // Neutral white balance and curve: the picture back (up to the HSV round trip's
    // guard against division by zero, which shows in the darkest colours).
    TSFbo out = like(img);
    // Exponents of 1 make both branches of the curve return s, nearly exactly below the threshold,
    // so the other curve values hardly matter.
    GLBasicImageAdjustment::temperatureTintSat(img, 0, 0, 1, 1, 0.5f, 0.1f, 0, out);
    EXPECT_LT(maxAbs(download(out), in), 8e-3);
    // Warming raises red against blue but keeps the luma.
    GLBasicImageAdjustment::temperatureTintSat(img, 0.6f, 0, 1, 1, 0.5f, 0.1f, 0, out);
    const cv::Mat warm = download(out);
    // Channel 0 is red and 2 is blue. The photograph's own red surplus is the baseline, and the
    // warm one must exceed it by 0.01.
    EXPECT_GT(cv::mean(warm)[0] - cv::mean(warm)[2], cv::mean(in)[0] - cv::mean(in)[2] + 0.01);
    // The combined black-and-white form draws nothing.
    const cv::Mat before = download(out);
    // The target still holds the warmed picture and every slider is at 1, so any drawing would
    // alter it; the difference must be exactly 0.
    GLBasicImageAdjustment::temperatureTintSatBlackWhite(img, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, out);
    EXPECT_EQ(maxAbs(download(out), before), 0.0);
}

TEST_F(BasicAdjust, LumaCurvesMatchTheirFormulas)
{
    const cv::Mat y = lumaOf(photo(), kLuma709);
    const TSFbo Y = upload(y, GL_R16);
    struct Case { float m, s, h; };
    for (const Case& c : {Case{0, 0, 0}, Case{0.5f, 0.6f, -0.7f}, Case{-0.6f, -0.8f, 0.9f}}) {
        // The target is a float format, unlike the 16-bit integer input, so like() isn't used
        // here.
        TSFbo out = TSFbo(Y.size(), GL_R16F);
        GLBasicImageAdjustment::yMidtoneShadowHighlight(Y, c.m, c.s, c.h, out);
        EXPECT_LT(maxAbs(download(out, 1), cpuMidShadowHighlight(y, c.m, c.s, c.h)), 2e-3) << c.m;
    }
    // Black and white points move only the ends; 0 leaves the luma as it is.
    const cv::Mat same = download(GLBasicImageAdjustment::yBlackWhite(Y, 0, 0), 1);
    EXPECT_LT(maxAbs(same, y), 1e-4);
    for (float b : {0.8f, -0.6f}) {
        const float w = -b;
        // These are the slopes below 0.2 and above 0.8. For b = 0.8 the slope is 0.32 and black
        // rises to 0.2 - 0.2 * 0.32 = 0.136. For b = -0.6 it is 2.04, so an input of 0.102 already
        // reaches 0.
        const float kB = b > 0 ? 1 - 0.85f * b : 0.2f / (0.2f + 0.17f * b);
        const float kW = w < 0 ? 1 + 0.85f * w : 0.2f / (0.2f - 0.17f * w);
        cv::Mat ref = y.clone();
        for (float& v : cv::Mat_<float>(ref)) {
            if (v < 0.2f)
                v = 0.2f + (v - 0.2f) * mixf(kB, 1, smoothstepf(-0.05f, 0.05f, v - 0.2f));
            else if (v > 0.8f)
                v = 0.8f + (v - 0.8f) * mixf(1, kW, smoothstepf(-0.05f, 0.05f, v - 0.8f));
        }
        // Steepened ends run past the range (black reaches -0.208 for b = -0.6), so the reference
        // is cut to 0..1 before comparing.
        EXPECT_LT(maxAbs(download(GLBasicImageAdjustment::yBlackWhite(Y, b, w), 1), cv::min(cv::max(ref, 0), 1)), 1e-3)
            << b;
    }
    struct Bmw { float b, m, w; };
    for (const Bmw& c : {Bmw{0, 0, 0}, Bmw{0.5f, -0.6f, 0.7f}, Bmw{-0.7f, 0.5f, -0.4f}}) {
        TSFbo bmw = TSFbo(Y.size(), GL_R16F);
        GLBasicImageAdjustment::yBlackMidToneWhite(Y, c.b, c.m, c.w, bmw);
        // The midtone move of the pivot p to q, then the slopes of the luma curve.
        const double m2 = std::copysign(double(c.m) * c.m, double(c.m));
        // For m = -0.6 the signed square is -0.36, which puts p at 0.608 and q at 0.392. The slope
        // is then 0.645 below p and 1.551 above it, so 0 and 1 stay where they are while the
        // middle darkens.
        const float p = float(0.5 - 0.3 * m2), q = float(0.5 + 0.3 * m2);
        cv::Mat moved(y.size(), CV_32F);
        for (int i = 0; i < int(y.total()); ++i) {
            const float d = y.at<float>(i) - p;
            moved.at<float>(i) = q + mixf(q / p, (1 - q) / (1 - p), smoothstepf(-0.075f, 0.075f, d)) * d;
        }
        // The midtone move comes first and the ends act on its result, with b as the shadow and w
        // as the highlight amount and no further midtone change.
        EXPECT_LT(maxAbs(download(bmw, 1), cpuMidShadowHighlight(moved, 0, c.b, c.w)), 2e-3) << c.b;
    }
}

TEST_F(BasicAdjust, LinearColourMapsPullOverflowTowardGrey)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    const cv::Mat lin = download(GLBasicImageAdjustment::rgbLinear(img, QVector3D(1.6f, 1.2f, 0.9f), QVector3D(0.05f, 0, -0.02f)));
    const cv::Mat ref = perPixel(in, [](cv::Vec4f c, int, int) {
        cv::Vec3f rgb(c[0] * 1.6f + 0.05f, c[1] * 1.2f, c[2] * 0.9f - 0.02f);
        // The luma is measured on the mapped colour before any cutting, so it still includes the
        // overflow.
        rgb = protectedClamp(rgb, dot3(kLuma709, rgb));
        return clamp01(cv::Vec4f(rgb[0], rgb[1], rgb[2], c[3]));
    });
    EXPECT_LT(maxAbs(lin, ref), 2e-3);
    for (float b : {0.5f, -0.4f}) {
        const float w = 0.6f * b;
        const float bl = -0.2f * b;
        // The levels stretch the span from bl to 1 - 0.2 * w onto 0..1. For b = 0.5, w is 0.3 and
        // bl is -0.1, so k = 1 / 1.04: an input of -0.1 would give 0, and 0.94 gives 1.
        const float k = float(1.0 / ((1.0 - 0.2 * double(w)) - double(bl)));
        const cv::Mat bwRef = perPixel(in, [&](cv::Vec4f c, int, int) {
            cv::Vec3f rgb(k * c[0] - bl * k, k * c[1] - bl * k, k * c[2] - bl * k);
            rgb = protectedClamp(rgb, dot3(kLuma709, rgb));
            return clamp01(cv::Vec4f(rgb[0], rgb[1], rgb[2], 1.0f));
        });
        EXPECT_LT(maxAbs(download(GLBasicImageAdjustment::rgbBlackWhite(img, b, w)), bwRef), 2e-3) << b;
    }
    // Levels 0, 0 are the identity (alpha 1).
    EXPECT_LT(maxAbs(download(GLBasicImageAdjustment::rgbBlackWhite(img, 0, 0)), in), 1e-4);
}

TEST_F(BasicAdjust, AdjustRGBFromLumaMatchesItsFormula)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    // The image's own luma with saturation 1 gives the image back.
    const cv::Mat own = lumaOf(in, kLumaG);
    // With the image's own luma the gain is (y + 0.01) / (y + 0.01) = 1, so compensation has
    // nothing to do and every colour stays put. This holds only with the weights the pass itself
    // uses.
    EXPECT_LT(maxAbs(download(GLAdjust::adjustRGBfromY(img, upload(own, GL_R16), 1.0f, true)), in), 2e-3);
    // A brightened and a darkened luma, with and without compensation.
    cv::Mat changed;
    cv::pow(own, 0.6, changed);
    // Only the left half is darkened, so one image covers both directions: a luma of 0.5 becomes
    // 0.66 on the right and 0.26 on the left. Compensation acts where the gain falls below 1, as
    // it does on the left for lumas above about 0.1.
    changed(cv::Rect(0, 0, own.cols / 2, own.rows)) *= 0.4;
    const TSFbo Y = upload(changed, GL_R16);
    for (bool comp : {true, false})
        for (float sat : {1.0f, 0.5f})
            EXPECT_LT(maxAbs(download(GLAdjust::adjustRGBfromY(img, Y, sat, comp)), cpuAdjustRGBfromY(in, changed, sat, comp)),
                      2e-3) << comp << " " << sat;
}

TEST_F(BasicAdjust, EmptyImagesGiveEmptyImagesOrNoDrawing)
{
    const TSFbo empty;
    EXPECT_TRUE(GLBasicImageAdjustment::yBlackWhite(empty, 0.2f, 0.2f).isEmpty());
    EXPECT_TRUE(GLBasicImageAdjustment::rgbBlackWhite(empty, 0.2f, 0.2f).isEmpty());
    EXPECT_TRUE(GLBasicImageAdjustment::rgbLinear(empty, QVector3D(1, 1, 1), QVector3D()).isEmpty());
    EXPECT_TRUE(GLAdjust::adjustRGBfromY(empty, empty, 1, true).isEmpty());
    // These two passes draw into a target instead of returning one, so they are checked by the
    // target still being empty after both calls.
    TSFbo out;
    GLBasicImageAdjustment::simulateLightRoom(empty, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0, out);
    GLBasicImageAdjustment::yMidtoneShadowHighlight(empty, 0.2f, 0, 0, out);
    EXPECT_TRUE(out.isEmpty());
}
