// The Haar wavelet passes and the YUV conversions against a CPU reference:
// sizes from one texel to 8192 wide, both value ranges, round trips.
#include "seldrintest/haarreference.h"
#include "seldrin/nn/tdwt2d.h"
#include "seldrintest/seldrintest.h"
#include <opencv2/imgproc.hpp>

namespace {

class Wavelets : public seldrintest::SeldrinGlTest
{
};

// Four channels of noise in lo..hi; only red should matter to the transform.
cv::Mat noise(int w, int h, float lo, float hi, unsigned seed)
{
    cv::Mat m(h, w, CV_32FC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

cv::Mat red(const cv::Mat& rgba)
{
    return seldrintest::channelOf(rgba, 0);
}

}

TEST_F(Wavelets, MatchTheHaarReferenceAndRoundTrip)
{
    struct Case
    {
        int w, h;
    };
    const Case cases[] = {{5, 3}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 4}, {7, 5}, {33, 18}, {8192, 8}, {8, 8192}};
    for (bool oneToOne : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (oneToOne ? " -1..1" : " 0..1"));
            const cv::Mat in = noise(c.w, c.h, oneToOne ? -1.0f : 0.0f, 1.0f, unsigned(c.w * 131 + c.h));
            const TSFbo bands = TDWT2D::dwt2d(seldrintest::upload(in, GL_RGBA32F), oneToOne);
            ASSERT_EQ(bands.size(), QSize((c.w + 1) / 2, (c.h + 1) / 2));
            EXPECT_EQ(bands.internalFormat(), uint(GL_RGBA16F));
            const cv::Mat gotBands = seldrintest::download(bands);
            EXPECT_LE(seldrintest::maxAbs(gotBands, haarref::forward(red(in), oneToOne)), 2e-3);

            const TSFbo back = TDWT2D::idwt2d(bands, oneToOne);
            ASSERT_EQ(back.size(), QSize(bands.width() * 2, bands.height() * 2));
            EXPECT_EQ(back.internalFormat(), uint(GL_R16F));
            const cv::Mat got = seldrintest::download(back, 1);
            EXPECT_LE(seldrintest::maxAbs(got, haarref::inverse(gotBands, oneToOne)), 2e-3);
            // Every input pixel comes back, but for the last column (row) of an
            // even width (height), which no band pairs.
            const cv::Rect kept(0, 0, c.w - (c.w % 2 == 0 ? 1 : 0), c.h - (c.h % 2 == 0 ? 1 : 0));
            if (!kept.empty()) {
                EXPECT_LE(seldrintest::maxAbs(got(kept), red(in)(kept)), 3e-3);
            }
        }
    }
}

TEST_F(Wavelets, RoundTripOfAPhotograph)
{
    const cv::Mat photo = seldrintest::photo16("astronaut.png", cv::Rect(200, 150, 161, 97), 1.0);
    ASSERT_FALSE(photo.empty());
    for (bool oneToOne : {false, true}) {
        cv::Mat in = photo;
        if (oneToOne)
            in.convertTo(in, CV_32F, 2.0, -1.0);
        const cv::Mat got = seldrintest::download(TDWT2D::idwt2d(TDWT2D::dwt2d(seldrintest::upload(in, GL_RGBA32F), oneToOne), oneToOne), 1);
        EXPECT_GE(seldrintest::psnr(got(cv::Rect(0, 0, in.cols, in.rows)) * (oneToOne ? 0.5 : 1.0),
                                    red(in) * (oneToOne ? 0.5 : 1.0)),
                  60.0);
    }
}

