// Detail blending, base and detail tone mapping, hue bands, smudging and the
// mask-driven blur on 16-bit photographs, against CPU versions of their formulas.
#include "seldrin/glhsladjust.h"
#include "corvane/glimfilters/glops.h"
#include "seldrin/glsmudge.h"
#include "seldrin/glspatialvariantblur.h"
#include "seldrin/gltmr.h"
#include "core/messagelog.h"
#include "seldrintest/seldrintest.h"
#include "seldrin/talphablending.h"
#include <QtGui/QColor>

using namespace seldrintest;

namespace {

// Fixture for tests that run a filter on a 16-bit texture and check the read-back against a CPU
// model, or against a property such as rising PSNR, unchanged colour or an untouched input handle.
class ToneFilters : public SeldrinGlTest
{
protected:
    // A 120x80 piece of a photo enlarged to 240x160 in 16 bits.
    cv::Mat photo() const { return photo16("coffee.png", cv::Rect(200, 120, 120, 80)); }
};

float luma709(const cv::Vec4f& c)
{
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

cv::Mat lumaOf(const cv::Mat& rgba)
{
    cv::Mat y(rgba.size(), CV_32F);
    for (int i = 0; i < int(rgba.total()); ++i)
        y.at<float>(i) = luma709(rgba.at<cv::Vec4f>(i));
    return y;
}

// Both rows of weights add up to 0, so greys give (0, 0) and adding the same amount to all three
// channels changes nothing. That lets the tests judge colour apart from brightness.
cv::Vec2f chromaOf(const cv::Vec4f& c)
{
    return cv::Vec2f(-0.09991f * c[0] - 0.33609f * c[1] + 0.436f * c[2], 0.615f * c[0] - 0.55861f * c[1] - 0.05639f * c[2]);
}

// Mean distance per pixel in the chroma plane, not squared, so a few bad pixels weigh less than
// they would in PSNR.
double chromaError(const cv::Mat& a, const cv::Mat& b)
{
    double s = 0;
    for (int i = 0; i < int(a.total()); ++i)
        s += cv::norm(chromaOf(a.at<cv::Vec4f>(i)) - chromaOf(b.at<cv::Vec4f>(i)));
    return s / double(a.total());
}

// smoothstepf with crossed edges as a step, as the shaders do.
float sstep(float e0, float e1, float x)
{
    // smoothstepf alone handles only equal edges; with crossed ones its ramp would run backwards.
    // For edges -0.333 and -1.666 any x from 0 up gives 1.
    return e1 <= e0 ? (x < e0 ? 0.0f : 1.0f) : smoothstepf(e0, e1, x);
}

// The hue band model on the CPU, as the band shaders compute it.
struct HslModel
{
    // This is 1 / (2 * sigma^2); a sigma of 1/30 of a turn gives 450.
    float sigma2Inv = 449.99994f;
    // Hues are fractions of a full turn, so 0.1 is 36 degrees and 0.5 is 180.
    float centre[8] = {0.0f, 0.100000009f, 0.158333331f, 0.305555552f, 0.5f, 0.644444466f, 0.800000012f, 0.883333325f};
    // Half-width of the flat top around each centre. The fourth band, centred at 110 degrees with
    // 30 on either side, has full weight from 80 to 140 degrees.
    float width[8] = {0.027777778f, 0, 0, 0.083333336f, 0.027777778f, 0.055555556f, 0, 0};

    // The branch-free conversion of the shaders, step for step.
    static cv::Vec3f rgb2hsv(cv::Vec3f c)
    {
        const cv::Vec4f K(0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f);
        // Orders green and blue, then the next line orders the winner against red, so that q[0] is
        // the largest channel. The third and fourth entries carry the hue offset that belongs to
        // each ordering. Pure green ends as q = (1, 0, -1/3, 0) and a hue of 1/3.
        const cv::Vec4f p = c[2] <= c[1] ? cv::Vec4f(c[1], c[2], K[0], K[1]) : cv::Vec4f(c[2], c[1], K[3], K[2]);
        const cv::Vec4f q = p[0] <= c[0] ? cv::Vec4f(c[0], p[1], p[2], p[0]) : cv::Vec4f(p[0], p[1], p[3], c[0]);
        const float d = q[0] - std::min(q[3], q[1]);
        // The 1e-5 terms keep greys and black finite: with d = 0 the saturation is 0 and the hue
        // is only a leftover offset without meaning.
        return cv::Vec3f(std::abs(q[2] + (q[3] - q[1]) / (6.0f * d + 1e-5f)), d / (q[0] + 1e-5f), q[0]);
    }
    static float adjust(float v, float a, float lowK, float hiP)
    {
        // Negative amounts scale linearly down to lowK at a = -1, while positive ones apply a root
        // that lifts values between 0 and 1 and leaves both ends fixed. With v = 0.25, a = 0.4 and
        // hiP = 2.5 the exponent is 1/2 and the result 0.5. An amount of 0 changes nothing.
        return a <= 0 ? (1 + a * (1 - lowK)) * v : std::pow(std::max(v, 0.0f), 1 / (1 + hiP * a));
    }
    // Corrects by one turn at most, so h must lie from -1 up to but not including 2.
    static float wrap(float h) { return h < 0 ? h + 1 : (h >= 1 ? h - 1 : h); }
    float weight(float h, int i) const
    {
        // Distance around the hue circle, less the flat top. Hue 0.95 is 0.05 from centre 0, of
        // which 0.022 remains after the width, giving a weight of about 0.8 with the default
        // sigma.
        float d = std::abs(h - centre[i]);
        d = d > 0.5f ? 1 - d : d;
        d = std::max(d - width[i], 0.0f);
        return std::exp(-d * d * sigma2Inv);
    }
    // ag[0] to ag[2] shift hue, saturation and luma of every pixel first. ag[3] to ag[5] then act
    // on the weakly coloured branch, and the hue, sat and lum arrays on the eight bands. The two
    // branches are finally mixed by how colourful the input pixel is.
    cv::Vec4f proc(cv::Vec4f in, const float* ag, const float* hue, const float* sat, const float* lum, float colorT) const
    {
        const cv::Vec3f rgb(in[0], in[1], in[2]), hsv = rgb2hsv(rgb);
        // sv is nearly the largest channel minus the smallest. cTh fades saturation changes out
        // towards grey, where they would amplify noise: it is 0.5 at sv = 0.0375 and 1 from 0.075.
        const float yIn = luma709(in), sv = hsv[1] * hsv[2], cTh = smoothstepf(0, 0.075f, sv);
        const float hA = wrap(hsv[0] + ag[0]), sA = mixf(hsv[1], adjust(hsv[1], ag[1], 0, 2.5f), cTh);
        const float yA = adjust(yIn, ag[2], 0.25f, 1.5f);
        // The tiny share of the input keeps the division by ws defined however small the band
        // weights are. It costs almost nothing beside a weight near 1.
        cv::Vec3f sum = 0.00001f * rgb;
        float ws = 0.00001f;
        for (int i = 0; i < 8; ++i) {
            // Weighted by the input's hue, not by the shifted hA, so an overall hue shift does not
            // move a pixel into another band.
            const float w = weight(hsv[0], i);
            const float yB = adjust(yA, lum[i], 0.25f, 1.5f);
            // The colour is rebuilt at the old value hsv[2] and then scaled by the luma change.
            // The 0.01 terms keep the ratio finite on black.
            sum += w * hsv2rgb(cv::Vec3f(wrap(hA + hue[i]), adjust(sA, sat[i], 0, 2.5f), hsv[2])) * ((yB + 0.01f) / (yIn + 0.01f));
            ws += w;
        }
        const cv::Vec3f band = sum / ws;
        const float yG = adjust(yA, ag[5], 0.25f, 1.5f);
        const cv::Vec3f grey = hsv2rgb(cv::Vec3f(wrap(hA + ag[3]), mixf(sA, adjust(sA, ag[4], 0, 2.5f), cTh), hsv[2]))
                               * ((yG + 0.01f) / (yIn + 0.01f));
        // With colorT 0.3 the mix goes from the grey branch to the bands between sv of about 0.1
        // and 0.5.
        const float t = sstep(0.333f * colorT, 1.666f * colorT, sv);
        cv::Vec3f o = grey + (band - grey) * t;
        const float Y = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2], M = std::max({o[0], o[1], o[2]});
        // Pulls an overflowing colour towards its own luma just far enough for the largest channel
        // to reach 1, which keeps luma where plain clipping would lower it. With M = 1.2 and Y =
        // 0.7 the factor is 0.4, and 1.2 - 0.4 * 0.5 = 1.
        if (M > 1)
            o = o + (cv::Vec3f::all(Y) - o) * std::min(std::max((M - 1) / (M - Y), 0.0f), 1.0f);
        return cv::Vec4f(o[0], o[1], o[2], in[3]);
    }
};


}

