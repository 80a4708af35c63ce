// The monotone tone curve and the histogram helpers.
#include "seldrin/histogram.h"
#include "seldrin/mcubicspline.h"
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <random>

// Checks the tone curve first by editing single points, then with random rising point sets, and
// after that the histogram helpers. The curve has to pass through its control points and must not
// fall between them. The histogram checks run from counts to cumulative distributions to a lookup
// table that matches one distribution to another, with expected values small enough to work out by
// hand.
TEST(MCubicSpline, IdentityAndOneHundredthCells)
{
    MCubicSpline s;
    EXPECT_NEAR(s.value(0.3f), 0.3f, 1e-6f);
    EXPECT_EQ(s.numberOfControlPoints(), 2);

    // (x, y, points after, which point holds it)
    struct Step { float x, y; int count, index; };
    // Steps build on each other, so their order matters. 0.505 replaces the point at 0.5 because
    // both lie in one hundredth-wide cell, and the count stays 3. 1.4 and -0.2 are clamped to 1
    // and 0 and replace the end points.
    for (const Step& st : {Step{0.5f, 0.8f, 3, 1}, Step{0.505f, 0.9f, 3, 1}, Step{0.75f, 0.9f, 4, 2},
                           Step{1.4f, 0.95f, 4, 3}, Step{-0.2f, 0.1f, 4, 0}}) {
        s.setControlPoint(st.x, st.y);
        EXPECT_EQ(s.numberOfControlPoints(), st.count) << st.x;
        const QPointF p = s.getControlPoint(st.index);
        EXPECT_FLOAT_EQ(float(p.x()), std::min(std::max(st.x, 0.0f), 1.0f)) << st.x;
        EXPECT_FLOAT_EQ(float(p.y()), st.y) << st.x;
        // The curve passes through every control point exactly.
        for (int i = 0; i < s.numberOfControlPoints(); ++i)
            EXPECT_FLOAT_EQ(s.value(float(s.getControlPoint(i).x())), float(s.getControlPoint(i).y()));
    }
    s.deleteControlPoint(1);
    EXPECT_EQ(s.numberOfControlPoints(), 3);
    s.reset();
    EXPECT_EQ(s.getControlPointList(), (QList<QVariant>{QPointF(0, 0), QPointF(1, 1)}));
}

TEST(MCubicSpline, RandomMonotonePointsGiveAMonotoneCurveThroughThem)
{
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> xs{0.0f, 1.0f}, ys;
        for (int i = 0; i < 5; ++i)
            xs.push_back(0.05f + 0.9f * u(rng));
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i < xs.size(); ++i)
            ys.push_back(u(rng));
        // Sorting x and y separately pairs them in rising order, which is what makes the points
        // monotone.
        std::sort(ys.begin(), ys.end());
        // Some flat runs too.
        if (trial % 3 == 0)
            ys[3] = ys[2];
        QList<QVariant> pts;
        for (size_t i = 0; i < xs.size(); ++i)
            pts << QPointF(xs[i], ys[i]);
        MCubicSpline s;
        s.setControlPoint(pts);
        float last = -1;
        for (int i = 0; i <= 1000; ++i) {
            const float v = s.value(i / 1000.0f);
            // The slack of 1e-6 allows for float rounding only, not for a real dip.
            EXPECT_GE(v, last - 1e-6f) << "trial " << trial << " at " << i;
            last = v;
        }
        for (size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(s.value(xs[i]), ys[i], 1e-6f);
        if (trial % 3 == 0) {
            EXPECT_NEAR(s.value(0.5f * (xs[2] + xs[3])), ys[2], 1e-6f) << "a flat interval stays flat";
        }
    }
}

TEST(Histogram, CumulativeDistributionsAndMatching)
{
    const cv::Mat h = (cv::Mat_<float>(3, 1) << 1, 1, 2);
    const cv::Mat c = Histogram::CDF(h);
    // Running sums 1, 2, 4 divided by the total of 4.
    EXPECT_FLOAT_EQ(c.at<float>(0), 0.25f);
    EXPECT_FLOAT_EQ(c.at<float>(1), 0.5f);
    EXPECT_FLOAT_EQ(c.at<float>(2), 1.0f);

    // Matching a distribution to itself is the identity lookup.
    const cv::Mat flat = Histogram::CDF(Histogram::histogramC1(2.0f, 256));
    const cv::Mat lut = Histogram::equalizationLut(flat, flat);
    for (int i = 1; i < 256; i += 17)
        EXPECT_NEAR(lut.at<float>(i), i / 255.0f, 1e-3f) << i;

    // A shaped histogram: never below the minimum, rising with the curve.
    const cv::Mat shaped = Histogram::histogramC1({QPointF(0, 0), QPointF(0.1, 0.2), QPointF(1, 1)}, 100, 1, 256);
    // The curve starts at 0, so the 1 here comes from the minimum argument.
    EXPECT_FLOAT_EQ(shaped.at<float>(0), 1.0f);
    EXPECT_NEAR(shaped.at<float>(255), 100.0f, 1e-3f);
    EXPECT_GT(shaped.at<float>(200), shaped.at<float>(100));

    // Histograms of an 8-bit image, per channel.
    cv::Mat img(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    // One of the 16 pixels differs, which leaves 15 counts in the old bins of the first two
    // channels; the third keeps all 16 at 30.
    img.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 0, 30);
    const QList<cv::Mat> rgb = Histogram::histogramRGB(img);
    ASSERT_EQ(rgb.size(), 3);
    EXPECT_EQ(rgb[0].at<float>(10), 15.0f);
    EXPECT_EQ(rgb[0].at<float>(255), 1.0f);
    EXPECT_EQ(rgb[1].at<float>(0), 1.0f);
    EXPECT_EQ(rgb[2].at<float>(30), 16.0f);
    // The count is taken from the first channel as it stands: a weighted luma of 10, 20, 30 would
    // land near bin 18, not 10.
    EXPECT_EQ(Histogram::histogramY(img).at<float>(10), 15.0f);
}
