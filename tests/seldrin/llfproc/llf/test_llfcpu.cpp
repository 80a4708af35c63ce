// The CPU forms of the local Laplacian contrast and of the deblur against the
// GPU filters they stand for, on photographs, narrow and tiny images and the
// filters' neutral settings.
#include "seldrin/glsharpen.h"
#include "seldrin/llfproc/llfcpu.h"
#include "seldrin/llfproc/llfproc.h"
#include "llfreference.h"
#include "seldrintest/seldrintest.h"
#include "seldrin/sharpencpu.h"

using namespace seldrintest;

namespace {

// Compares the CPU contrast and deblur with the GPU filters by giving both the same quantised luma
// and the same settings, then measuring the difference in 8-bit levels. The contrast curve is
// sampled once for each side, and the CPU's samples are rounded to half floats first, because the
// GPU reads its curve from such an image. A second check against the input makes sure that
// agreement does not come from two filters that did nothing. The remaining test covers input
// types, a neutral curve and degenerate sizes of the CPU form alone.
class LLFCpuTest : public SeldrinGlTest
{
};

// The curve's samples as the GPU image holds them (half floats).
std::vector<float> stored(const std::vector<float>& samples)
{
    cv::Mat h, f;
    // The Mat is only a header over the caller's samples, which are read and not written; the
    // const_cast is there because the constructor takes a plain pointer. Going to CV_16F and back
    // leaves the values a half float can hold.
    cv::Mat(1, int(samples.size()), CV_32F, const_cast<float*>(samples.data())).convertTo(h, CV_16F);
    h.convertTo(f, CV_32F);
    return std::vector<float>(f.begin<float>(), f.end<float>());
}

// Mean and largest absolute difference in 8-bit levels.
std::pair<double, double> levels8(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    // Only channel 0 enters the mean, so the images are expected to have one channel.
    return {cv::mean(d)[0] * 255.0, mx * 255.0};
}

cv::Mat grey16(const char* name)
{
    // The factor 257 takes an 8-bit white of 255 to 65535, which the division below turns into
    // exactly 1.0.
    const cv::Mat m = vltest::loadPhoto(name, 1, CV_16U, 257.0);
    cv::Mat f;
    m.convertTo(f, CV_32F, 1.0 / 65535.0);
    return f;
}

}

TEST_F(LLFCpuTest, ContrastMatchesTheGpuFilter)
{
    struct Case
    {
        const char* what;
        cv::Mat luma;
        float c[4];
        int minLevel, steps;
        float midtone, shadow, highlight;
    };
    cv::Mat ramp(37, 301, CV_32F);
    // Dividing by cols - 1 = 300 makes the last column exactly 1, so the ramp covers both ends of
    // the range.
    for (int r = 0; r < ramp.rows; ++r)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<float>(r, x) = float(x) / float(ramp.cols - 1);
    // A single column of 427 pixels, cloned so that it owns its memory instead of pointing into
    // the photograph.
    cv::Mat column = grey16("rocket.jpg")(cv::Rect(300, 0, 1, 427)).clone();
    const Case cases[] = {
        {"astronaut, chain's setting", grey16("astronaut.png"), {0.04f, 0.1f, 0.12f, 0.08f}, 12, 28, 0, 0, 0},
        {"coffee, flattened", grey16("coffee.png"), {-0.02f, -0.05f, -0.1f, -0.2f}, 48, 24, 0, 0, 0},
        {"retina, strong, down to 3 pixels", grey16("retina.jpg"), {0.16f, 0.24f, 0.32f, 0.32f}, 1, 40, 0, 0, 0},
        {"chelsea, coarse tone", grey16("chelsea.png"), {0.05f, 0.05f, 0.05f, 0.05f}, 8, 24, 0.6f, -0.5f, 0.4f},
        {"odd-sized ramp", ramp, {0.1f, 0.1f, 0.1f, 0.1f}, 3, 24, 0, 0, 0},
        {"one column", column, {0.1f, 0.2f, 0.2f, 0.1f}, 3, 24, 0, 0, 0},
        {"no steps: only the coarse tone", grey16("motorcycle_left.png"), {0.1f, 0.1f, 0.1f, 0.1f}, 8, 0, 0.5f, 0, 0},
    };
    LLFProc llf(1.0f);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_FALSE(k.luma.empty());
        // Quantised before either side sees it; otherwise the 16-bit upload would round the GPU's
        // input while the CPU kept the finer floats.
        const cv::Mat y = quant16(k.luma);
        float mean = 0;
        const QVector<QPointF> points = llfref::contrastPoints(k.c[0], k.c[1], k.c[2], k.c[3]);
        const TSFbo curve = llf.remapLutfbo(points, mean, 0.005f);
        const cv::Mat gpu =
            download(llf.procContrast(upload(y, GL_R16), curve, k.minLevel, k.steps, k.midtone, k.shadow, k.highlight), 1);
        float cpuMean = 0;
        const std::vector<float> samples = LLFProc::curveSamples(points, 1.0f, cpuMean, 0.005f);
        // An exact comparison is right here: both means come from the same points and the same
        // 0.005 argument, before any half-float rounding of the curve.
        EXPECT_EQ(cpuMean, mean);
        const cv::Mat cpu = LLFCpu::procContrast(y, stored(samples), k.minLevel, k.steps, 1.0f, k.midtone, k.shadow,
                                                 k.highlight);
        ASSERT_EQ(cpu.type(), CV_32F);
        ASSERT_EQ(cpu.size(), y.size());
        const auto [m, mx] = levels8(gpu, cpu);
        std::printf("LLF %-34s mean %.4f max %.3f (8-bit levels)\n", k.what, m, mx);
        // The mean bound is much tighter than the maximum: single pixels may be a whole level
        // apart, but the images as a whole may differ by a twentieth of a level.
        EXPECT_LE(m, 0.05);
        EXPECT_LE(mx, 1.0);
        // No drift: the half-float images round the same way on both.
        EXPECT_LE(std::fabs(cv::mean(gpu - cpu)[0]) * 255.0, 0.03);
        EXPECT_GT(levels8(gpu, y).second, 5.0) << "the filter changed the picture";
    }
}

