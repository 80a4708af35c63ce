// The log-domain range compression and its inverse, and the transfer of low
// frequencies between 16-bit images, against independent float computations.
#include "core/messagelog.h"
#include "core/testimages.h"
#include "seldrin/tlogproc.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace {

cv::Mat photo16(cv::Size size)
{
    cv::Mat m = vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0);
    EXPECT_FALSE(m.empty());
    cv::Mat big;
    cv::resize(m, big, size, 0, 0, cv::INTER_CUBIC);
    return big;
}

double maxDiff16(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    return cv::norm(da.reshape(1), db.reshape(1), cv::NORM_INF);
}

// The compression step written out in floats: the log image, its base blurred
// after the image was extended by `border` (reflect, or none), detail plus k base.
cv::Mat expectedPre(const cv::Mat& img, float a, float k, double sigma, int left, int right, int top, int bottom)
{
    cv::Mat f, L;
    img.convertTo(f, CV_32F, 1.0 / 65535.0);
    f = f * (1.0f - 2.0f * a) + a;
    cv::log(f, L);
    const float la = std::log(a), range = std::log(1.0f - a) - la;
    cv::Mat L16, padded, B16, B, Lq;
    L = (L - la) / range;
    L.convertTo(L16, CV_16U, 65535.0);
    L16.convertTo(Lq, CV_32F, 1.0 / 65535.0);
    cv::copyMakeBorder(L16, padded, top, bottom, left, right, cv::BORDER_REFLECT);
    const int ks = 1 + 2 * int(1.2 * sigma);
    cv::GaussianBlur(padded, B16, cv::Size(ks, ks), sigma, sigma, cv::BORDER_REFLECT_101);
    B16(cv::Rect(left, top, img.cols, img.rows)).convertTo(B, CV_32F, 1.0 / 65535.0);
    cv::Mat out = ((2 * Lq - 1) - (2 * B - 1) + k * (2 * B - 1) + 1) * 0.5, o16;
    out.convertTo(o16, CV_16U, 65535.0);
    return o16;
}

}

// The image is mirrored out to 2048 pixels each way (edge pixel repeated) before
// the base is blurred; a side of 2048 or more is blurred as it is (the blur's own
// border repeats no pixel), which shows at the edges of a noisy image.
TEST(LogProc, PaddingTable)
{
    struct Case
    {
        cv::Size size;
        int left, right, top, bottom;
    } cases[] = {
        {{2048, 24}, 0, 0, 1012, 1012},
        {{30, 2100}, 1009, 1009, 0, 0},
        {{999, 101}, 524, 525, 973, 974},
    };
    const float a = 12.0f / 255.0f;
    for (const Case& c : cases) {
        const cv::Mat img = vltest::randomMat(c.size.height, c.size.width, CV_16UC3, 7);
        TLogProc proc;
        proc.setup(a, 0.5f, 2.0);
        const TSMat got = proc.preProcImage(img);
        ASSERT_EQ(got.width(), c.size.width);
        ASSERT_EQ(got.height(), c.size.height);
        EXPECT_LE(maxDiff16(got.mat(), expectedPre(img, a, 0.5f, 2.0, c.left, c.right, c.top, c.bottom)), 2.0)
            << c.size.width << "x" << c.size.height;
        // Blurred without the padding, the edges would differ clearly.
        EXPECT_GT(maxDiff16(got.mat(), expectedPre(img, a, 0.5f, 2.0, 0, 0, 0, 0)), 200.0);
    }
}

TEST(LogProc, RoundTripOnPhoto)
{
    const cv::Mat img = photo16(cv::Size(600, 400));
    TLogProc proc;
    const TSMat pre = proc.preProcImage(img);
    ASSERT_FALSE(pre.isEmpty());
    // The compressed image really is compressed: its spread shrinks.
    cv::Scalar m0, s0, m1, s1;
    cv::meanStdDev(img.reshape(1), m0, s0);
    cv::meanStdDev(pre.mat().reshape(1), m1, s1);
    EXPECT_LT(s1[0], 0.8 * s0[0]);
    const TSMat back = proc.deProcImage(pre.mat());
    ASSERT_EQ(back.mat().type(), CV_16UC3);
    // Where the compressed values stayed inside 0..1 the image comes back. Each
    // 16-bit step costs half a unit and the exponential stretches bright values by
    // about 3, so a few units are allowed there.
    cv::Mat diff, inside = (pre.mat().reshape(1) > 0) & (pre.mat().reshape(1) < 65535);
    cv::absdiff(back.mat(), img, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst, nullptr, nullptr, inside);
    EXPECT_LE(worst, 4.0);
    EXPECT_LT(cv::mean(diff.reshape(1), inside)[0], 1.0);
    EXPECT_GT(cv::countNonZero(inside), int(0.95 * img.total() * 3));
}