TEST_F(ToneFilters, AlphaBlendingOfEqualImagesKeepsTheColours)
{
    const cv::Mat in = photo();
    TSFbo img = upload(in, GL_RGBA16);
    TAlphaBlending blend;
    blend.setup(1.0f);
    const cv::Mat got = download(blend.alphaBlending(img, img));
    cv::Mat want = in.clone();
    // channelOf returns a copy, so the changed alpha must be inserted again. The blend is expected
    // to output alpha 1 whatever its inputs hold.
    cv::Mat alpha = channelOf(want, 3);
    alpha.setTo(1.0f);
    cv::insertChannel(alpha, want, 3);
    EXPECT_LT(maxAbs(got, want), 2.0 / 65535.0);
}

TEST_F(ToneFilters, AlphaBlendingTakesLumaBackByStrength)
{
    const cv::Mat noisy = photo();
    cv::Mat clean;
    cv::GaussianBlur(noisy, clean, cv::Size(0, 0), 2.0);
    TSFbo c = upload(clean, GL_RGBA16);
    const TSFbo n = upload(noisy, GL_RGBA16);
    TAlphaBlending blend;
    EXPECT_EQ(blend.alphaBlending(c, n).texture(), c.texture()); // strength 0: the clean handle
    blend.setup(-1.0f);
    EXPECT_EQ(blend.alphaBlending(c, n).texture(), c.texture());
    // Carried through the loop, so each larger strength must bring the luma strictly closer to the
    // noisy image.
    double previous = 0;
    for (float strength : {0.05f, 1.0f, 50.0f}) {
        blend.setup(strength);
        const cv::Mat got = download(blend.alphaBlending(c, n));
        const double toNoisy = psnr(lumaOf(got), lumaOf(noisy));
        EXPECT_GT(toNoisy, previous) << strength;
        previous = toNoisy;
        // The colour stays the clean image's.
        EXPECT_LT(chromaError(got, clean), 2e-3) << strength;
    }
    // 45 dB is an RMS luma error of about 0.0056, so the highest strength has to restore nearly
    // all of the noisy luma.
    EXPECT_GT(previous, 45.0);
}

