// Pointwise GPU operations against the same formulas on the CPU, on photographs in
// float targets (values outside 0..1 are kept there). Samples at texel centres are
// exact only up to the rounding of interpolated coordinates, hence 1e-5.
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glops.h"

using namespace vltest;

namespace {

class GLOpsTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
        a = photoFloat("astronaut.png", 4, cv::Rect(100, 100, 64, 48));
        b = photoFloat("coffee.png", 4, cv::Rect(300, 100, 64, 48));
        // Alpha that varies, to see where it is kept and where it is computed.
        cv::Mat alpha(a.size(), CV_32F);
        cv::randu(alpha, 0.2, 1.0);
        cv::insertChannel(alpha, a, 3);
        fa = upload(a, GL_RGBA32F);
        fb = upload(b, GL_RGBA32F);
    }
    cv::Mat a, b;
    TSFbo fa, fb;
};

cv::Mat perChannel(const cv::Mat& m, const cv::Scalar& k, const cv::Scalar& c)
{
    cv::Mat out = m.mul(cv::Mat(m.size(), m.type(), k));
    return out + c;
}

}

TEST_F(GLOpsTest, LinearMapsKeepOrComputeAlphaAsStated)
{
    // One gain and offset for the colours; alpha passes.
    cv::Mat ref = perChannel(a, cv::Scalar(-1.5, -1.5, -1.5, 1), cv::Scalar(1, 1, 1, 0));
    EXPECT_LT(cv::norm(download(GLOps::convertTo(fa, -1.5f, 1.0f, 0)), ref, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(download(GLOps::convertTo(fa, 1.0f, 0.0f, 0)), a, cv::NORM_INF), 1e-5);

    const QVector4D k(2, 0.5f, -1, 3), c(0.1f, 0, 1, -2);
    ref = perChannel(a, cv::Scalar(2, 0.5, -1, 3), cv::Scalar(0.1, 0, 1, -2));
    EXPECT_LT(cv::norm(download(GLOps::convertTo(fa, k, c, 0)), ref, cv::NORM_INF), 1e-5);

    // A normalised target clips on storage.
    const TSFbo clipped = GLOps::convertTo(fa, 3.0f, 0.0f, GL_RGBA16);
    EXPECT_EQ(clipped.internalFormat(), uint(GL_RGBA16));
    const cv::Mat got = download(clipped);
    double lo, hi;
    cv::minMaxLoc(got.reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
}

TEST_F(GLOpsTest, CombinationsOfTwoImages)
{
    cv::Mat ref = 0.7 * a - 1.2 * b + cv::Scalar::all(0.25);
    EXPECT_LT(cv::norm(download(GLOps::mulAdd(fa, fb, 0.7f, -1.2f, 0.25f, 0)), ref, cv::NORM_INF), 1e-5);

    ref = perChannel(a, cv::Scalar(1, 2, 3, 4), cv::Scalar(0.5, 0, 0, -1))
        + perChannel(b, cv::Scalar(-1, 0.5, 0, 1), cv::Scalar::all(0));
    EXPECT_LT(cv::norm(download(GLOps::aFbobFbo(fa, fb, QVector4D(1, 2, 3, 4), QVector4D(-1, 0.5f, 0, 1),
                                                QVector4D(0.5f, 0, 0, -1), 0)),
                       ref, cv::NORM_INF),
              1e-5);

    // The difference keeps a's alpha and lands in a half-float format.
    const TSFbo d = GLOps::diffFbo(fa, fb, true);
    EXPECT_EQ(d.internalFormat(), uint(GL_RGBA16F));
    cv::Mat absd;
    cv::absdiff(rgbOf(a), rgbOf(b), absd);
    const cv::Mat got = download(d);
    EXPECT_LT(cv::norm(rgbOf(got), absd, cv::NORM_INF), 1e-3);
    EXPECT_LT(cv::norm(channel(got, 3), channel(a, 3), cv::NORM_INF), 1e-3);
    const cv::Mat signedD = rgbOf(download(GLOps::diffFbo(fa, fb, false)));
    EXPECT_LT(cv::norm(signedD, rgbOf(a) - rgbOf(b), cv::NORM_INF), 1e-3);

    const TSFbo grey = upload(channel(a, 0), GL_R32F);
    const TSFbo zero = GLOps::diffFbo(grey, grey, false);
    EXPECT_EQ(zero.internalFormat(), uint(GL_R16F));
    EXPECT_EQ(cv::norm(download(zero, CV_32FC1), cv::NORM_INF), 0.0);
}

TEST_F(GLOpsTest, PowerAppliesToAlphaToo)
{
    cv::Mat ref;
    cv::pow(a, 2.2, ref);
    EXPECT_LT(cv::norm(download(GLOps::pow(fa, 2.2f, 0)), ref, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(download(GLOps::pow(fa, 1.0f, 0)), a, cv::NORM_INF), 1e-5);
}

TEST_F(GLOpsTest, NullInputsGiveTheNullImage)
{
    EXPECT_TRUE(GLOps::convertTo(TSFbo(), 1.0f, 0.0f, 0).isEmpty());
    EXPECT_TRUE(GLOps::mulAdd(TSFbo(), fb, 1, 1, 0, 0).isEmpty());
    EXPECT_TRUE(GLOps::pow(TSFbo(), 2.0f, 0).isEmpty());
    EXPECT_TRUE(GLOps::aFbobFbo(fa, TSFbo(), QVector4D(), QVector4D(), QVector4D(), 0).isEmpty());
}
