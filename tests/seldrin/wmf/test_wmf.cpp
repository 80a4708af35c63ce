// The joint weighted median against ximgproc's filter of the same method, against a
// brute-force median on small crops, across threads, and its refusals.
#include "core/messagelog.h"
#include "core/testimages.h"
#include "seldrin/tjointwmf.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <cmath>
#include <thread>

namespace {

// Matched by position with kCvKinds: GreyGuidedAgreesWithXimgproc walks both arrays with one index
// up to 6, so a kind added to one needs its partner in the other and a higher bound there.
const char* kKinds[] = {"exp", "iv1", "iv2", "cos", "jac", "off"};
const int kCvKinds[] = {cv::ximgproc::WMF_EXP, cv::ximgproc::WMF_IV1, cv::ximgproc::WMF_IV2,
                        cv::ximgproc::WMF_COS, cv::ximgproc::WMF_JAC, cv::ximgproc::WMF_OFF};

cv::Mat grey(const char* name, cv::Rect crop)
{
    // The check does not stop the function, since gtest's ASSERT macros need one that returns
    // void. A missing photo therefore still reaches the crop below.
    cv::Mat g = vltest::loadPhoto(name, 1);
    EXPECT_FALSE(g.empty()) << name;
    // The copy cuts the crop off from the photo. On a mere view, OpenCV's erode and dilate would
    // read photo pixels beyond the crop's edge, which the filter's windows do not contain.
    return g(crop).clone();
}

// The weight of feature b for centre a, as the one-channel guide defines it.
double weight(const std::string& kind, int a, int b, double s)
{
    // For a = 10, b = 14 and s = 8 the distance is 4: "exp" gives exp(-16/128), about 0.88, "iv1"
    // gives 1/12 and "jac" gives 10/14.
    const double d = std::abs(a - b);
    if (kind == "exp")
        return std::exp(-d * d / (2 * s * s));
    if (kind == "iv1")
        return 1 / (d + s);
    if (kind == "iv2")
        return 1 / (d * d + s * s);
    // Features are not negative here, so a maximum of 0 means both are 0. Their ratio would be
    // 0/0, and they count as equal with weight 1.
    if (kind == "jac")
        return std::max(a, b) == 0 ? 1.0 : double(std::min(a, b)) / std::max(a, b);
    // "off", like a kind not tested for above, weighs every feature the same, which leaves a plain
    // median.
    return 1;
}

// The smallest value whose weight at or below it reaches the weight above it.
cv::Mat bruteForce(const cv::Mat& bins, const cv::Mat& feat, int r, int levels, const std::string& kind, double s,
                   const cv::Mat& mask)
{
    // Both inputs must be CV_32S, with each bin in 0 to levels - 1, as the bin indexes hist
    // unchecked. The histogram is rebuilt for every pixel, which is slow but carries nothing over
    // from one window to the next.
    cv::Mat out(bins.size(), CV_32S);
    std::vector<double> hist(static_cast<size_t>(levels));
    for (int y = 0; y < bins.rows; ++y)
        for (int x = 0; x < bins.cols; ++x) {
            std::fill(hist.begin(), hist.end(), 0.0);
            const int c = feat.at<int>(y, x);
            double total = 0;
            // The window is clipped at the picture's edge, not padded: with r = 1 a corner pixel
            // sees 4 pixels, not 9.
            for (int j = std::max(0, y - r); j <= std::min(bins.rows - 1, y + r); ++j)
                for (int i = std::max(0, x - r); i <= std::min(bins.cols - 1, x + r); ++i)
                    if (mask.empty() || mask.at<uchar>(j, i)) {
                        const double w = float(weight(kind, c, feat.at<int>(j, i), s)); // as the filter's table holds it
                        hist[size_t(bins.at<int>(j, i))] += w;
                        total += w;
                    }
            double below = 0;
            int v = 0;
            for (; v < levels; ++v) {
                // With weights 1, 1 and 2 in bins 3, 5 and 9 the total is 4. At bin 3 the test is
                // 1 against 3, at bin 5 it is 2 against 2, so the result is 5: a tie goes to the
                // lower value.
                below += hist[size_t(v)];
                if (below >= total - below)
                    break;
            }
            // A window wholly masked out has total 0, so the loop stops at once and gives 0. The
            // clamp only keeps the result a valid bin if the loop should run to its end.
            out.at<int>(y, x) = std::min(v, levels - 1);
        }
    return out;
}

double agreement(const cv::Mat& a, const cv::Mat& b)
{
    // The share of equal pixels, from 0 to 1. Both pictures must have one channel, the same size
    // and the same type.
    return 1.0 - double(cv::countNonZero(a != b)) / double(a.total());
}

}

