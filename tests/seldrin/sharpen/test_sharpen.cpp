// Morphology against OpenCV, sharpening passes against CPU ports of their formulas,
// and deblurring of a photo blurred by the same 5x5 Gaussian.
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glmorphfilter.h"
#include "seldrin/glsharpen.h"
#include "seldrintest/seldrintest.h"

using namespace seldrintest;

namespace {

// Fixture for tests that put one photo crop into a 16-bit texture, run a filter on it and compare
// the read-back with a reference. References come from OpenCV or from float code that rounds to 16
// bits where the comparison needs it, which keeps the tolerances down to a few thousandths or
// less.
class Sharpen : public SeldrinGlTest
{
protected:
    cv::Mat photo() const { return photo16("chelsea.png", cv::Rect(140, 70, 80, 60)); }
};

// The weights add up to 1, so a grey pixel keeps its value. Alpha is ignored.
cv::Mat luma709(const cv::Mat& rgba)
{
    cv::Mat y(rgba.size(), CV_32F);
    for (int i = 0; i < int(rgba.total()); ++i) {
        const cv::Vec4f c = rgba.at<cv::Vec4f>(i);
        y.at<float>(i) = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    }
    return y;
}

// GlColorSpace::YModifyRGB on the CPU.
cv::Mat withLuma(const cv::Mat& y, const cv::Mat& rgba)
{
    // The 0.02 offset keeps the ratio finite on black: with rgb 0 and a wanted luma of 0.1, k is
    // 0.12 / 0.02 = 6 and each channel becomes 6 * 0.02 - 0.02 = 0.1. Before clamping, the result
    // has exactly the luma y.
    return perPixel(rgba, [&](cv::Vec4f c, int x, int yy) {
        const cv::Vec3f s(c[0] + 0.02f, c[1] + 0.02f, c[2] + 0.02f);
        const float k = (y.at<float>(yy, x) + 0.02f) / (0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]);
        return clamp01(cv::Vec4f(k * s[0] - 0.02f, k * s[1] - 0.02f, k * s[2] - 0.02f, c[3]));
    });
}

// Van Cittert with the nine-tap blur: `passes` steps from b, stored in 16 bits.
cv::Mat cpuDeblur(const cv::Mat& b, float sigma, float K, int passes)
{
    float cO, cW, dO, dW, tW;
    // The offsets cO and dO are in pixels. cW and dW are relative to a centre tap of weight 1, and
    // tW then scales the whole sum.
    GLGausianBlur::compute5x5BlurParams(sigma, cO, cW, dO, dW, tW);
    cv::Mat x = b.clone();
    const float px = 1.0f / b.cols, py = 1.0f / b.rows;
    for (int p = 0; p < passes; ++p) {
        // Results go to a separate image because the taps of later pixels must still read the
        // previous pass; writing into x would mix two passes.
        cv::Mat next(b.size(), CV_32F);
        for (int j = 0; j < b.rows; ++j)
            for (int i = 0; i < b.cols; ++i) {
                const float u = (i + 0.5f) * px, v = (j + 0.5f) * py;
                // Captures x by reference, so each pass samples the image left by the one before.
                auto s = [&](float du, float dv) { return sampleClamp(x, u + du, v + dv); };
                const float axis = s(cO * px, 0) + s(-cO * px, 0) + s(0, cO * py) + s(0, -cO * py);
                const float diag = s(dO * px, dO * py) + s(-dO * px, -dO * py) + s(dO * px, -dO * py) + s(-dO * px, dO * py);
                const float hx = tW * (x.at<float>(j, i) + cW * axis + dW * diag);
                // The correction compares the re-blurred estimate with the original b, not with
                // the last estimate. With b = 0.5, hx = 0.48 and K = 1 the pixel rises by 0.02,
                // and it stops moving once hx equals b.
                next.at<float>(j, i) = x.at<float>(j, i) + K * (b.at<float>(j, i) - hx);
            }
        x = quant16(next);
    }
    return x;
}

}

