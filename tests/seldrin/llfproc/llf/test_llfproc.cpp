// The local Laplacian contrast on photographs against a CPU port of the same
// discretisation, its neutral settings, both curve forms and the curve sampling.
#include "core/messagelog.h"
#include "seldrin/histogram.h"
#include "seldrin/llfproc/llfproc.h"
#include "llfreference.h"
#include "seldrintest/seldrintest.h"
#include <QtGui/QOpenGLTexture>

using namespace seldrintest;

namespace {

class LLF : public SeldrinGlTest
{
protected:
    // A photo's grey as a 16-bit luma: a crop enlarged by 2 in 16 bits.
    static cv::Mat luma(const char* name, cv::Rect crop)
    {
        return llfref::store(photo16(name, crop, 2.0, 1), llfref::Store::Unorm16);
    }
};

std::vector<float> curveOf(const TSFbo& curveImage)
{
    const cv::Mat m = download(curveImage, 1);
    return std::vector<float>(m.begin<float>(), m.end<float>());
}

const auto kSameCoarse = [](const cv::Mat& g) { return g.clone(); };

}

TEST_F(LLF, ProcContrastMatchesTheCpuReferenceOnPhotos)
{
    LLFProc llf(1.0f);
    float mean = 0;
    const TSFbo curve = llf.remapLutfbo(llfref::contrastPoints(0.03f, 0.05f, 0.06f, 0.05f), mean, 0.005f);
    ASSERT_EQ(curve.size(), QSize(128, 1));
    EXPECT_GT(mean, 0.0f);
    const std::vector<float> c = curveOf(curve);
    struct Case { const char* photo; cv::Rect crop; int steps; };
    for (const Case& k : {Case{"chelsea.png", cv::Rect(120, 60, 90, 70), 24}, Case{"motorcycle_left.png", cv::Rect(300, 200, 80, 64), 40}}) {
        const cv::Mat y = luma(k.photo, k.crop);
        const TSFbo out = llf.procContrast(upload(y, GL_R16), curve, 12, k.steps, 0, 0, 0);
        ASSERT_EQ(out.internalFormat(), uint(GL_R16));
        const cv::Mat got = download(out, 1);
        const cv::Mat ref = llfref::procContrast(y, c, 12, k.steps, 1.0f, kSameCoarse);
        const double p = psnr(got, ref);
        std::printf("procContrast %s steps %d: PSNR against the CPU reference %.1f dB\n", k.photo, k.steps, p);
        EXPECT_GT(p, 40.0) << k.photo << " steps " << k.steps;
        // The filter did add detail: far more change than the GPU-CPU difference.
        EXPECT_LT(psnr(got, y), p - 10.0) << k.photo;
    }
}

TEST_F(LLF, NeutralCurveAndNoStepsLeaveOnlyTheCoarseChange)
{
    LLFProc llf(1.0f);
    const cv::Mat y = luma("astronaut.png", cv::Rect(180, 60, 80, 60));
    const TSFbo Y = upload(y, GL_R16);
    float mean = 1;
    const TSFbo flat = llf.remapLutfbo(llfref::contrastPoints(0, 0, 0, 0), mean, 0.005f);
    EXPECT_EQ(mean, 0.0f);
    // An all-0.5 curve: the input up to the pyramid's reconstruction error.
    EXPECT_GT(psnr(download(llf.procContrast(Y, flat, 8, 6, 0, 0, 0), 1), y), 55.0);

    // Steps 0: the reconstruction with only the coarse-level curve.
    const TSFbo curve = llf.remapLutfbo(llfref::contrastPoints(0.05f, 0.05f, 0.05f, 0.05f), mean, 0.005f);
    const cv::Mat got = download(llf.procContrast(Y, curve, 8, 0, 0.6f, -0.5f, 0.4f), 1);
    const cv::Mat ref = llfref::procContrast(y, curveOf(curve), 8, 0, 1.0f,
                                             [](const cv::Mat& g) { return cpuMidShadowHighlight(g, 0.6f, -0.5f, 0.4f); });
    EXPECT_GT(psnr(got, ref), 50.0);
    EXPECT_LT(psnr(got, y), 40.0) << "the coarse curve changed nothing";

    // A minimum level size below 3 is raised to 3.
    EXPECT_EQ(maxAbs(download(llf.procContrast(Y, curve, 1, 2, 0.3f, 0, 0), 1),
                     download(llf.procContrast(Y, curve, 3, 2, 0.3f, 0, 0), 1)), 0.0);

    // Empty luma or curve: the luma handle back.
    EXPECT_EQ(llf.procContrast(Y, TSFbo(), 8, 4, 0, 0, 0), Y);
    EXPECT_TRUE(llf.procContrast(TSFbo(), curve, 8, 4, 0, 0, 0).isEmpty());
    QOpenGLTexture noStorage(QOpenGLTexture::Target1D);
    EXPECT_EQ(llf.procContrast(Y, noStorage, 8, 4, 0, 0, 0), Y);
}