TEST(JointWMF, GreyGuidedAgreesWithXimgproc)
{
    const cv::Mat g = grey("chelsea.png", cv::Rect(100, 60, 200, 150));
    // A noisy copy to be filtered, guided by the clean grey.
    cv::Mat noise(g.size(), CV_8U), src;
    // The target is 8-bit, so negative draws saturate to 0: about half the pixels keep their grey
    // and most of the others get brighter.
    cv::randn(noise, 0, 12);
    cv::Mat n16;
    noise.convertTo(n16, CV_16S);
    cv::Mat g16;
    g.convertTo(g16, CV_16S);
    cv::Mat s16 = g16 + n16 - 0;
    // The sum is made in 16 bits and clamped on the way back, so 250 + 20 becomes 255 and does not
    // wrap to 14.
    s16.convertTo(src, CV_8U);
    for (int r : {5, 10})
        for (int k = 0; k < 6; ++k) {
            // The filter works on copies, so g and src reach ximgproc unchanged whatever it does
            // to its arguments.
            cv::Mat img = src.clone(), feat = g.clone(), ref;
            const cv::Mat got = TJointWMF::filter(img, feat, r, 25.5f, 256, 256, 1, kKinds[k]);
            // The argument orders differ: ximgproc takes the guide first and the picture second,
            // our filter the picture first.
            cv::ximgproc::weightedMedianFilter(g, src, ref, r, 25.5, kCvKinds[k]);
            ASSERT_EQ(got.type(), CV_8UC1);
            const double a = agreement(got, ref);
            std::printf("weighted median r=%d %s: %.4f%% of pixels agree with ximgproc\n", r, kKinds[k], 100 * a);
            // The crop has 30000 pixels, so this allows about 30 to differ. Exact equality is
            // asked only against bruteForce.
            EXPECT_GE(a, 0.999) << r << " " << kKinds[k];
        }
}

TEST(JointWMF, CoreEqualsBruteForce)
{
    const cv::Mat g = grey("coffee.png", cv::Rect(200, 100, 32, 32));
    // A different photo from the guide, so a mix-up of image and feature changes the result.
    const cv::Mat v = grey("astronaut.png", cv::Rect(180, 100, 32, 32));
    cv::Mat bins, feat;
    v.convertTo(bins, CV_32S);
    g.convertTo(feat, CV_32S);
    cv::Mat zeroFeat = feat.clone();
    zeroFeat(cv::Rect(0, 0, 12, 32)).setTo(0); // 0/0 weights of "jac"
    // The comparison yields 0 or 255, and bruteForce takes any nonzero mask value as "counts".
    cv::Mat mask = vltest::randomMat(32, 32, CV_8UC1, 5) > 90;
    for (const cv::Mat& m : {cv::Mat(), mask})
        for (const std::string kind : {"exp", "iv1", "jac", "off"})
            for (int r : {1, 4, 9}) {
                // Only "jac" divides by the features, so only it gets the guide with the zeroed
                // strip.
                const cv::Mat& f = kind == "jac" ? zeroFeat : feat;
                cv::Mat img(32, 32, CV_8U), fimg;
                bins.convertTo(img, CV_8U);
                f.convertTo(fimg, CV_8U);
                // With 8-bit input and 256 levels each grey is its own bin, so results compare
                // directly. At r = 9 the window is 19 wide and only the middle 14 by 14 pixels see
                // a whole one; the rest exercise the clipping.
                cv::Mat got = TJointWMF::filter(img, fimg, r, 8.0f, 256, 256, 1, kind, m), got32;
                got.convertTo(got32, CV_32S);
                const cv::Mat want = bruteForce(bins, f, r, 256, kind, 8.0, m);
                EXPECT_EQ(cv::countNonZero(got32 != want), 0) << kind << " r=" << r << " mask " << !m.empty();
            }
}