TEST_F(Sharpen, MorphologyEqualsOpenCV)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    for (int n : {0, 1, 3}) {
        // n is a radius: 0 gives a 1x1 window, which must return the image unchanged, and 3 gives
        // 7x7.
        const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * n + 1, 2 * n + 1));
        cv::Mat dil, ero;
        cv::dilate(in, dil, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::erode(in, ero, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        EXPECT_LT(maxAbs(download(GLMorphFilter::dilate(img, n)), dil), 1e-4) << n;
        EXPECT_LT(maxAbs(download(GLMorphFilter::erose(img, n)), ero), 1e-4) << n;
        // Only the input's red channel is used here: the maximum lands in red and the minimum in
        // green of one two-channel texture.
        const TSFbo mm = GLMorphFilter::dilateEroseC1(img, n);
        EXPECT_EQ(mm.internalFormat(), uint(GL_RG16));
        const cv::Mat got = download(mm, 4);
        EXPECT_LT(maxAbs(channelOf(got, 0), channelOf(dil, 0)), 1e-4) << n;
        EXPECT_LT(maxAbs(channelOf(got, 1), channelOf(ero, 0)), 1e-4) << n;
    }
    // Mirroring by mode; unknown modes copy.
    struct Flip { int mode; int cvCode; };
    // Mode 1 swaps left and right, mode 2 top and bottom, and mode 3 does both, which is a half
    // turn.
    for (const Flip& f : {Flip{1, 1}, Flip{2, 0}, Flip{3, -1}}) {
        cv::Mat ref;
        cv::flip(in, ref, f.cvCode);
        EXPECT_LT(maxAbs(download(GLMorphFilter::rotate(img, f.mode)), ref), 1e-4) << f.mode;
    }
    EXPECT_LT(maxAbs(download(GLMorphFilter::rotate(img, 7)), in), 1e-4);
    EXPECT_TRUE(GLMorphFilter::dilate(TSFbo(), 2).isEmpty());
    EXPECT_TRUE(GLMorphFilter::rotate(TSFbo(), 1).isEmpty());
}

