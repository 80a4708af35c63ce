// Bicubic and edge-directed upscaling.
#include "core/testimages.h"
#include "corvane/corvaneresources.h"
#include "corvane/glimfilters/glbicubicfilter.h"
#include "corvane/glimfilters/gledgedirectedfilter.h"
#include "gl/glfixture.h"
#include "core/testpaths.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using vltest::GlTest;

namespace {
// Runs the bicubic and the edge-directed 2x filters on small float images and compares the results
// on the CPU. Each image is uploaded to a framebuffer, filtered, and read back through down(). The
// bicubic result is checked first against hand-computed weights and OpenCV, and then serves as the
// yardstick for the edge-directed filter. SetUp lets the base fixture finish before it registers
// the resources.
class UpscaleTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Mat photoF(int w, int h)
{
    cv::Mat small;
    cv::resize(vltest::loadPhoto("coffee.png", 4), small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    small.convertTo(small, CV_32FC4, 1.0 / 255.0);
    return small;
}

cv::Mat down(const TSFbo& f)
{
    return f.dataToMat(CV_32FC4, true, false);
}

// A vertical step edge from 0.2 to 0.8, softened over columns 15 and 16.
cv::Mat stepEdge()
{
    cv::Mat m(32, 32, CV_32FC4, cv::Scalar(0.2, 0.2, 0.2, 1));
    // The order of these fills matters: the plateau covers columns 16 to 31, and column 16 is then
    // overwritten, giving 0.2, 0.35, 0.65, 0.8 across the edge.
    m(cv::Rect(16, 0, 16, 32)).setTo(cv::Scalar(0.8, 0.8, 0.8, 1));
    m(cv::Rect(15, 0, 1, 32)).setTo(cv::Scalar(0.35, 0.35, 0.35, 1));
    m(cv::Rect(16, 0, 1, 32)).setTo(cv::Scalar(0.65, 0.65, 0.65, 1));
    return m;
}

// Largest rise between horizontal neighbours in the first channel. Falls are ignored, so a row
// that never rises gives 0.
double steepestStep(const cv::Mat& img, int row)
{
    double best = 0;
    for (int x = 1; x < img.cols; ++x)
        best = std::max(best, double(img.at<cv::Vec4f>(row, x)[0] - img.at<cv::Vec4f>(row, x - 1)[0]));
    return best;
}
}

TEST_F(UpscaleTest, BicubicTwiceAlignsTopLeftPixels)
{
    const cv::Mat img = photoF(60, 40);
    const TSFbo in(img, GL_RGBA32F, true);
    TSFbo out;
    GLBicubicFilter::procUp2X(in, out);
    ASSERT_EQ(out.size(), QSize(120, 80));
    const cv::Mat got = down(out);
    // Keys weights with A = -0.75 halfway between two pixels, for taps at distances 1.5, 0.5, 0.5
    // and 1.5; they sum to 1.
    const float w[4] = {-0.09375f, 0.59375f, 0.59375f, -0.09375f};
    // The taps x - 1 to x + 2 span columns 1 to 58 of 60, so border handling plays no part.
    for (int y = 2; y < 38; y += 5)
        for (int x = 2; x < 57; x += 3) {
            EXPECT_LT(cv::norm(got.at<cv::Vec4f>(2 * y, 2 * x), img.at<cv::Vec4f>(y, x), cv::NORM_INF), 1e-5);
            cv::Vec4f odd(0, 0, 0, 0);
            for (int k = 0; k < 4; ++k)
                odd += w[k] * img.at<cv::Vec4f>(y, x - 1 + k);
            EXPECT_LT(cv::norm(got.at<cv::Vec4f>(2 * y, 2 * x + 1), odd, cv::NORM_INF), 1e-5);
        }

    // OpenCV's cubic interpolation (also Keys, A = -0.75) at the same positions.
    cv::Mat expected;
    // With WARP_INVERSE_MAP the matrix leads from output to input: output column 7 reads input
    // 3.5.
    cv::warpAffine(img, expected, cv::Matx23d(0.5, 0, 0, 0, 0.5, 0), cv::Size(120, 80),
                   cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    // Output columns 4 to 115 read inputs 2 to 57.5, whose taps end at column 59, the last one;
    // rows work out the same way.
    const cv::Rect interior(4, 4, 112, 72);
    EXPECT_LT(cv::norm(got(interior), expected(interior), cv::NORM_INF), 1e-4);
}

TEST_F(UpscaleTest, OutputSizes)
{
    const TSFbo in(photoF(10, 10), GL_RGBA32F, true);
    TSFbo out;
    GLBicubicFilter::proc(in, out, QSizeF(1.5, 1.5), QSizeF(0, 0), QSizeF(1, 1));
    EXPECT_EQ(out.size(), QSize(15, 15));
    GLBicubicFilter::proc(in, out, QSizeF(0.33, 0.33), QSizeF(0, 0), QSizeF(1, 1));
    EXPECT_EQ(out.size(), QSize(3, 3));
    GLBicubicFilter::procUp2X(TSFbo(), out);
    EXPECT_TRUE(out.isEmpty());
    GLEdgeDirectedFilter edge;
    // Filled beforehand, so that an output left untouched would fail the check.
    out = in;
    edge.procUp2X(TSFbo(), out, 1.0f, 1.0f);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(UpscaleTest, EdgeDirectedEqualsBicubicWithoutShift)
{
    const cv::Mat img = photoF(48, 32);
    const TSFbo in(img, GL_RGBA32F, true);
    TSFbo cubic, noShift, noSigma;
    GLBicubicFilter::procUp2X(in, cubic);
    GLEdgeDirectedFilter edge;
    // Either parameter at zero must cancel the displacement by itself, so each is zeroed in turn
    // while the other stays at 1.
    edge.procUp2X(in, noShift, 1.0f, 0.0f);
    edge.procUp2X(in, noSigma, 0.0f, 1.0f);
    EXPECT_LT(cv::norm(down(noShift), down(cubic), cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(down(noSigma), down(cubic), cv::NORM_INF), 1e-5);

    // A constant and a linear ramp have no Laplacian: nothing moves.
    cv::Mat ramp(32, 32, CV_32FC4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ramp.at<cv::Vec4f>(y, x) = cv::Vec4f(0.01f * x, 0.02f * y, 0.5f, 1.0f);
    TSFbo edgeRamp, cubicRamp;
    edge.procUp2X(TSFbo(ramp, GL_RGBA32F, true), edgeRamp, 1.0f, 1.0f);
    GLBicubicFilter::procUp2X(TSFbo(ramp, GL_RGBA32F, true), cubicRamp);
    // Starts at output pixel 8, input pixel 4, to keep clear of the borders, where the extended
    // ramp may bend.
    const cv::Rect interior(8, 8, 48, 48);
    EXPECT_LT(cv::norm(down(edgeRamp)(interior), down(cubicRamp)(interior), cv::NORM_INF), 1e-4);
    for (int y = 8; y < 56; y += 7)
        for (int x = 8; x < 56; x += 5)
            EXPECT_NEAR(down(edgeRamp).at<cv::Vec4f>(y, x)[0], 0.01f * x / 2.0f, 1e-4);
}

TEST_F(UpscaleTest, EdgeDirectedSteepensAStepEdge)
{
    const TSFbo in(stepEdge(), GL_RGBA32F, true);
    TSFbo cubic, sharp;
    GLBicubicFilter::procUp2X(in, cubic);
    GLEdgeDirectedFilter edge;
    edge.procUp2X(in, sharp, 1.0f, 1.0f);
    const cv::Mat c = down(cubic), s = down(sharp);
    // Bicubic passes through 0.35, 0.5 and 0.65 at output columns 30 to 32, a steepest step of
    // 0.15, so the edge-directed result has to exceed about 0.2.
    EXPECT_GT(steepestStep(s, 32), steepestStep(c, 32) + 0.05);
    // Far from the edge both keep the plateaus.
    EXPECT_NEAR(s.at<cv::Vec4f>(32, 8)[0], 0.2f, 1e-4);
    EXPECT_NEAR(s.at<cv::Vec4f>(32, 56)[0], 0.8f, 1e-4);
}