TEST_F(ToneFilters, TmrUnchangedBaseGivesTheInput)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    GLTMR tmr(img, 0.02f, 0.1f);
    {
        // preFilterBaseDetail has to run first. Called too early, the post filter must return an
        // empty image and log a message naming the missing step.
        vltest::MessageLog log;
        EXPECT_TRUE(tmr.postFilterAddBackDetails(img, 1.0f, false).isEmpty());
        EXPECT_TRUE(log.contains("preFilterBaseDetail"));
    }
    const TSFbo base = tmr.preFilterBaseDetail();
    ASSERT_EQ(base.size(), img.size());
    const TSFbo out = tmr.postFilterAddBackDetails(base, 1.0f, false);
    EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16));
    EXPECT_LT(maxAbs(download(out), in), 2.0 / 65535.0);
    // The base really is smoother than the image.
    EXPECT_LT(psnr(download(base), in), 40.0);

    // A brightened base: the details come back with a gain of at least 1 that grows
    // with the square root of the brightening.
    const cv::Mat b = download(base);
    const TSFbo brighter = GLOps::convertTo(base, 1.4f, 0.0f);
    // The brightened base is read back so that the reference uses the values as stored.
    const cv::Mat m = download(brighter);
    const cv::Mat got = download(tmr.postFilterAddBackDetails(brighter, 1.2f, false));
    const cv::Mat want = perPixel(in, [&](cv::Vec4f o, int x, int y) {
        const cv::Vec4f bm = m.at<cv::Vec4f>(y, x), bb = b.at<cv::Vec4f>(y, x);
        cv::Vec4f r = o;
        for (int i = 0; i < 3; ++i) {
            // Models a detail layer stored in 16 bits with 0.5 as zero, so negative details
            // survive: -0.1 is held as 0.4.
            const float d = std::round((o[i] - bb[i] + 0.5f) * 65535.0f) / 65535.0f - 0.5f;
            // o - d recovers the old base. Raising it from 0.5 to 0.7 gives sqrt(0.71 / 0.51),
            // about 1.18, and a gain of about 1.42 with the factor 1.2. The max keeps a darkened
            // base from shrinking the details.
            const float k = 1.2f * std::max(1.0f, std::sqrt((bm[i] + 0.01f) / (o[i] - d + 0.01f)));
            r[i] = bm[i] + k * d;
        }
        return clamp01(r);
    });
    EXPECT_LT(maxAbs(got, want), 3.0 / 65535.0);

    // Refined: close to the input for the unchanged base.
    EXPECT_GT(psnr(download(tmr.postFilterAddBackDetails(base, 1.0f, true)), in), 32.0);
}

