// The Gaussian blur family against OpenCV and CPU versions of its formulas, on real
// photographs in float targets.
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include <cmath>

using namespace vltest;

namespace {

class GLBlur : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Mat gaussian(const cv::Mat& in, float sigma, float radius)
{
    cv::Mat out;
    // The radius is truncated: sigma 3 gives 3 * 2.5 + 1 = 8.5, so 8 taps on each side and a 17 x
    // 17 kernel.
    const int r = int(radius);
    cv::GaussianBlur(in, out, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

// The 5x5 pass evaluated on the CPU with the folded bilinear samples it uses.
cv::Mat cpu5x5(const cv::Mat& in, float sigma)
{
    // One bilinear sample placed between texels 1 and 2 stands for both. For sigma 1, cWt = 0.6065
    // + 0.1353 = 0.7419 and cOffset = 1.1824; the sample mixes 0.8176 of texel 1 with 0.1824 of
    // texel 2, and multiplying by cWt restores the weights 0.6065 and 0.1353. Nine samples, the
    // centre, four on the axes and four on the diagonals, thus cover the 5 x 5 window.
    float cOffset, cWt, dOffset, dWt, totalWt;
    GLGausianBlur::compute5x5BlurParams(sigma, cOffset, cWt, dOffset, dWt, totalWt);
    cv::Mat out(in.size(), in.type());
    const float dx = 1.0f / in.cols, dy = 1.0f / in.rows;
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            // Offsets are in texels and are scaled to normalised coordinates in the sampler. The
            // half-pixel shift addresses texel centres, so the centre sample is the pixel itself.
            const float u = (x + 0.5f) * dx, v = (y + 0.5f) * dy;
            auto s = [&](float ox, float oy) { return sampleLinear<4>(in, u + ox * dx, v + oy * dy); };
            const float c = cOffset, d = dOffset;
            out.at<cv::Vec4f>(y, x) = totalWt
                * (s(0, 0) + cWt * (s(c, 0) + s(-c, 0) + s(0, c) + s(0, -c))
                   + dWt * (s(d, d) + s(-d, -d) + s(d, -d) + s(-d, d)));
        }
    return out;
}

}

TEST_F(GLBlur, LowpassAgreesWithOpenCvInTheInterior)
{
    const cv::Mat in = photoFloat("chelsea.png", 4, cv::Rect(100, 60, 200, 150));
    const TSFbo src = upload(in, GL_RGBA32F);
    // No decimation (sigma * 0.5 < 2): the two passes are exactly a Gaussian.
    for (float sigma : {1.0f, 3.0f}) {
        const TSFbo out = GLGausianBlur::lowpass(src, sigma, true, false, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
        ASSERT_EQ(out.size(), src.size());
        // The GPU pass mirrors at the borders while the reference repeats the edge pixel, so a
        // 12-pixel frame is left out, wider than the largest kernel radius here, 8.
        EXPECT_LT(maxAbsInterior(download(out), gaussian(in, sigma, sigma * 2.5f + 1), 12), 1e-4) << sigma;
    }
    // Decimated by 4 and enlarged again: close to the full Gaussian, not equal.
    const float sigma = 8.0f;
    const TSFbo reduced = GLGausianBlur::lowpass(src, sigma, false, false, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    // Without the enlarging step the reduced image itself is returned: 200 / 4 = 50, and 150 / 4 =
    // 37.5 is cut to 37.
    EXPECT_EQ(reduced.size(), QSize(50, 37));
    const TSFbo restored = GLGausianBlur::lowpass(src, sigma, true, false, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    ASSERT_EQ(restored.size(), src.size());
    // The radius is now 8 * 2.5 + 1 = 21, so the skipped frame grows to 24.
    EXPECT_LT(maxAbsInterior(download(restored), gaussian(in, sigma, sigma * 2.5f + 1), 24), 0.02);

    // The colour-only form keeps alpha.
    cv::Mat withAlpha = in.clone();
    // Alpha needs to vary from pixel to pixel, because blurring a constant alpha would leave it
    // unchanged and hide a mistake.
    cv::randu(withAlpha, 0.0, 1.0);
    const cv::Mat alphaIn = channel(withAlpha, 3);
    const TSFbo rgba = GLGausianBlur::lowpass(upload(withAlpha, GL_RGBA32F), 1.0f, true, true, 0, 2.5f, 0.5f,
                                              GL_MIRRORED_REPEAT, nullptr);
    EXPECT_LT(cv::norm(channel(download(rgba), 3), alphaIn, cv::NORM_INF), 1e-4);
}

TEST_F(GLBlur, SmallSigmasReturnTheInputOrAFormatCopy)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(0, 0, 40, 30));
    const TSFbo src = upload(in, GL_RGBA32F);
    // The same uid means that no pass ran and the result is the source framebuffer itself. Asking
    // for another format, as in the next call, forces a real copy even though nothing is blurred.
    EXPECT_EQ(GLGausianBlur::lowpass(src, 0.2f, true, false, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr).uid(), src.uid());
    const TSFbo converted = GLGausianBlur::lowpass(src, 0.2f, true, false, GL_RGBA16F, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    EXPECT_EQ(converted.internalFormat(), uint(GL_RGBA16F));
    // Half floats near 1 are about 0.0005 apart, so the copy can't match exactly.
    EXPECT_LT(cv::norm(download(converted), in, cv::NORM_INF), 1e-3);
    EXPECT_EQ(GLGausianBlur::lowpass1d(src, 0.2f, true).uid(), src.uid());
    EXPECT_EQ(GLGausianBlur::lowpass5x5(src, 0.05f).uid(), src.uid());
    // Here it is the gain of 0.0005 that makes the call a no-op; the sigma of 2 would blur.
    EXPECT_EQ(GLGausianBlur::sharpen(src, 2.0f, 0.0005f, 1.0f, 0.0f).uid(), src.uid());
    EXPECT_TRUE(GLGausianBlur::lowpass(TSFbo(), 3.0f).isEmpty());
}

TEST_F(GLBlur, OneDirectionalBlurAndDownSize)
{
    const cv::Mat in = photoFloat("rocket.jpg", 4, cv::Rect(200, 100, 160, 120));
    const TSFbo src = upload(in, GL_RGBA32F);
    cv::Mat ref;
    const cv::Mat k = cv::getGaussianKernel(2 * 8 + 1, 3.0, CV_32F);
    // The vertical kernel is a single 1, so rows do not mix. Edge pixels are compared too, which
    // requires the shader to clamp at the borders as BORDER_REPLICATE does.
    cv::sepFilter2D(in, ref, CV_32F, k, cv::Mat::ones(1, 1, CV_32F), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // sigma 3: k = 1, radius 3 * 2.5 + 1 = 8.5 (taps 1..8), horizontal only.
    EXPECT_LT(cv::norm(download(GLGausianBlur::lowpass1d(src, 3.0f, true)), ref, cv::NORM_INF), 1e-4);

    // sigma = 160 * 0.5 / 40 = 2 in input pixels for both passes, radius 5.
    const TSFbo down = GLGausianBlur::downSize(src, QSize(40, 30), 0.5f);
    ASSERT_EQ(down.size(), QSize(40, 30));
    // The reference keeps the order of the passes: first the width shrinks to 40 at full height,
    // then the height to 30. The sample steps are 1 / 160 and 1 / 120, the input's texel sizes, so
    // sigma and radius count input pixels in both passes.
    const cv::Mat h = cpuGaussianPass(in, cv::Size(40, 120), 2.0f, 5.0f, cv::Point2f(1.0f / 160, 0), true);
    const cv::Mat v = cpuGaussianPass(h, cv::Size(40, 30), 2.0f, 5.0f, cv::Point2f(0, 1.0f / 120), true);
    EXPECT_LT(cv::norm(download(down), v, cv::NORM_INF), 2e-3);
    // One enlarged side is enough to return the source: 400 exceeds the width of 160, although 30
    // is less than the height of 120.
    EXPECT_EQ(GLGausianBlur::downSize(src, QSize(400, 30), 0.5f).uid(), src.uid());
}

TEST_F(GLBlur, FiveByFiveBlurAndHighpassFollowTheirFoldedKernel)
{
    const cv::Mat in = photoFloat("astronaut.png", 4, cv::Rect(180, 120, 96, 80));
    const TSFbo src = upload(in, GL_RGBA32F);

    float cOffset, cWt, dOffset, dWt, totalWt;
    GLGausianBlur::compute5x5BlurParams(1.0f, cOffset, cWt, dOffset, dWt, totalWt);
    // With sigma 1 a texel at distance d weighs exp(-d * d / 2). The axis pair has distances 1 and
    // 2; the diagonal texels (1, 1) and (2, 2) have squared distances 2 and 8, hence exp(-1) and
    // exp(-4). totalWt is the inverse of the sum over all nine samples, about 1 / 5.51 = 0.181,
    // which keeps the brightness.
    EXPECT_FLOAT_EQ(cWt, std::exp(-2.0f) + std::exp(-0.5f));
    EXPECT_FLOAT_EQ(cOffset, 1.0f + std::exp(-2.0f) / (std::exp(-2.0f) + std::exp(-0.5f)));
    EXPECT_FLOAT_EQ(dWt, std::exp(-4.0f) + std::exp(-1.0f));
    EXPECT_FLOAT_EQ(totalWt, 1.0f / (1.0f + 4.0f * cWt + 4.0f * dWt));

    for (float sigma : {0.8f, 1.5f}) {
        EXPECT_LT(cv::norm(download(GLGausianBlur::lowpass5x5(src, sigma)), cpu5x5(in, sigma), cv::NORM_INF), 2e-3) << sigma;
        // The high-pass is the input minus its blur, centred on 0.5 and clamped to 0..1, so strong
        // edges saturate. Alpha goes through the same formula.
        cv::Mat hp = in - cpu5x5(in, sigma) + cv::Scalar::all(0.5);
        hp = cv::min(cv::max(hp, 0.0), 1.0);
        EXPECT_LT(cv::norm(download(GLGausianBlur::highpass5x5(src, sigma)), hp, cv::NORM_INF), 2e-3) << sigma;
    }
    // Above 2 the blur is the one of sigma 2.
    EXPECT_LT(cv::norm(download(GLGausianBlur::lowpass5x5(src, 3.0f)), download(GLGausianBlur::lowpass5x5(src, 2.0f)),
                      cv::NORM_INF), 1e-6);

    // Near-zero sigma: the folded weights vanish, the parameters stay finite and the
    // high-pass is flat 0.5 instead of NaN.
    GLGausianBlur::compute5x5BlurParams(0.01f, cOffset, cWt, dOffset, dWt, totalWt);
    for (float v : {cOffset, cWt, dOffset, dWt, totalWt})
        EXPECT_TRUE(std::isfinite(v));
    const cv::Mat flat = download(GLGausianBlur::highpass5x5(src, 0.01f));
    EXPECT_LT(cv::norm(flat, cv::Mat(in.size(), CV_32FC4, cv::Scalar::all(0.5)), cv::NORM_INF), 1e-6);
}

TEST_F(GLBlur, SharpenAndAddDetailsFollowTheirFormulas)
{
    const cv::Mat in = photoFloat("chelsea.png", 4, cv::Rect(150, 100, 120, 90));
    const TSFbo src = upload(in, GL_RGBA32F);
    // sigma 1.5: no decimation, so the blur is the full Gaussian (mirrored edges).
    const float sigma = 1.5f, gain = 0.8f, power = 0.7f, threshold = 0.02f;
    cv::Mat lpf;
    // The size follows from 1.5 * 2.5 + 1 = 4.75, so 4 taps on each side. BORDER_REFLECT repeats
    // the edge pixel as GL_MIRRORED_REPEAT does, which lets this test compare the whole image.
    cv::GaussianBlur(in, lpf, cv::Size(9, 9), sigma, sigma, cv::BORDER_REFLECT);
    const cv::Mat got = download(GLGausianBlur::sharpen(src, sigma, gain, power, threshold, true, 0));
    cv::Mat ref = in.clone();
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                const float d = in.at<cv::Vec4f>(y, x)[c] - lpf.at<cv::Vec4f>(y, x)[c];
                // Below the threshold the pixel keeps its value; above it the gain acts on a power
                // of the difference. For d = 0.1 the amount added is 0.1^0.7 * 0.8 = 0.16. Alpha
                // is not touched in the reference, so it must pass through.
                if (std::fabs(d) >= threshold)
                    ref.at<cv::Vec4f>(y, x)[c] += (d > 0 ? 1 : -1) * std::pow(std::fabs(d), power) * gain;
            }
    // Differences at the threshold itself may fall either side.
    cv::Mat diff;
    cv::absdiff(got, ref, diff);
    // The formula jumps at the threshold: 0.02^0.7 * 0.8 is about 0.05, so a rounding error there
    // shows as a large difference. A few such channel values are accepted, while the mean keeps
    // the rest close. Reshaping to one channel is needed because countNonZero takes no others.
    EXPECT_LT(cv::countNonZero(diff.reshape(1) > 1e-3), 5);
    EXPECT_LT(cv::mean(diff)[0], 1e-4);

    const cv::Mat detail = photoFloat("coffee.png", 4, cv::Rect(50, 50, 120, 90));
    const cv::Mat added = download(GLGausianBlur::addDetails(src, upload(detail, GL_RGBA32F), 2.0f, 1.5f, 0.1f));
    double worst = 0;
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float d = detail.at<cv::Vec4f>(y, x)[c] - 0.5f;
                // Detail is stored around a neutral 0.5 and its effect is capped at 0.1. A
                // deviation of 0.1 gives 2 * 0.1^1.5 = 0.063 and passes; 0.2 gives 0.179 and is
                // cut to 0.1. The sign is put back afterwards, as the power is taken of the
                // magnitude.
                const float shaped = std::min(0.1f, 2.0f * std::pow(std::fabs(d), 1.5f));
                const float r = in.at<cv::Vec4f>(y, x)[c] + (d > 0 ? shaped : d < 0 ? -shaped : 0.0f);
                worst = std::max(worst, double(std::fabs(r - added.at<cv::Vec4f>(y, x)[c])));
            }
            worst = std::max(worst, double(std::fabs(in.at<cv::Vec4f>(y, x)[3] - added.at<cv::Vec4f>(y, x)[3])));
        }
    EXPECT_LT(worst, 1e-5);
}

TEST_F(GLBlur, MedianEqualsOpenCv)
{
    const cv::Mat rgba = photoFloat("hubble_deep_field.jpg", 4, cv::Rect(300, 300, 90, 70));
    const cv::Mat rgb = rgbOf(rgba);
    for (int k : {3, 5}) {
        SCOPED_TRACE(k);
        cv::Mat ref;
        cv::medianBlur(rgb, ref, k);
        const auto typeRGB = (k == 3) ? GLGausianBlur::MEDIAN_3X3_RGB : GLGausianBlur::MEDIAN_5X5_RGB;
        const cv::Mat got = download(GLGausianBlur::median(upload(rgba, GL_RGBA32F), typeRGB));
        // A median picks one of the existing values and computes no new one, so the comparison can
        // be exact, even in float.
        EXPECT_EQ(cv::norm(rgbOf(got), ref, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(channel(got, 3), channel(rgba, 3), cv::NORM_INF), 0.0);

        const cv::Mat grey = channel(rgba, 1);
        cv::medianBlur(grey, ref, k);
        const auto typeR = (k == 3) ? GLGausianBlur::MEDIAN_3X3_R : GLGausianBlur::MEDIAN_5X5_R;
        const TSFbo one = GLGausianBlur::median(upload(grey, GL_R32F), typeR);
        EXPECT_EQ(one.internalFormat(), uint(GL_R32F));
        EXPECT_EQ(cv::norm(download(one, CV_32FC1), ref, cv::NORM_INF), 0.0);
    }
    // An unsupported filter value yields an empty framebuffer, so callers must check the result.
    EXPECT_TRUE(GLGausianBlur::median(upload(rgba, GL_RGBA32F), GLGausianBlur::MedianFilter(2)).isEmpty());
}

TEST_F(GLBlur, BoxFilterAgreesWithOpenCvInTheInterior)
{
    const cv::Mat in = photoFloat("motorcycle_left.png", 4, cv::Rect(200, 150, 151, 101));
    const TSFbo src = upload(in, GL_RGBA32F);
    for (int r : {1, 4}) {
        cv::Mat ref;
        cv::blur(in, ref, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        const TSFbo out = GLGausianBlur::boxFilter(src, r, 1, 0);
        ASSERT_EQ(out.size(), src.size());
        // The norm covers the whole image, so the filter has to repeat edge pixels just like the
        // reference.
        EXPECT_LT(cv::norm(download(out), ref, cv::NORM_INF), 1e-4) << r;
    }
    // Decimated by 2: each output pixel is the box mean around the input point it maps to.
    const TSFbo half = GLGausianBlur::boxFilter(src, 3, 2, 0);
    EXPECT_EQ(half.size(), QSize(75, 50));
    // 151 x 101 halves to 75 x 50 with the remainder dropped, so the true ratio is 151 / 75 =
    // 2.013 and not 2. The mapping is therefore taken from the sizes, one axis per pass, while the
    // sample step stays one input texel.
    const QVector4D kh = GLPyramidBase::uvXY0Scale(QSize(151, 101), QVector2D(0.5f, 1.0f), QSize(75, 101));
    const QVector4D kv = GLPyramidBase::uvXY0Scale(QSize(75, 101), QVector2D(1.0f, 0.5f), QSize(75, 50));
    const cv::Mat h = cpuBoxPass(in, cv::Size(75, 101), 3, kh, cv::Point2f(1.0f / 151, 0));
    const cv::Mat ref = cpuBoxPass(h, cv::Size(75, 50), 3, kv, cv::Point2f(0, 1.0f / 101));
    EXPECT_LT(cv::norm(download(half), ref, cv::NORM_INF), 2e-3);
    EXPECT_EQ(GLGausianBlur::boxFilter(src, 0, 1, 0).uid(), src.uid());
}

TEST_F(GLBlur, GreenFilterStaysFiniteWhereItsWeightsTurnNegative)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(100, 100, 200, 120));
    const TSFbo src = upload(in, GL_RGBA32F);

    // A short radius follows the formula: centre weight 10, pairs weighted 1/ln(i/w).
    auto cpuPass = [](const cv::Mat& m, bool horizontal, int radius) {
        cv::Mat out(m.size(), m.type());
        const float stepLen = horizontal ? 1.0f / m.cols : 1.0f / m.rows;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                cv::Vec4f sum = 10.0f * m.at<cv::Vec4f>(y, x);
                float total = 10.0f;
                for (int i = 1; i <= radius; ++i) {
                    // i * stepLen is below 1 here, so the logarithm and the weight are negative.
                    // At width 200 the first three weights are -0.189, -0.217 and -0.238, and the
                    // total drops from 10 to 8.71. Dividing by that total keeps flat areas
                    // unchanged.
                    const float w = 1.0f / std::log(i * stepLen);
                    const int dx = horizontal ? i : 0, dy = horizontal ? 0 : i;
                    sum += w * (m.at<cv::Vec4f>(clampi(y + dy, 0, m.rows - 1), clampi(x + dx, 0, m.cols - 1))
                                + m.at<cv::Vec4f>(clampi(y - dy, 0, m.rows - 1), clampi(x - dx, 0, m.cols - 1)));
                    total += 2 * w;
                }
                out.at<cv::Vec4f>(y, x) = sum / total;
            }
        return out;
    };
    const TSFbo shortOut = GLGausianBlur::greenFilter(src, 3, 1);
    EXPECT_EQ(shortOut.internalFormat(), uint(GL_RGBA32F));
    EXPECT_LT(cv::norm(download(shortOut), cpuPass(cpuPass(in, true, 3), false, 3), cv::NORM_INF), 1e-4);

    // A radius whose negative weights would outweigh the centre gives finite values,
    // and so does one that reaches the image's width.
    for (int radius : {40, 250}) {
        const cv::Mat out = download(GLGausianBlur::greenFilter(src, radius, 2));
        EXPECT_EQ(out.size(), cv::Size(100, 60));
        EXPECT_TRUE(cv::checkRange(out)) << radius;
    }
}