// Flat images: the base is the image itself, so the round trip is the log mapping
// and its inverse.
TEST(LogProc, ForwardThenInverseOfFlatValues)
{
    for (int v : {0, 32768, 65535}) {
        const cv::Mat img(64, 48, CV_16UC3, cv::Scalar::all(v));
        TLogProc proc;
        proc.setup(12.0f / 255.0f, 0.3f, 5.0);
        const TSMat back = proc.deProcImage(proc.preProcImage(img).mat());
        EXPECT_LE(maxDiff16(back.mat(), img), 2.0) << v;
    }
}

TEST(LogProc, PostDetailMovesLowFrequencies)
{
    // Source: a smooth ramp. Target: another level with a fine checker on it.
    cv::Mat source(256, 256, CV_16UC3), target(256, 256, CV_16UC3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            source.at<cv::Vec3w>(y, x) = cv::Vec3w::all(ushort(10000 + 150 * x));
            target.at<cv::Vec3w>(y, x) = cv::Vec3w::all(ushort(30000 + (((x + y) & 1) ? 2000 : -2000)));
        }
    TSMat t(target.clone());
    TPostDetailProcessing post;
    post.setup(8.0);
    post.postDetailProcessing(TSMat(source), t);
    const cv::Mat& r = t.mat();
    // Away from the border the mean follows the source and the checker stays.
    for (int x : {60, 128, 190}) {
        const double local = 0.5 * (r.at<cv::Vec3w>(128, x)[0] + r.at<cv::Vec3w>(128, x + 1)[0]);
        EXPECT_NEAR(local, 0.5 * (source.at<cv::Vec3w>(128, x)[0] + source.at<cv::Vec3w>(128, x + 1)[0]), 60.0) << x;
        // (the 16-bit blur leaves a little of the checker in the target's low-pass)
        EXPECT_NEAR(std::abs(int(r.at<cv::Vec3w>(128, x)[0]) - int(r.at<cv::Vec3w>(128, x + 1)[0])), 4000, 250) << x;
    }

    // The same image as source and target changes nothing.
    const cv::Mat photo = photo16(cv::Size(200, 150));
    TSMat same(photo.clone());
    post.postDetailProcessing(TSMat(photo), same);
    EXPECT_EQ(maxDiff16(same.mat(), photo), 0.0);

    // A value pushed past white saturates.
    cv::Mat spike(64, 64, CV_16UC3, cv::Scalar::all(50000));
    spike.at<cv::Vec3w>(32, 32) = cv::Vec3w::all(65000);
    TSMat clipped(spike);
    post.postDetailProcessing(TSMat(cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(60000))), clipped);
    EXPECT_EQ(clipped.mat().at<cv::Vec3w>(32, 32)[0], 65535);
}

// What the helpers cannot read is refused, never read past.
TEST(LogProc, Refusals)
{
    vltest::MessageLog log;
    TLogProc proc;
    for (const cv::Mat& bad : {cv::Mat(), cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)),
                               cv::Mat(8, 8, CV_16UC1, cv::Scalar::all(1)), cv::Mat(8, 8, CV_16UC4, cv::Scalar::all(1))})
        EXPECT_TRUE(proc.preProcImage(bad).isEmpty()) << bad.type();
    const cv::Mat img(32, 16, CV_16UC3, cv::Scalar::all(1000));
    EXPECT_TRUE(proc.deProcImage(img).isEmpty()); // no base yet
    ASSERT_FALSE(proc.preProcImage(img).isEmpty());
    EXPECT_TRUE(proc.deProcImage(cv::Mat(16, 32, CV_16UC3, cv::Scalar::all(1))).isEmpty());
    EXPECT_TRUE(proc.deProcImage(cv::Mat(32, 16, CV_8UC3, cv::Scalar::all(1))).isEmpty());
    EXPECT_FALSE(proc.deProcImage(img).isEmpty());

    TPostDetailProcessing post;
    const cv::Mat target(32, 16, CV_16UC3, cv::Scalar::all(1000));
    for (const cv::Mat& src : {cv::Mat(16, 32, CV_16UC3, cv::Scalar::all(9000)), cv::Mat(32, 16, CV_8UC3),
                               cv::Mat()}) {
        TSMat t(target.clone());
        post.postDetailProcessing(TSMat(src), t);
        EXPECT_EQ(maxDiff16(t.mat(), target), 0.0);
    }
    EXPECT_GE(log.count(QtWarningMsg), 8);
}