TEST_F(ToneFilters, SuppressColorArtifactLowersChromaNoise)
{
    const cv::Mat clean = photo();
    // Noise in the chroma only.
    cv::Mat nu(clean.size(), CV_32F), nv(clean.size(), CV_32F);
    cv::randn(nu, 0, 0.03);
    cv::randn(nv, 0, 0.03);
    const cv::Mat noisy = perPixel(clean, [&](cv::Vec4f c, int x, int y) {
        const float u = nu.at<float>(y, x), v = nv.at<float>(y, x);
        // The u and v terms cancel in the luma weights, for example 1.2803 * 0.2126 against 0.3806
        // * 0.7152, so brightness stays put except where clamping cuts in.
        return clamp01(cv::Vec4f(c[0] + 1.2803f * v, c[1] - 0.2148f * u - 0.3806f * v, c[2] + 2.128f * u, 1.0f));
    });
    const TSFbo img = upload(noisy, GL_RGBA16);
    // At a negligible strength the input texture itself comes back, without a new image.
    EXPECT_EQ(GLTMR::suppressColorArtifact(img, img, 0.01f).texture(), img.texture());
    const cv::Mat got = download(GLTMR::suppressColorArtifact(img, img, 0.6f));
    const double before = chromaError(noisy, clean), after = chromaError(got, clean);
    std::printf("chroma error %.4f before, %.4f after\n", before, after);
    EXPECT_LT(after, 0.6 * before);
    // Guards the other side: chroma smoothing must not pay for itself with a loss of luma detail.
    EXPECT_GT(psnr(lumaOf(got), lumaOf(clean)), 35.0);

    // No iterations: the image through YUV and back, at the guide's size.
    const TSFbo guide = upload(cv::Mat(clean.rows * 2, clean.cols * 2, CV_32FC4, cv::Scalar::all(0.5)), GL_RGBA16);
    const float radii[3] = {4, 4, 4}, eps[3] = {0.01f, 0.01f, 0.01f};
    const int none[3] = {0, 0, 0};
    const TSFbo same = GLTMR::guidedFilterYUV(img, guide, radii, eps, none);
    EXPECT_EQ(same.size(), guide.size());
    cv::Mat up;
    // The guide is flat and no iterations run, so only its doubled size matters and plain bilinear
    // enlargement is the reference.
    cv::resize(noisy, up, cv::Size(clean.cols * 2, clean.rows * 2), 0, 0, cv::INTER_LINEAR);
    EXPECT_GT(psnr(download(same), up), 45.0);
}