TEST(JointWMF, FloatAndIntegerChannelsMatchEightBit)
{
    const cv::Mat g = grey("motorcycle_left.png", cv::Rect(300, 200, 64, 48));
    cv::Mat img = g.clone(), feat = g.clone();
    const cv::Mat ref8 = TJointWMF::filter(img, feat, 3, 10.0f, 256, 256, 2, "iv2");
    // 256 distinct float values in 256 levels: every value keeps its own bin.
    cv::Mat f;
    g.convertTo(f, CV_32F, 1.0 / 255.0);
    const cv::Mat got = TJointWMF::filter(f, feat, 3, 10.0f, 256, 256, 2, "iv2");
    ASSERT_EQ(got.type(), CV_32FC1);
    cv::Mat want;
    ref8.convertTo(want, CV_32F, 1.0 / 255.0);
    // Neighbouring levels lie 1/255, about 0.004, apart. The tolerance forgives float rounding but
    // not a median that is one bin off.
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-6);
    cv::Mat i32;
    g.convertTo(i32, CV_32S);
    // Integer pixels serve as bin numbers themselves, so the greys 0 to 255 just fit into 256
    // levels.
    const cv::Mat got32 = TJointWMF::filter(i32, feat, 3, 10.0f, 256, 256, 2, "iv2");
    ASSERT_EQ(got32.type(), CV_32SC1);
    cv::Mat want32;
    ref8.convertTo(want32, CV_32S);
    EXPECT_EQ(cv::countNonZero(got32 != want32), 0);
    // A float range too small to bisect is binned with its own bound: the medians
    // are values of the image.
    cv::Mat tiny = 0.5f + f * 1e-4f;
    // The whole range of tiny is at most 0.0001 wide, starting near 0.5.
    const cv::Mat med = TJointWMF::filter(tiny, feat, 3, 10.0f, 256, 256, 1, "exp");
    double lo, hi, mlo, mhi;
    cv::minMaxLoc(tiny, &lo, &hi);
    cv::minMaxLoc(med, &mlo, &mhi);
    EXPECT_GE(mlo, lo);
    EXPECT_LE(mhi, hi);
    // The medians must still vary: a binning that put every pixel into one bin would pass the two
    // range checks above.
    EXPECT_GT(mhi, mlo);
    // An unknown weight kind filters as "exp".
    cv::Mat a = g.clone(), b = g.clone();
    EXPECT_EQ(cv::countNonZero(TJointWMF::filter(a, feat, 4, 12.0f, 256, 256, 1, "gauss")
                               != TJointWMF::filter(b, feat, 4, 12.0f, 256, 256, 1, "exp")),
              0);
}

TEST(JointWMF, ColourGuide)
{
    // The same crop of the same photo in colour and in grey, so guide and picture line up pixel by
    // pixel. There is no reference result here; the test checks properties that any right answer
    // has.
    const cv::Mat rgb = vltest::loadPhoto("coffee.png", 3)(cv::Rect(100, 100, 80, 60)).clone();
    const cv::Mat g = grey("coffee.png", cv::Rect(100, 100, 80, 60));
    for (const char* kind : kKinds) {
        cv::Mat img = g.clone(), feat = rgb.clone();
        const cv::Mat got = TJointWMF::filter(img, feat, 4, 25.5f, 256, 32, 1, kind);
        ASSERT_EQ(got.size(), g.size()) << kind;
        // countNonZero takes one channel only, so the 80 pixel wide colour rows are compared as
        // rows of 240 bytes.
        EXPECT_EQ(cv::countNonZero(feat.reshape(1) != rgb.reshape(1)), 0); // the caller's guide is untouched
        // A median never leaves the window's range.
        cv::Mat lo, hi;
        // A radius of 4 means a 9 by 9 window, so erode and dilate give the smallest and largest
        // grey each median may take. Their default border does not affect the result, which
        // matches the clipped windows.
        cv::erode(g, lo, cv::Mat::ones(9, 9, CV_8U));
        cv::dilate(g, hi, cv::Mat::ones(9, 9, CV_8U));
        EXPECT_EQ(cv::countNonZero(got < lo) + cv::countNonZero(got > hi), 0) << kind;
        // Same input, same result.
        cv::Mat img2 = g.clone(), feat2 = rgb.clone();
        // Exact equality would catch a clustering whose start changes from call to call.
        EXPECT_EQ(cv::countNonZero(got != TJointWMF::filter(img2, feat2, 4, 25.5f, 256, 32, 1, kind)), 0);
    }
    // Two colours only: two clusters, whatever is asked; the filter keeps the edge
    // between them.
    cv::Mat two(40, 40, CV_8UC3, cv::Scalar(200, 30, 30)), val(40, 40, CV_8U, cv::Scalar(50));
    // The edge lies at x = 20. With radius 6 the pixel at x = 19 sees columns 13 to 25, seven of
    // its own colour and six of the other, so its own value wins.
    two(cv::Rect(20, 0, 20, 40)).setTo(cv::Scalar(20, 40, 210));
    val(cv::Rect(20, 0, 20, 40)).setTo(180);
    cv::Mat out = TJointWMF::filter(val, two, 6, 10.0f, 256, 64, 1, "exp");
    EXPECT_EQ(cv::countNonZero(out != val), 0);
}

