// Non-local-means denoising on a noise ladder of a 16-bit photograph, beside
// OpenCV's fastNlMeansDenoisingColored, and the noise measurement it relies on.
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "seldrin/glnonlocalmean.h"
#include "seldrintest/seldrintest.h"
#include <opencv2/photo.hpp>

using namespace seldrintest;

namespace {

// Measures the denoisers by adding known noise to a clean photograph and comparing the PSNR before
// and after. The ladder test also prints OpenCV's best result on the same noise and checks that
// the measured noise grows with the real one. The other tests cover strengths near zero, empty
// inputs, the smallest search radius and the rules that turn band minima into a noise profile.
// TSFbo's maximum length is shared static state that the ladder changes, so the fixture notes it
// before a test and puts it back afterwards.
class NonLocalMean : public SeldrinGlTest
{
protected:
    // Runs even when an ASSERT leaves the test early, so a changed limit does not reach the tests
    // that follow.
    void TearDown() override
    {
        TSFbo::setMaxLength(m_maxLength);
        SeldrinGlTest::TearDown();
    }
    // GoogleTest builds a new fixture for each test, so this is the limit as it stood before the
    // test body ran.
    int m_maxLength = TSFbo::maxLength();
};

cv::Mat rgbaToRgb8(const cv::Mat& rgba)
{
    cv::Mat rgb, out;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    // convertTo rounds and saturates, so values outside 0..1 end at 0 or 255 instead of wrapping.
    rgb.convertTo(out, CV_8U, 255.0);
    return out;
}

// Drops alpha before a PSNR: it is 1 in the noisy images, and a channel without error would raise
// the figure.
cv::Mat rgbOf(const cv::Mat& rgba)
{
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

cv::Mat withNoise(const cv::Mat& clean, float sigma, uint64 seed)
{
    cv::Mat noise(clean.size(), CV_32FC4);
    // A fixed seed makes the noise, and so the measured decibels, the same in each run.
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    cv::Mat noisy = clean + noise;
    noisy = cv::max(cv::min(noisy, 1.0), 0.0);
    // The noise was added to all four channels; alpha is set back to opaque here.
    noisy.forEach<cv::Vec4f>([](cv::Vec4f& v, const int*) { v[3] = 1.0f; });
    return noisy;
}

}

TEST_F(NonLocalMean, NoiseLadder)
{
    const cv::Mat clean = photo16("astronaut.png", cv::Rect(170, 60, 128, 96));
    GLNonLocalMean nlm;
    GLPyramidBase pyr;
    float lastNoise = 0.0f;
    for (int level : {5, 10, 20}) {
        const float sigma = float(level) / 255.0f;
        const cv::Mat noisy = withNoise(clean, sigma, 100 + uint64(level));
        const TSFbo in = upload(noisy, GL_RGBA16);
        const double before = psnr(rgbOf(noisy), rgbOf(clean));

        // Strengths in proportion to the noise (the half-size image has much less).
        const float s = sigma;
        // The four strengths follow sigma, so one rule serves all three rungs: at level 10 sigma
        // is 0.039 and the second strength about 0.0098.
        const double pDenoise = psnr(rgbOf(download(nlm.denoise(in, s, 0.25f * s, s, 0.0f))), rgbOf(clean));
        TSFbo y, half;
        nlm.denoiseYRGB2(in, s, 0.25f * s, s, 0.0f, 0.0f, y, half);
        ASSERT_EQ(y.internalFormat(), uint(GL_R16));
        ASSERT_EQ(half.size(), GLPyramidBase::decSize(in.size(), 2));
        TSFbo joined(in.size(), GL_RGB16F, QOpenGLFramebufferObject::NoAttachment);
        // The luma comes back at full size and the colour at half size, so they have to be joined
        // before they can be compared with the clean image.
        pyr.expandRGBwithFullY(y, half, joined);
        const double pYRGB2 = psnr(rgbOf(download(joined)), rgbOf(clean));
        // 12 * sigma gives 0.24 at level 5 and 0.47 at level 10; level 20 would give 0.94 and is
        // held at 0.9.
        const float b = std::min(0.9f, 12.0f * s);
        // The Bayesian denoiser runs once under a limit of 2048 and once under 4096; the second
        // result is the one printed as 4-pixel.
        TSFbo::setMaxLength(2048);
        const double pBayes = psnr(rgbOf(download(nlm.denoiseBayes(in, b, b, b, 0.0f))), rgbOf(clean));
        TSFbo::setMaxLength(4096);
        const TSFbo bayes4 = nlm.denoiseBayes(in, b, b, b, 0.0f);
        EXPECT_EQ(bayes4.internalFormat(), uint(GL_RGBA16));
        const double pBayes4 = psnr(rgbOf(download(bayes4)), rgbOf(clean));

        // OpenCV's peer at its best strength.
        double pCv = 0, bestH = 0;
        const cv::Mat noisy8 = rgbaToRgb8(noisy);
        cv::Mat clean8 = rgbaToRgb8(clean), cleanF;
        clean8.convertTo(cleanF, CV_32F, 1.0 / 255.0);
        for (float h : {2.0f, 4.0f, 6.0f, 8.0f, 11.0f, 14.0f, 18.0f, 24.0f}) {
            cv::Mat out8, outF;
            cv::fastNlMeansDenoisingColored(noisy8, out8, h, h);
            out8.convertTo(outF, CV_32F, 1.0 / 255.0);
            const double p = psnr(outF, rgbOf(clean));
            // The strength is picked by PSNR against the clean image, so the peer is shown at its
            // best among these eight values.
            if (p > pCv) {
                pCv = p;
                bestH = h;
            }
        }
        // The noise the Bayesian pass measures on the luma.
        TSFbo luma(in.size(), GL_R16, QOpenGLFramebufferObject::NoAttachment);
        GlColorSpace::RGB2Y(in, luma);
        float global = 0;
        nlm.estimateNoiseProfile(nlm.estimateMinPatchDistanceMap(luma, GLNonLocalMean::BLOCK6x6), luma,
                                 QVector3D(0.2f, 0.5f, 0.8f), global);
        std::printf("sigma %2d/255: noisy %.2f dB, denoise %.2f, denoiseYRGB2 %.2f, denoiseBayes %.2f (4-pixel %.2f), "
                    "fastNlMeansDenoisingColored %.2f (h %.0f); noise estimate %.4f = %.2f sigma\n",
                    level, before, pDenoise, pYRGB2, pBayes, pBayes4, pCv, bestH, global, global / sigma);
        EXPECT_GT(pDenoise, before + 2.0) << level;
        EXPECT_GT(pYRGB2, before + 2.0) << level;
        EXPECT_GT(pBayes, before + 2.0) << level;
        EXPECT_GT(pBayes4, before + 2.0) << level;
        // lastNoise starts at 0, so the first estimate must be positive and each later one
        // strictly larger than the one before.
        EXPECT_GT(global, lastNoise) << level;
        lastNoise = global;
    }
}

TEST_F(NonLocalMean, WithoutStrengthItOnlySplitsAndJoins)
{
    const cv::Mat in = photo16("coffee.png", cv::Rect(250, 100, 96, 64));
    const TSFbo img = upload(in, GL_RGBA16);
    GLNonLocalMean nlm;
    // Bayes with every strength at or below its threshold.
    const cv::Mat bayes = download(nlm.denoiseBayes(img, 0.01f, 0.01f, 0.005f, 1e-9f));
    EXPECT_GT(psnr(rgbOf(bayes), rgbOf(in)), 40.0);
    // denoiseYRGB2 below 0.001: the reduced colour and the plain luma reconstruction.
    TSFbo y, half;
    nlm.denoiseYRGB2(img, 0.0005f, 0.0005f, 0.0005f, 0.0f, 0.0f, y, half);
    EXPECT_EQ(half.internalFormat(), uint(GL_RGB16F));
    cv::Mat lumaIn(in.size(), CV_32F);
    for (int i = 0; i < int(in.total()); ++i) {
        const cv::Vec4f c = in.at<cv::Vec4f>(i);
        // The Rec. 709 luma weights, which add up to 1.
        lumaIn.at<float>(i) = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    }
    EXPECT_LT(maxAbs(channelOf(download(y), 0), lumaIn), 3e-3);
    cv::Mat reduced;
    // Halving with INTER_AREA averages blocks of 2 x 2 pixels, here 96 x 64 down to 48 x 32.
    cv::resize(rgbOf(in), reduced, cv::Size(in.cols / 2, in.rows / 2), 0, 0, cv::INTER_AREA);
    EXPECT_GT(psnr(rgbOf(download(half)), reduced), 30.0);
}

TEST_F(NonLocalMean, EmptyInputsGiveEmptyImages)
{
    GLNonLocalMean nlm;
    const TSFbo none;
    EXPECT_TRUE(nlm.denoise(none, 0.1f, 0.1f, 0.1f, 0.0f).isEmpty());
    EXPECT_TRUE(nlm.denoiseBayes(none, 0.1f, 0.1f, 0.1f, 0.0f).isEmpty());
    // Both outputs start as a real image, so finding them empty afterwards shows that the call
    // replaced them.
    TSFbo y = upload(cv::Mat(4, 4, CV_32FC4, cv::Scalar::all(0.5)), GL_RGBA16), half = y;
    nlm.denoiseYRGB2(none, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f, y, half);
    EXPECT_TRUE(y.isEmpty());
    EXPECT_TRUE(half.isEmpty());
    EXPECT_TRUE(nlm.procYorUV(none, 0.1f, GLNonLocalMean::BLOCK6x6, 4, 1.0f, 0.0f, true).isEmpty());
    EXPECT_TRUE(nlm.procBayesC1(none, 0.2f, 1.0f, 1.0f, 0.1f, false).isEmpty());
    EXPECT_TRUE(nlm.procBayesP4C1(none, 0.2f, 1.0f, 1.0f, 0.1f).isEmpty());
    EXPECT_TRUE(nlm.estimateMinPatchDistanceMap(none, GLNonLocalMean::BLOCK6x6).isEmpty());
}

TEST_F(NonLocalMean, SearchRadiusBelowTwoIsTwo)
{
    const cv::Mat in = withNoise(photo16("chelsea.png", cv::Rect(150, 80, 48, 40)), 0.04f, 9);
    const TSFbo img = upload(in, GL_RGBA16);
    GLNonLocalMean nlm;
    const cv::Mat r0 = download(nlm.procYorUV(img, 0.05f, GLNonLocalMean::BLOCK6x6, 0, 1.0f, 0.0f, true));
    const cv::Mat r2 = download(nlm.procYorUV(img, 0.05f, GLNonLocalMean::BLOCK6x6, 2, 1.0f, 0.0f, true));
    const cv::Mat r8 = download(nlm.procYorUV(img, 0.05f, GLNonLocalMean::BLOCK6x6, 8, 1.0f, 0.0f, true));
    EXPECT_EQ(maxAbs(r0, r2), 0.0);
    // Without this the equality above would also hold for a filter that ignored its radius.
    EXPECT_GT(maxAbs(r8, r2), 1e-3);
}

// The band values come from a distance map and an image made to order: each band's
// minimum is the map's value in its part of the image.
TEST_F(NonLocalMean, NoiseProfileRules)
{
    struct Case
    {
        const char* what;
        float q[4]; // the map's value over pixels of each band (1 leaves a band out)
        float global;
    } cases[] = {
        {"none valid", {1.0f, 0.5f, 0.0005f, 1.0f}, 0.005f},
        {"one valid", {0.02f, 1.0f, 1.0f, 0.4f}, 0.02f},
        {"two valid give their sum", {0.02f, 0.05f, 1.0f, 1.0f}, 0.07f},
        {"three valid: the middle", {0.02f, 0.05f, 0.03f, 1.0f}, 0.03f},
        {"four valid: mean of the middle two", {0.02f, 0.05f, 0.03f, 0.04f}, 0.035f},
    };
    // These lie on either side of the band limits 0.2, 0.5 and 0.8 passed below.
    const float levels[4] = {0.1f, 0.35f, 0.65f, 0.9f}; // one intensity in each band
    GLNonLocalMean nlm;
    for (const Case& c : cases) {
        cv::Mat image(12, 16, CV_32F), map(12, 16, CV_32F);
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 12; ++y) {
                // x / 4 splits the 16 columns into four strips, one for each band.
                image.at<float>(y, x) = levels[x / 4];
                map.at<float>(y, x) = c.q[x / 4];
            }
        float global = 0;
        const QVector4D p = nlm.estimateNoiseProfile(upload(map, GL_R16), upload(image, GL_R8), QVector3D(0.2f, 0.5f, 0.8f), global);
        EXPECT_NEAR(global, c.global, 2e-4) << c.what;
        float q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = c.q[k] >= 0.3f ? c.global : c.q[k];
        // The weights 1, 0.5 and 0.25 fall with distance from the band and are divided by their
        // sum. With two valid bands q is 0.02, 0.05, 0.07, 0.07, so p[0] is 0.0625 / 1.75 = 0.0357
        // and p[2] is 0.135 / 2.25 = 0.06.
        EXPECT_NEAR(p[0], (q[0] + 0.5f * q[1] + 0.25f * q[2]) / 1.75f, 3e-4) << c.what;
        EXPECT_NEAR(p[2], (0.5f * (q[1] + q[3]) + q[2] + 0.25f * q[0]) / 2.25f, 3e-4) << c.what;
    }
}