TEST_F(LLF, CurveSamplingAndBothCurveForms)
{
    LLFProc llf(1.0f);
    float mean = 0;
    const std::vector<float> c = curveOf(llf.remapLutfbo({QPointF(0, 0), QPointF(0.04, 0.01), QPointF(0.32, 0.1)}, mean, 0.005f));
    ASSERT_EQ(c.size(), 128u);
    EXPECT_NEAR(c[0], 0.5f, 1e-4f);
    // Beyond the last point the ray through it: 0.5 + 0.5 (0.1 / 0.32) t.
    for (int i : {41, 64, 100, 127})
        EXPECT_NEAR(c[size_t(i)], 0.5f + 0.5f * (0.1f / 0.32f) * i / 127.0f, 5e-4f) << i;
    EXPECT_NEAR(c[127], 0.65625f, 5e-4f);
    // Between points, linear: at t = 0.04 exactly the point's value.
    EXPECT_NEAR(c[5], 0.5f + 0.5f * (0.01f + (5 / 127.0f - 0.04f) * 0.09f / 0.28f), 5e-4f);

    // The first 1D curve allocates the shared texture (and says so); later curves of
    // either kind only replace its data.
    {
        vltest::MessageLog log;
        LLFProc fresh(1.0f);
        const QOpenGLTexture& legacy = fresh.remapLutLegacy(0.5f, 0.5f, 0.2f, 0.1f, 0.5f);
        const QOpenGLTexture& again = fresh.remapLut({QPointF(0.1, 0.02), QPointF(0.5, 0.05)}, mean, 0.005f);
        EXPECT_EQ(&legacy, &again);
        EXPECT_EQ(log.count("Hit allocateStorage"), 1);
    }

    // The 1D texture form gives the same filter.
    const QVector<QPointF> pts = llfref::contrastPoints(0.04f, 0.06f, 0.04f, 0.02f);
    const TSFbo Y = upload(luma("coffee.png", cv::Rect(200, 120, 64, 48)), GL_R16);
    const cv::Mat fromImage = download(llf.procContrast(Y, llf.remapLutfbo(pts, mean, 0.005f), 8, 6, 0, 0, 0), 1);
    const QOpenGLTexture& tex = llf.remapLut(pts, mean, 0.005f);
    const cv::Mat fromTexture = download(llf.procContrast(Y, tex, 8, 6, 0, 0, 0), 1);
    EXPECT_GT(psnr(fromImage, fromTexture), 55.0);
    // The variant with neutral pre-adjustment and coarse gain is the same filter.
    const cv::Mat variant = download(llf.proc(Y, tex, 8, 6, 1.0f, 0.0f, 1.0f, 1.0f, nullptr), 1);
    EXPECT_GT(psnr(variant, fromTexture), 50.0);
    // A post curve with gain 1 and knees at the ends is the identity.
    const QOpenGLTexture& post = llf.postLut(1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_GT(psnr(download(llf.proc(Y, tex, 8, 6, 1.0f, 0.0f, 1.0f, 1.0f, &post), 1), variant), 45.0);
}

TEST_F(LLF, StyleTransferMatchesTheTargetDistribution)
{
    LLFProc llf(1.0f);
    const cv::Mat y = luma("coffee.png", cv::Rect(100, 80, 128, 96));
    const TSFbo out = llf.styleTransfer(upload(y, GL_R16), cv::Mat(), cv::Mat(), 0, 0, 0);
    ASSERT_EQ(out.size(), QSize(y.cols, y.rows));
    const cv::Mat got = download(out, 1);
    ASSERT_TRUE(allFinite(got));
    // The share of pixels below a level follows the target's distribution (a spline
    // through (0, 0), (0.1, 0.2), (1, 1), so more bright pixels than dark ones).
    const cv::Mat target = Histogram::CDF(Histogram::histogramC1({QPointF(0, 0), QPointF(0.1, 0.2), QPointF(1, 1)}, 100, 1, 256));
    for (int bin : {64, 128, 192}) {
        const double below = double(cv::countNonZero(got < (bin + 1) / 255.0)) / double(got.total());
        EXPECT_NEAR(below, target.at<float>(bin), 0.06) << bin;
    }
}