TEST(JointWMF, TwoThreadsGiveTheOneThreadResult)
{
    const cv::Mat a = grey("astronaut.png", cv::Rect(0, 0, 160, 120));
    const cv::Mat b = grey("rocket.jpg", cv::Rect(100, 100, 160, 120));
    // Each call clones its inputs, so the two threads share nothing but source pictures that they
    // only read.
    auto run = [](const cv::Mat& v, const cv::Mat& g, const char* kind) {
        cv::Mat img = v.clone(), feat = g.clone();
        return TJointWMF::filter(img, feat, 7, 20.0f, 256, 256, 1, kind);
    };
    // The reference results are made before any thread starts. The two jobs swap picture and guide
    // and use different kinds, so state shared between calls would show up as a difference.
    const cv::Mat ra = run(a, b, "iv1"), rb = run(b, a, "jac");
    cv::Mat ta, tb;
    std::thread t1([&] { ta = run(a, b, "iv1"); });
    std::thread t2([&] { tb = run(b, a, "jac"); });
    // Each thread writes its own result, and it may be read only after the join.
    t1.join();
    t2.join();
    EXPECT_EQ(cv::countNonZero(ta != ra), 0);
    EXPECT_EQ(cv::countNonZero(tb != rb), 0);
}

// Inputs it cannot bin give an empty result with a warning.
TEST(JointWMF, Refusals)
{
    // A valid picture and guide: each case below replaces one input or the levels, so its refusal
    // has a single cause.
    const cv::Mat g(16, 16, CV_8U, cv::Scalar(10));
    const cv::Mat f(16, 16, CV_8U, cv::Scalar(3));
    struct Case
    {
        const char* what;
        cv::Mat image, feature, mask;
        // The number of bins for the picture. Valid integer bins run from 0 to levels - 1, so a
        // value of 40 with 40 levels is already outside.
        int levels;
    } cases[] = {
        {"8-bit with 255 levels", g, f, {}, 255},
        {"16-bit image", cv::Mat(16, 16, CV_16U, cv::Scalar(1)), f, {}, 256},
        {"64-bit float image", cv::Mat(16, 16, CV_64F, cv::Scalar(1)), f, {}, 256},
        {"integer bin at levels", cv::Mat(16, 16, CV_32S, cv::Scalar(40)), f, {}, 40},
        {"negative integer bin", cv::Mat(16, 16, CV_32S, cv::Scalar(-1)), f, {}, 40},
        {"float not finite", cv::Mat(16, 16, CV_32F, cv::Scalar(NAN)), f, {}, 256},
        {"two-channel feature", g, cv::Mat(16, 16, CV_8UC2), {}, 256},
        {"feature of another size", g, cv::Mat(16, 17, CV_8U, cv::Scalar(1)), {}, 256},
        {"feature above 255", g, cv::Mat(16, 16, CV_16U, cv::Scalar(256)), {}, 256},
        {"negative feature", g, cv::Mat(16, 16, CV_32F, cv::Scalar(-2)), {}, 256},
        {"16-bit colour feature", g, cv::Mat(16, 16, CV_16UC3, cv::Scalar::all(1)), {}, 256},
        {"mask of another size", g, f, cv::Mat(8, 8, CV_8U, cv::Scalar(1)), 256},
        {"16-bit mask", g, f, cv::Mat(16, 16, CV_16U, cv::Scalar(1)), 256},
        {"empty image", cv::Mat(), f, {}, 256},
    };
    for (Case& c : cases) {
        // A new log for each case, so that a warning from an earlier one cannot satisfy the count.
        vltest::MessageLog log;
        EXPECT_TRUE(TJointWMF::filter(c.image, c.feature, 2, 25.5f, c.levels, 256, 1, "exp", c.mask).empty()) << c.what;
        EXPECT_GE(log.count(QtWarningMsg), 1) << c.what;
    }
    // The core refuses bins or features outside its tables.
    std::vector<float> row(4, 1.0f);
    // A 4 by 4 weight table of ones, whose four row pointers may share one array because the rows
    // are equal.
    float* w[4] = {row.data(), row.data(), row.data(), row.data()};
    cv::Mat bins(8, 8, CV_32S, cv::Scalar(3)), feats(8, 8, CV_32S, cv::Scalar(1));
    vltest::MessageLog log;
    // The accepted call comes first, to show that each refusal after it is due to the one argument
    // changed.
    EXPECT_FALSE(TJointWMF::filterCore(bins, feats, w, 2, 4, 4).empty());
    // Bin 3 lies outside 0 to 2, while feature 1 would still fit.
    EXPECT_TRUE(TJointWMF::filterCore(bins, feats, w, 2, 4, 3).empty());
    cv::Mat badFeats(8, 8, CV_32S, cv::Scalar(4));
    // Feature 4 is one past the last row of the table.
    EXPECT_TRUE(TJointWMF::filterCore(bins, badFeats, w, 2, 4, 4).empty());
    EXPECT_TRUE(TJointWMF::filterCore(bins, feats, nullptr, 2, 4, 4).empty());
}