TEST_F(ToneFilters, HslZeroSettingsAreTheIdentity)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    // Ten zeros are enough for both the overall settings and the eight bands.
    const float zero[10] = {};
    GLHSLAdjust hsl;
    for (float colorT : {0.5f, 0.0f}) {
        const TSFbo out = hsl.proc(img, zero, zero, zero, zero, colorT);
        EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16));
        EXPECT_LT(maxAbs(download(out), in), 1e-3) << colorT;
    }
    EXPECT_TRUE(hsl.proc(TSFbo(), zero, zero, zero, zero, 0.5f).isEmpty());
}

TEST_F(ToneFilters, HslBandsAgainstCpu)
{
    const cv::Mat in = photo16("astronaut.png", cv::Rect(150, 150, 120, 80));
    const TSFbo img = upload(in, GL_RGBA16);
    const float ag[6] = {0.02f, 0.3f, -0.2f, 0.0f, -0.5f, 0.4f};
    const float hue[8] = {0.05f, -0.03f, 0.0f, 0.1f, 0.0f, -0.05f, 0.02f, 0.0f};
    const float sat[8] = {0.5f, -0.5f, 0.2f, 0.0f, 1.0f, -1.0f, 0.3f, 0.0f};
    const float lum[8] = {-0.4f, 0.3f, 0.0f, 0.5f, -0.2f, 0.0f, 0.1f, -0.3f};
    GLHSLAdjust hsl;
    HslModel model;
    struct Case
    {
        // sigma is the hue falloff in turns and has to be set on both the filter and the model. A
        // colorT of 0 or -1 turns the mix into a step, so the bands act on greys as well.
        float sigma, colorT;
    } cases[] = {{1.0f / 30.0f, 0.3f}, {0.08f, 0.1f}, {0.05f, 0.0f}, {0.05f, -1.0f}};
    for (const Case& c : cases) {
        hsl.setSigma(c.sigma);
        model.sigma2Inv = float(1.0 / (2.0 * double(c.sigma) * double(c.sigma)));
        const cv::Mat got = download(hsl.proc(img, ag, hue, sat, lum, c.colorT));
        // Where grey pixels take the bands (colorT 0 or below) their hue, which is
        // not defined, decides: those pixels are left out of the comparison.
        cv::Mat want = perPixel(in, [&](cv::Vec4f p, int x, int y) {
            const cv::Vec3f hsv = HslModel::rgb2hsv(cv::Vec3f(p[0], p[1], p[2]));
            // Returning the filter's own pixel makes the difference 0 there, which takes it out of
            // the maximum.
            if (c.colorT <= 0 && hsv[1] * hsv[2] < 0.02f)
                return got.at<cv::Vec4f>(y, x);
            return clamp01(model.proc(p, ag, hue, sat, lum, c.colorT));
        });
        EXPECT_LT(maxAbs(got, want), 3e-3) << c.sigma << " " << c.colorT;
        // The settings must visibly change the picture, so agreement cannot come from two
        // untouched images.
        EXPECT_GT(maxAbs(got, in), 0.05);
    }
    // A sigma of 0 keeps the last one.
    const cv::Mat before = download(hsl.proc(img, ag, hue, sat, lum, 0.2f));
    {
        vltest::MessageLog log;
        hsl.setSigma(0.0f);
        hsl.setSigma(-1.0f);
        // Each rejected value logs one warning. The object goes on with the 0.05 of the last case.
        EXPECT_EQ(log.count(QtWarningMsg), 2);
    }
    EXPECT_EQ(maxAbs(download(hsl.proc(img, ag, hue, sat, lum, 0.2f)), before), 0.0);

    // A pixel on a band's centre (or within its width) gets that band's full change.
    const cv::Mat red(8, 8, CV_32FC4, cv::Scalar(0.8, 0.1, 0.1, 1.0));
    const float zero[8] = {}, shiftRed[8] = {0.1f, 0, 0, 0, 0, 0, 0, 0};
    GLHSLAdjust fresh;
    // A new object, since hsl still carries another sigma. Red has hue 0 and sv near 0.7, above
    // the upper mixing edge of 0.333, so only the band branch counts and the hue should move by
    // the full 0.1.
    const cv::Vec4f r = download(fresh.proc(upload(red, GL_RGBA16), zero, shiftRed, zero, zero, 0.2f)).at<cv::Vec4f>(4, 4);
    const cv::Vec3f h = HslModel::rgb2hsv(cv::Vec3f(r[0], r[1], r[2]));
    EXPECT_NEAR(h[0], 0.1f, 2e-3);
}

