// GPU image statistics against OpenCV on photographs and on constructed images.
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glstatistics.h"

using namespace vltest;

namespace {

class GLStats : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

void expectNear(const QVector4D& got, const cv::Scalar& ref, double tol, const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], ref[c], tol) << what << " channel " << c;
}

}

TEST_F(GLStats, ConstantImagesGiveTheConstant)
{
    const cv::Scalar v(0.25, 0.5, 0.75, 1.0);
    for (cv::Size s : {cv::Size(33, 33), cv::Size(20, 20), cv::Size(300, 17), cv::Size(1, 1), cv::Size(4, 4),
                       cv::Size(3, 7), cv::Size(1, 200)}) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        const TSFbo f = upload(cv::Mat(s, CV_32FC4, v), GL_RGBA32F);
        expectNear(GLStatistics::mean(f), v, 1e-6, "mean");
        expectNear(GLStatistics::min(f), v, 1e-6, "min");
        expectNear(GLStatistics::max(f), v, 1e-6, "max");
    }
}

// 512 x 384 halves exactly five times to 16 x 12; the CPU keeps its 14 x 10 interior,
// where final pixel i stands for input columns 32i - 31 .. 32i. So the mean is the
// mean of input columns 1..448 and rows 1..320, and extremes there are found exactly.
TEST_F(GLStats, PhotoMeanAndPlantedExtremes)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(40, 8, 512, 384));
    const TSFbo f = upload(in, GL_RGBA32F);
    expectNear(GLStatistics::mean(f), cv::mean(in(cv::Rect(1, 1, 448, 320))), 1e-5, "mean");

    cv::Mat planted = in * 0.5 + cv::Scalar(0.2, 0.2, 0.2, 0.0);
    planted.at<cv::Vec4f>(201, 333) = cv::Vec4f(0.99f, 0.01f, 0.97f, 1.0f);
    planted.at<cv::Vec4f>(157, 401) = cv::Vec4f(0.02f, 0.95f, 0.03f, 1.0f);
    const TSFbo p = upload(planted, GL_RGBA32F);
    const QVector4D mx = GLStatistics::max(p);
    const QVector4D mn = GLStatistics::min(p);
    EXPECT_FLOAT_EQ(mx[0], 0.99f);
    EXPECT_FLOAT_EQ(mx[1], 0.95f);
    EXPECT_FLOAT_EQ(mx[2], 0.97f);
    EXPECT_FLOAT_EQ(mn[0], 0.02f);
    EXPECT_FLOAT_EQ(mn[1], 0.01f);
    EXPECT_FLOAT_EQ(mn[2], 0.03f);
}

TEST_F(GLStats, SumModeInAFloatFormat)
{
    // 64 x 64 reduces to 32 x 32 and 16 x 16, each value the sum of a 4 x 4 block;
    // the interior 14 x 14 blocks hold 56 x 56 pixels of value 1.
    const TSFbo ones = upload(cv::Mat(64, 64, CV_32FC4, cv::Scalar::all(1.0)), GL_RGBA32F);
    expectNear(GLStatistics::mean(ones, true), cv::Scalar::all(56.0 * 56.0), 1e-2, "sum");
}

// Images under 5 pixels on a side leave no interior after one step; they are
// summarised whole instead of giving infinities.
TEST_F(GLStats, TinyImagesAreSummarisedWhole)
{
    cv::Mat m(3, 4, CV_32FC4);
    cv::randu(m, 0.0, 1.0);
    const TSFbo f = upload(m, GL_RGBA32F);
    expectNear(GLStatistics::mean(f), cv::mean(m), 1e-5, "mean");
    cv::Scalar sum = cv::sum(m);
    expectNear(GLStatistics::mean(f, true), sum, 1e-4, "sum");
    double lo, hi;
    cv::minMaxLoc(channel(m, 2), &lo, &hi);
    EXPECT_FLOAT_EQ(GLStatistics::min(f)[2], float(lo));
    EXPECT_FLOAT_EQ(GLStatistics::max(f)[2], float(hi));
}

TEST_F(GLStats, NormL0IsTheMeanAbsoluteDifference)
{
    const cv::Mat a = photoFloat("chelsea.png", 4, cv::Rect(0, 0, 256, 200));
    const TSFbo fa = upload(a, GL_RGBA32F);
    expectNear(GLStatistics::normL0(fa, fa), cv::Scalar::all(0), 0.0, "self");
    const cv::Mat b = a + cv::Scalar(0.1, -0.2, 0.05, 0.0);
    expectNear(GLStatistics::normL0(fa, upload(b, GL_RGBA32F)), cv::Scalar(0.1, 0.2, 0.05, 0.0), 1e-5, "shifted");
}