TEST_F(LLFCpuTest, ContrastTakesEveryLumaFormAndRefusesNothingSilently)
{
    const cv::Mat y = quant16(grey16("chelsea.png"));
    // 128 samples is the length the filter expects, and 0.5 throughout is the neutral curve.
    const std::vector<float> curve(128, 0.5f);
    cv::Mat y16;
    // y already lies on the 16-bit grid, so this conversion loses nothing and the two results can
    // be required to be identical.
    y.convertTo(y16, CV_16U, 65535.0);
    const cv::Mat a = LLFCpu::procContrast(y, curve, 8, 6, 1.0f, 0, 0, 0);
    const cv::Mat b = LLFCpu::procContrast(y16, curve, 8, 6, 1.0f, 0, 0, 0);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "16-bit and float lumas alike";
    // A flat curve adds no detail: the luma comes back up to the rounding of
    // the half-float levels it passes through (toward zero, as on the GPU: a
    // fraction of a level darker).
    EXPECT_LE(levels8(a, y).second, 1.0);
    EXPECT_LE(std::fabs(cv::mean(a - y)[0]) * 255.0, 0.5);
    EXPECT_TRUE(LLFCpu::procContrast(cv::Mat(), curve, 8, 6, 1.0f, 0, 0, 0).empty());
    const cv::Mat same = LLFCpu::procContrast(y, std::vector<float>(5, 0.5f), 8, 6, 1.0f, 0, 0, 0);
    EXPECT_EQ(cv::norm(same, y, cv::NORM_INF), 0.0) << "a curve of the wrong length leaves the luma";
    const cv::Mat one = LLFCpu::procContrast(cv::Mat(1, 1, CV_32F, cv::Scalar(0.3)), curve, 8, 6, 1.0f, 0, 0, 0);
    ASSERT_EQ(one.size(), cv::Size(1, 1));
    // Half floats between 0.25 and 0.5 are 1/4096 apart, so the tolerance is two such steps.
    EXPECT_NEAR(one.at<float>(0, 0), 0.3f, 1.0 / 2048.0);
}

TEST_F(LLFCpuTest, DeblurMatchesTheGpuPasses)
{
    struct Case
    {
        const char* photo;
        float sigma, threshold, K;
        int iterations;
    };
    const Case cases[] = {
        {"rocket.jpg", 0.475f, 0.04f, 1.0f, 2},
        {"coffee.png", 1.7f, 0.04f, 1.0f, 2},
        {"hubble_deep_field.jpg", 0.9f, 0.0f, 0.6f, 4},
        {"astronaut.png", 0.05f, 0.04f, 1.0f, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.photo);
        const cv::Mat y = quant16(grey16(k.photo));
        const cv::Mat gpu = download(GLSharpen::deblur(upload(y, GL_R16), k.sigma, k.threshold, k.K, k.iterations), 1);
        const cv::Mat cpu = SharpenCpu::deblur(y, k.sigma, k.threshold, k.K, k.iterations);
        const auto [m, mx] = levels8(gpu, cpu);
        std::printf("deblur %-22s sigma %.2f: mean %.4f max %.3f (8-bit levels)\n", k.photo, k.sigma, m, mx);
        EXPECT_LE(m, 0.05);
        EXPECT_LE(mx, 0.5);
        // The case with sigma 0.05 is held only to agreement between the two sides, not to a
        // visible change.
        if (k.sigma >= 0.1f) {
            EXPECT_GT(levels8(gpu, y).second, 5.0) << "sharpened";
        }
    }
}