TEST_F(ToneFilters, BlackAndWhiteAgainstCpu)
{
    const cv::Mat in = photo16("astronaut.png", cv::Rect(150, 150, 120, 80));
    const TSFbo img = upload(in, GL_RGBA16);
    // The first eight values belong to the bands, lum[8] adjusts every pixel beforehand, and
    // lum[9] serves the weakly coloured ones.
    const float lum[10] = {0.5f, -0.3f, 0.2f, 0.0f, -0.6f, 0.4f, 0.0f, 0.1f, -0.1f, 0.3f};
    GLHSLAdjust hsl;
    HslModel model;
    const TSFbo bw = hsl.convert2BW(img, lum, 0.25f);
    EXPECT_EQ(bw.internalFormat(), uint(GL_R16));
    const cv::Mat got = channelOf(download(bw), 0);
    cv::Mat want(in.size(), CV_32F);
    for (int i = 0; i < int(in.total()); ++i) {
        const cv::Vec4f p = in.at<cv::Vec4f>(i);
        const cv::Vec3f hsv = HslModel::rgb2hsv(cv::Vec3f(p[0], p[1], p[2]));
        const float yA = HslModel::adjust(luma709(p), lum[8], 0.25f, 2.0f);
        float s = 0.00001f * yA, ws = 0.00001f;
        for (int b = 0; b < 8; ++b) {
            const float w = model.weight(hsv[0], b);
            s += w * HslModel::adjust(yA, lum[b], 0.25f, 2.0f);
            ws += w;
        }
        const float g = HslModel::adjust(yA, lum[9], 0.25f, 2.0f);
        // The edges are 0.333 and 1.666 times the 0.25 passed to convert2BW, so greys take g and
        // clearly coloured pixels the band average.
        want.at<float>(i) = std::min(std::max(mixf(g, s / ws, sstep(0.08325f, 0.4165f, hsv[1] * hsv[2])), 0.0f), 1.0f);
    }
    EXPECT_LT(maxAbs(got, want), 3e-3);
}

TEST_F(ToneFilters, SmudgeFollowsTheFlow)
{
    // Vertical stripes as the guide: the flow runs vertically, so noise smears
    // along columns.
    cv::Mat stripes(96, 128, CV_32FC4);
    for (int y = 0; y < stripes.rows; ++y)
        for (int x = 0; x < stripes.cols; ++x)
            stripes.at<cv::Vec4f>(y, x) = cv::Vec4f::all(0.5f + 0.4f * std::sin(float(x) * 0.4f));
    cv::Mat noise = vltest::randomMat(96, 128, CV_32FC4, 3);
    // Alpha is fixed at 1 because the RGB16F result has none and reads back as 1; the comparison
    // with the source further down includes it.
    noise.forEach<cv::Vec4f>([](cv::Vec4f& v, const int*) { v[3] = 1.0f; });
    const TSFbo flow = upload(stripes, GL_RGBA16), src = upload(noise, GL_RGBA16);
    const TSFbo out = GLSmudge::smudge(flow, src, 1.0f, 2.0f, 4.0f);
    EXPECT_EQ(out.internalFormat(), uint(GL_RGB16F));
    const cv::Mat got = channelOf(download(out), 0);
    cv::Mat dx, dy;
    // Mean steps between horizontal and then vertical neighbours, at least 8 pixels from the
    // border. Smearing along columns shrinks the vertical steps far more than the horizontal ones.
    cv::absdiff(got(cv::Rect(8, 8, 111, 80)), got(cv::Rect(9, 8, 111, 80)), dx);
    cv::absdiff(got(cv::Rect(8, 8, 111, 80)), got(cv::Rect(8, 9, 111, 80)), dy);
    std::printf("smudge: mean step across the flow %.4f, along it %.4f\n", cv::mean(dx)[0], cv::mean(dy)[0]);
    EXPECT_LT(cv::mean(dy)[0], 0.4 * cv::mean(dx)[0]);

    // No steps: the source itself, alpha 1, at the flow image's size.
    const TSFbo none = GLSmudge::smudge(flow, src, 1.0f, 2.0f, 0.0f);
    EXPECT_EQ(none.size(), flow.size());
    const cv::Mat n = download(none);
    // Half floats just below 1 are about 0.0005 apart, so this cannot be as tight as the 16-bit
    // integer comparisons.
    EXPECT_LT(maxAbs(n, noise), 1e-3);
    EXPECT_TRUE(GLSmudge::smudge(TSFbo(), src, 1, 1, 1).isEmpty());
}