TEST_F(Wavelets, KnownBandValues)
{
    // A constant input: the average, and flat detail bands (0.5 or 0).
    for (bool oneToOne : {false, true}) {
        const float c = oneToOne ? -0.4f : 0.7f;
        const cv::Mat bands = seldrintest::download(
            TDWT2D::dwt2d(seldrintest::upload(cv::Mat(6, 9, CV_32FC4, cv::Scalar::all(c)), GL_RGBA32F), oneToOne));
        const float flat = oneToOne ? 0.0f : 0.5f;
        EXPECT_LE(seldrintest::maxAbs(bands, cv::Mat(bands.size(), CV_32FC4, cv::Scalar(c, flat, flat, flat))), 1e-3);
    }
    // Flat details rebuild the average in all four quarters; the -1..1 inverse clamps.
    const TSFbo a = seldrintest::upload(cv::Mat(1, 1, CV_32FC4, cv::Scalar(0.3, 0.5, 0.5, 0.5)), GL_RGBA32F);
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(TDWT2D::idwt2d(a, false), 1), cv::Mat(2, 2, CV_32F, cv::Scalar(0.3))),
              1e-3);
    const TSFbo b = seldrintest::upload(cv::Mat(1, 1, CV_32FC4, cv::Scalar(2, 0, 0, 0)), GL_RGBA32F);
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(TDWT2D::idwt2d(b, true), 1), cv::Mat(2, 2, CV_32F, cv::Scalar(1))), 0);
    // The H band is upper minus lower: output row 0 is the lower row of band
    // row 0 (input row 0, whose upper partner mirrors it), row 1 the upper row of
    // the mirrored band beyond.
    const TSFbo h = seldrintest::upload(cv::Mat(1, 1, CV_32FC4, cv::Scalar(0, 0.2, 0, 0)), GL_RGBA32F);
    const cv::Mat hq = seldrintest::download(TDWT2D::idwt2d(h, true), 1);
    EXPECT_NEAR(hq.at<float>(0, 0), -0.1f, 1e-3);
    EXPECT_NEAR(hq.at<float>(0, 1), -0.1f, 1e-3);
    EXPECT_NEAR(hq.at<float>(1, 0), 0.1f, 1e-3);

    EXPECT_TRUE(TDWT2D::dwt2d(TSFbo(), false).isEmpty());
    EXPECT_TRUE(TDWT2D::idwt2d(TSFbo(), true).isEmpty());
}

TEST_F(Wavelets, YuvConversions)
{
    cv::Mat in(3, 4, CV_32FC4, cv::Scalar(1, 1, 1, 0.25));
    in.at<cv::Vec4f>(1, 2) = cv::Vec4f(0.2f, 0.6f, 0.9f, 1.0f);
    const TSFbo rgb = seldrintest::upload(in, GL_RGBA32F);
    TSFbo yuv(rgb.size(), GL_RGBA32F), back(rgb.size(), GL_RGBA32F);
    TDWT2D::RGB2YUV(rgb, yuv);
    TDWT2D::YUV2RGB(yuv, back);
    const cv::Mat y = seldrintest::download(yuv);
    const cv::Vec4f white = y.at<cv::Vec4f>(0, 0), other = y.at<cv::Vec4f>(1, 2);
    EXPECT_NEAR(white[0], 1.0f, 1e-5);
    EXPECT_NEAR(white[1], 0.5f, 1e-5);
    EXPECT_NEAR(white[2], 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(white[3], 0.25f);
    EXPECT_NEAR(other[0], 0.299f * 0.2f + 0.587f * 0.6f + 0.114f * 0.9f, 1e-5);
    EXPECT_NEAR(other[1], -0.147f * 0.2f - 0.289f * 0.6f + 0.436f * 0.9f + 0.5f, 1e-5);
    EXPECT_NEAR(other[2], 0.615f * 0.2f - 0.515f * 0.6f - 0.100f * 0.9f + 0.5f, 1e-5);
    // The published coefficients invert each other to about 1e-3.
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(back), in), 3e-3);

    TSFbo untouched(rgb.size(), GL_RGBA32F, QColor(0, 0, 255));
    TDWT2D::RGB2YUV(TSFbo(), untouched);
    EXPECT_NEAR(seldrintest::download(untouched).at<cv::Vec4f>(0, 0)[2], 1.0f, 1e-6);
}