TEST_F(Sharpen, UnsharpMaskAndExtremeMatchTheirFormulas)
{
    const cv::Mat in = photo();
    const TSFbo img = upload(in, GL_RGBA16);
    for (float threshold : {0.0f, 0.02f}) {
        const float power = 0.7f, sigma = 2.0f;
        // The blur comes from the same GPU function, so the comparison isolates the sharpening
        // formula. These arguments have to match the blur inside unsharpMask, or the reference
        // drifts.
        const cv::Mat lpf = download(GLGausianBlur::lowpass(img, sigma, true, true, GL_RGBA16, 2.5f, 0.5f,
                                                            GL_MIRRORED_REPEAT, nullptr));
        const cv::Mat ref = perPixel(in, [&](cv::Vec4f o, int x, int y) {
            const cv::Vec4f l = lpf.at<cv::Vec4f>(y, x);
            cv::Vec4f r = o;
            for (int c = 0; c < 3; ++c) {
                const float edge = o[c] - l[c];
                // The power is taken of the magnitude, since a negative base with a fractional
                // exponent gives NaN, and the sign is put back afterwards. A power below 1 lifts
                // small edges: 0.1 becomes about 0.2.
                const float enh = std::copysign(std::pow(std::abs(edge), power), edge);
                // With threshold 0.02 the enhancement fades in between 0.01 and 0.03. With
                // threshold 0 both limits coincide and smoothstepf returns 1, so every edge gets
                // the full effect.
                r[c] = std::min(std::max(l[c] + mixf(edge, enh, smoothstepf(0.5f * threshold, 1.5f * threshold, std::abs(edge))), 0.0f), 1.0f);
            }
            return r;
        });
        EXPECT_LT(maxAbs(download(GLSharpen::unsharpMask(img, power, sigma, threshold)), ref), 2e-3) << threshold;
    }

    // The luma as the filter makes it, so that ties between the two extremes fall
    // the same way on both sides.
    TSFbo Y(img.size(), GL_R16);
    GlColorSpace::RGB2Y(img, Y);
    const cv::Mat y = download(Y, 1);
    EXPECT_LT(maxAbs(y, luma709(in)), 1e-4);
    for (float threshold : {0.0f, 0.01f}) {
        const int radius = 2;
        const float gain = 0.6f;
        const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
        cv::Mat mx, mn;
        cv::dilate(y, mx, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::erode(y, mn, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::Mat sharpY(y.size(), CV_32F);
        for (int i = 0; i < int(y.total()); ++i) {
            const float v = y.at<float>(i);
            const float maxE = (mx.at<float>(i) - v) * gain, minE = (v - mn.at<float>(i)) * gain;
            // Moves towards the nearer extreme, upwards on a tie. For v = 0.4, maximum 0.5,
            // minimum 0.2 and gain 0.6 the distances are 0.06 and 0.12, so e = 0.46. The threshold
            // on the next line sees this distance after the gain.
            const float e = maxE <= minE ? v + maxE : v - minE;
            sharpY.at<float>(i) = mixf(v, e, smoothstepf(0.5f * threshold, 1.5f * threshold, std::abs(e - v)));
        }
        const cv::Mat ref = withLuma(quant16(sharpY), in);
        // A pixel exactly halfway between its extremes may go either way by a rounding.
        const cv::Mat got = download(GLSharpen::extreme(img, gain, radius, threshold));
        // 1e-6 is well below one 16-bit step (about 1.5e-5), so only true ties are masked. Flat
        // areas, where both distances are 0, count as ties too.
        cv::Mat halfway = cv::abs((mx - y) - (y - mn)) < 1e-6;
        cv::Mat diff;
        cv::absdiff(got, ref, diff);
        diff.setTo(cv::Scalar::all(0), halfway);
        EXPECT_LT(cv::norm(diff.reshape(1), cv::NORM_INF), 3e-3) << threshold;
    }
    // With radius 0 or a negligible gain the result must compare equal to the input object itself,
    // not merely look the same.
    EXPECT_EQ(GLSharpen::extreme(img, 0.5f, 0, 0.01f), img);
    EXPECT_EQ(GLSharpen::extreme(img, 0.0005f, 2, 0.01f), img);
}

TEST_F(Sharpen, DeblurUndoesTheSameGaussian)
{
    const cv::Mat in = photo();
    // Rounded before the upload, so the GL_R16 texture and the later PSNR reference hold the same
    // values.
    const cv::Mat y = quant16(luma709(in));
    const TSFbo Y = upload(y, GL_R16);
    const float sigma = 1.0f;
    const TSFbo blurredY = GLGausianBlur::lowpass5x5(Y, sigma, GL_R16);
    // Read back rather than blurred again on the CPU, so both deblurring versions start from
    // identical data.
    const cv::Mat b = download(blurredY, 1);

    // 1, 2 and 3 iterations all draw one cycle of two passes.
    const cv::Mat two = download(GLSharpen::deblur(blurredY, sigma, 0.0f, 1.0f, 2), 1);
    EXPECT_LT(maxAbs(two, cpuDeblur(b, sigma, 1.0f, 2)), 2e-3);
    EXPECT_EQ(maxAbs(download(GLSharpen::deblur(blurredY, sigma, 0.0f, 1.0f, 1), 1), two), 0.0);
    EXPECT_EQ(maxAbs(download(GLSharpen::deblur(blurredY, sigma, 0.0f, 1.0f, 3), 1), two), 0.0);
    const cv::Mat eight = download(GLSharpen::deblur(blurredY, sigma, 0.0f, 1.0f, 8), 1);
    // Each pass feeds its rounding into the next, hence a wider tolerance than for two passes.
    EXPECT_LT(maxAbs(eight, cpuDeblur(b, sigma, 1.0f, 8)), 3e-3);
    // One dB more means a mean squared error about 1.26 times smaller.
    EXPECT_GT(psnr(two, y), psnr(b, y) + 1.0);
    EXPECT_GT(psnr(eight, y), psnr(two, y));

    // A colour photo: its luma is deblurred and the colour rebuilt around it.
    const TSFbo blurred = GLGausianBlur::lowpass5x5(upload(in, GL_RGBA16), sigma, GL_RGBA16);
    const cv::Mat bc = download(blurred);
    const cv::Mat sharp = download(GLSharpen::deblur(blurred, sigma, 0.04f, 1.0f, 4));
    EXPECT_GT(psnr(sharp, in), psnr(bc, in) + 0.5);

    // No effect below the thresholds: the input handle (or, in colour, the input
    // rebuilt from its own luma).
    for (const TSFbo& same : {GLSharpen::deblur(blurredY, sigma, 0.0f, 1.0f, 0), GLSharpen::deblur(blurredY, sigma, 0.0f, 0.0005f, 2),
                              GLSharpen::deblur(blurredY, 0.05f, 0.0f, 1.0f, 2)})
        EXPECT_EQ(same, blurredY);
    // Compared by pixels instead of by handle, but the values must still be exactly those of the
    // input.
    EXPECT_EQ(maxAbs(download(GLSharpen::deblur(blurredY, sigma, 0.04f, 1.0f, 0), 1), b), 0.0);
    EXPECT_LT(maxAbs(download(GLSharpen::deblur(blurred, sigma, 0.0f, 1.0f, 0)), bc), 3e-3);
    EXPECT_TRUE(GLSharpen::deblur(TSFbo(), sigma, 0.04f, 1.0f, 2).isEmpty());
    EXPECT_TRUE(GLSharpen::unsharpMask(TSFbo(), 1, 1, 0).isEmpty());
}