TEST_F(ToneFilters, BlurWithMask)
{
    const cv::Mat in = photo16("chelsea.png", cv::Rect(100, 60, 128, 96));
    const TSFbo img = upload(in, GL_RGBA16);
    const QSize sz = img.size();
    // Mask 0: the input itself.
    const TSFbo zeroMask(sz, GL_R16, QColor(0, 0, 0));
    const TSFbo same = GLSpatialVariantBlur::blurWithMask(img, zeroMask, 16.0f);
    EXPECT_EQ(same.internalFormat(), uint(GL_RGBA16));
    EXPECT_LT(maxAbs(download(same), in), 2.0 / 65535.0);

    // Masks that put all weight on one level: a Gaussian blur that grows with the
    // mask. The best-fitting cv::GaussianBlur sigma is searched on a fine grid.
    const float maxSigma = 16.0f;
    double lastSigma = 0;
    // With maxSigma 16 these masks ask for 1, 2, 4 and 8.
    for (float m : {1.0f / 16, 2.0f / 16, 4.0f / 16, 8.0f / 16}) {
        const TSFbo mask(sz, GL_R16, QColor::fromRgbF(m, m, m));
        const cv::Mat got = download(GLSpatialVariantBlur::blurWithMask(img, mask, maxSigma));
        double best = 0, bestSigma = 0;
        // Each trial is 4% wider than the last, about 125 in all, so bestSigma is exact to a few
        // percent only. That is enough, because neighbouring masks differ by a factor of 2.
        for (double s = 0.3; s < 40.0; s *= 1.04) {
            cv::Mat ref;
            cv::GaussianBlur(in, ref, cv::Size(0, 0), s, s, cv::BORDER_REPLICATE);
            // Away from the border, which the pyramid and the blur extend differently.
            const cv::Rect inner(24, 24, sz.width() - 48, sz.height() - 48);
            const double p = psnr(channelOf(got, 1)(inner), channelOf(ref, 1)(inner));
            if (p > best) {
                best = p;
                bestSigma = s;
            }
        }
        std::printf("blurWithMask m*maxSigma %.1f: best GaussianBlur sigma %.2f at %.1f dB\n", m * maxSigma, bestSigma, best);
        // The test asks for growth from mask to mask, not for an exact sigma, along with a shape
        // that fits a Gaussian to at least 30 dB.
        EXPECT_GT(bestSigma, lastSigma) << m;
        EXPECT_GE(best, 30.0) << m;
        lastSigma = bestSigma;
    }

    // A maximum sigma this small gives back the input texture, unlike the zero mask with sigma 16
    // above, which is compared by pixels.
    EXPECT_EQ(GLSpatialVariantBlur::blurWithMask(img, zeroMask, 0.2f).texture(), img.texture());
    EXPECT_TRUE(GLSpatialVariantBlur::blurWithMask(TSFbo(), zeroMask, 4.0f).isEmpty());
    // A huge sigma still has a smallest level of one pixel.
    const TSFbo full(sz, GL_R16, QColor(255, 255, 255));
    const cv::Mat huge = download(GLSpatialVariantBlur::blurWithMask(img, full, 1e6f));
    // Only finiteness is required here, since NaN or infinity would be the sign of a pyramid level
    // without pixels.
    EXPECT_TRUE(allFinite(huge));
}
