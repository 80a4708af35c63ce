/*
 * Checks a pyramid convolution filter and a blend by their properties, not by stored pictures. The
 * filter must be linear. The blend must shift the fill inside a mask by the difference found at
 * the boundary and leave the pixels outside exactly as they were. Fixed kernels serve the filter
 * test, while the static blend is given none from here.
 */
#include "corvane/healing/spotheal/convpyr.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

ConvPyr blendPyramid()
{
    ConvPyr p;
    p.h1 = (cv::Mat_<float>(1, 5) << 0.1507f, 0.6836f, 1.0334f, 0.6836f, 0.1507f);
    p.h2 = (cv::Mat_<float>(1, 5) << 0.0248f, 0.1123f, 0.1698f, 0.1123f, 0.0248f);
    p.g = (cv::Mat_<float>(1, 3) << 0.0312f, 0.7753f, 0.0312f);
    return p;
}

cv::Mat discMask(cv::Size size, cv::Point c, int r)
{
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(m, c, r, cv::Scalar(255), cv::FILLED);
    return m;
}

} // namespace

TEST(ConvPyr, FilterIsLinear)
{
    ConvPyr p = blendPyramid();
    cv::RNG rng(2);
    // One object filters the three sizes in turn, so nothing left from one size may disturb the
    // next.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(37, 21), cv::Size(64, 64)}) {
        cv::Mat a(size, CV_32F), b(size, CV_32F);
        rng.fill(a, cv::RNG::UNIFORM, -1, 1);
        rng.fill(b, cv::RNG::UNIFORM, -1, 1);
        cv::Mat fa, fb, fab;
        p.filter(a, fa);
        p.filter(b, fb);
        p.filter(2.5f * a - 0.75f * b, fab);
        EXPECT_EQ(p.depth, 0);
        ASSERT_EQ(fab.size(), size);
        // The bound grows with the result, as float rounding does: a peak of 3 allows 4e-4.
        EXPECT_LT(cv::norm(fab, 2.5f * fa - 0.75f * fb, cv::NORM_INF), 1e-4 * (1 + cv::norm(fab, cv::NORM_INF)));
    }
}

TEST(ConvPyr, BlendCarriesTheBoundaryDifferenceAndKeepsTheOutside)
{
    // A textured fill; the image is the fill plus d wherever the blend can see it.
    cv::Mat fill(60, 80, CV_16UC3);
    cv::RNG(4).fill(fill, cv::RNG::UNIFORM, 10000, 40000);
    cv::GaussianBlur(fill, fill, cv::Size(5, 5), 0);
    const cv::Mat mask = discMask(fill.size(), cv::Point(40, 30), 12);
    struct Case
    {
        int d;
        const char* what;
    };
    for (const Case& c : {Case{0, "equal boundary"}, Case{3000, "brighter"}, Case{-2500, "darker"}}) {
        SCOPED_TRACE(c.what);
        cv::Mat image;
        // The fill lies within 10000 to 39999, so adding 3000 or -2500 stays within 7500 to 42999.
        // Nothing saturates, and the difference is exactly d at every pixel.
        fill.convertTo(image, CV_16UC3, 1.0, c.d);
        const cv::Mat before = image.clone();
        ConvPyr::blend(image, fill, mask);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int got = image.at<cv::Vec3w>(y, x)[k];
                    if (mask.at<uchar>(y, x))
                        ASSERT_NEAR(got, fill.at<cv::Vec3w>(y, x)[k] + c.d, 2) << x << "," << y;
                    else
                        ASSERT_EQ(got, before.at<cv::Vec3w>(y, x)[k]) << x << "," << y;
                }
    }
}

TEST(ConvPyr, BlendWithoutHoleChangesNothingAndBoundsFollowTheHole)
{
    cv::Mat image(20, 30, CV_8UC3, cv::Scalar(1, 2, 3)), fill(20, 30, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat before = image.clone();
    ConvPyr::blend(image, fill, cv::Mat::zeros(image.size(), CV_8UC1));
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);

    EXPECT_EQ(ConvPyr::maskBounds(cv::Mat::zeros(20, 30, CV_8UC1)), cv::Rect(0, 0, 30, 20));
    cv::Mat m = cv::Mat::zeros(20, 30, CV_32FC1);
    m.at<float>(2, 20) = 0.5f;
    m.at<float>(10, 22) = 1.0f;
    // The hole spans columns 20 to 22 and rows 2 to 10. Five pixels are added on each side, then
    // clipped: columns 15 to 27 give width 13, and rows -3 to 15 become 0 to 15, height 16.
    EXPECT_EQ(ConvPyr::maskBounds(m), cv::Rect(15, 0, 13, 16));
}
