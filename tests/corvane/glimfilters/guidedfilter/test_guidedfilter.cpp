// CPU guided filter against OpenCV's contrib implementation on real photographs.
#include "corvane/glimfilters/guidedfilter.h"
#include "core/baselineforms.h"
#include "core/testpaths.h"
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

namespace {

cv::Mat loadFloat(const char* name, int channels)
{
    cv::Mat m = cv::imread(vltest::photo(name).toStdString(), cv::IMREAD_COLOR);
    EXPECT_FALSE(m.empty()) << name;
    cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
    if (channels == 1)
        cv::cvtColor(m, m, cv::COLOR_RGB2GRAY);
    m.convertTo(m, CV_32F, 1.0 / 255.0);
    return m;
}

double maxAbsInterior(const cv::Mat& a, const cv::Mat& b, int margin)
{
    const cv::Rect in(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    return cv::norm(a(in), b(in), cv::NORM_INF);
}

}

// Borders differ (OpenCV's contrib filter reflects without the 101 rule), so the
// comparison leaves out two windows' worth of border. The contrib filter loses
// precision in its colour path for eps below about 0.01 (its result drifts by
// tenths where a double-precision run does not), so the colour cases stay above;
// small eps is checked against a brute-force double reference below.
TEST(GuidedFilter, MatchesOpenCvInTheInteriorForGreyAndColourGuides)
{
    struct Case { const char* photo; int guideChannels; int r; float eps; };
    const Case cases[] = {
        {"chelsea.png", 1, 4, 0.01f},
        {"chelsea.png", 3, 4, 0.01f},
        {"coffee.png", 1, 12, 0.001f},
        {"coffee.png", 3, 8, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " guide channels " + std::to_string(c.guideChannels));
        const cv::Mat guide = loadFloat(c.photo, c.guideChannels);
        cv::Mat input = loadFloat(c.photo, 3);
        // Filter something other than the guide itself: a shifted, inverted copy.
        cv::Mat p;
        cv::warpAffine(1.0 - input, p, cv::Mat_<double>({2, 3}, {1, 0, 3, 0, 1, -2}), input.size(), cv::INTER_NEAREST,
                       cv::BORDER_REPLICATE);

        const GuidedFilter gf(guide, c.r, c.eps);
        const cv::Mat ours = gf.filter(p, -1);
        cv::Mat ref;
        cv::ximgproc::guidedFilter(guide, p, ref, c.r, c.eps, -1);
        ASSERT_EQ(ours.type(), CV_32FC3);
        ASSERT_EQ(ours.size(), p.size());
        EXPECT_LT(maxAbsInterior(ours, ref, 2 * c.r + 2), 1e-4);
    }
}

TEST(GuidedFilter, GuideWithTwoOrFourChannelsRaisesTheAssertion)
{
    for (int cn : {2, 4}) {
        const cv::Mat guide(8, 8, CV_32FC(cn), cv::Scalar::all(0.5));
        try {
            GuidedFilter gf(guide, 1, 0.1f);
            ADD_FAILURE() << "no exception for " << cn << " channels";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, "I.channels() == 1 || I.channels() == 3");
            EXPECT_EQ(e.func, "GuidedFilter::GuidedFilter");
        }
    }
}

TEST(GuidedFilter, EightBitGuideAndInputRoundTripThroughFloat)
{
    cv::Mat guide8 = cv::imread(vltest::photo("chelsea.png").toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(guide8.empty());
    const GuidedFilter gf(guide8, 3, 100.0f);
    const cv::Mat asFloat = gf.filter(guide8, CV_32F);
    const cv::Mat as8 = gf.filter(guide8, -1);
    ASSERT_EQ(asFloat.type(), CV_32FC1);
    ASSERT_EQ(as8.type(), CV_8UC1);
    cv::Mat expected;
    asFloat.convertTo(expected, CV_8U); // nearest integer, saturated
    EXPECT_EQ(cv::norm(as8, expected, cv::NORM_INF), 0.0);
    // Some smoothing happened, within the 8-bit range.
    EXPECT_GT(cv::norm(as8, guide8, cv::NORM_L1), 0.0);
}

TEST(GuidedFilter, RadiusZeroReturnsTheInput)
{
    const cv::Mat guide = loadFloat("coffee.png", 3);
    const cv::Mat p = loadFloat("coffee.png", 1);
    const GuidedFilter gf(guide, 0, 0.01f);
    EXPECT_LT(cv::norm(gf.filter(p, -1), p, cv::NORM_INF), 1e-6);
    const GuidedFilter mono(p, 0, 0.01f);
    EXPECT_LT(cv::norm(mono.filter(guide, -1), guide, cv::NORM_INF), 1e-6);
}

TEST(GuidedFilter, ColourInputWithGreyGuideFiltersEachChannelAgainstIt)
{
    const cv::Mat guide = loadFloat("chelsea.png", 1);
    const cv::Mat p = loadFloat("chelsea.png", 3);
    const GuidedFilter gf(guide, 5, 0.005f);
    const cv::Mat all = gf.filter(p, -1);
    std::vector<cv::Mat> chans, outs;
    cv::split(p, chans);
    cv::split(all, outs);
    ASSERT_EQ(outs.size(), 3u);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(cv::norm(outs[c], gf.filter(chans[c], -1), cv::NORM_INF), 0.0) << c;
}

TEST(GuidedFilter, DoubleGuideKeepsDoublePrecision)
{
    cv::Mat guide = loadFloat("chelsea.png", 1);
    cv::Mat guide64;
    guide.convertTo(guide64, CV_64F);
    const GuidedFilter gf(guide64, 4, 0.01f);
    const cv::Mat q32 = gf.filter(guide, -1);
    const cv::Mat q64 = gf.filter(guide, CV_64F);
    EXPECT_EQ(q32.type(), CV_32FC1);
    EXPECT_EQ(q64.type(), CV_64FC1);
    cv::Mat ref;
    cv::ximgproc::guidedFilter(guide, guide, ref, 4, 0.01, CV_32F);
    cv::Mat q64f;
    q64.convertTo(q64f, CV_32F);
    EXPECT_LT(maxAbsInterior(q64f, ref, 10), 1e-4);
}

namespace {

// Textbook colour guided filter evaluated pixel by pixel in double precision with a
// 3x3 solve, on reflect-101 padded copies (the box border of the filter).
cv::Mat bruteForceColour(const cv::Mat& guide, const cv::Mat& p, int r, double eps)
{
    const int pad = 2 * r;
    cv::Mat I, P;
    cv::copyMakeBorder(guide, I, pad, pad, pad, pad, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(p, P, pad, pad, pad, pad, cv::BORDER_REFLECT_101);
    I.convertTo(I, CV_64FC3);
    P.convertTo(P, CV_64F);
    cv::Mat A(I.size(), CV_64FC3, cv::Scalar::all(0)), B(I.size(), CV_64F, cv::Scalar(0));
    for (int y = r; y < I.rows - r; ++y)
        for (int x = r; x < I.cols - r; ++x) {
            cv::Matx31d mu(0, 0, 0);
            cv::Matx33d ii = cv::Matx33d::zeros();
            cv::Matx31d ip(0, 0, 0);
            double mp = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const cv::Vec3d c = I.at<cv::Vec3d>(y + j, x + i);
                    const cv::Matx31d v(c[0], c[1], c[2]);
                    const double pv = P.at<double>(y + j, x + i);
                    mu += v;
                    ii += v * v.t();
                    ip += v * pv;
                    mp += pv;
                }
            const double n = (2 * r + 1) * (2 * r + 1);
            mu *= 1.0 / n;
            ii *= 1.0 / n;
            ip *= 1.0 / n;
            mp /= n;
            const cv::Matx33d sigma = ii - mu * mu.t() + cv::Matx33d::eye() * eps;
            const cv::Matx31d a = sigma.solve(ip - mu * mp, cv::DECOMP_LU);
            A.at<cv::Vec3d>(y, x) = cv::Vec3d(a(0), a(1), a(2));
            B.at<double>(y, x) = mp - (a.t() * mu)(0);
        }
    cv::Mat q(p.size(), CV_64F);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x) {
            cv::Vec3d ma(0, 0, 0);
            double mb = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    ma += A.at<cv::Vec3d>(y + pad + j, x + pad + i);
                    mb += B.at<double>(y + pad + j, x + pad + i);
                }
            const double n = (2 * r + 1) * (2 * r + 1);
            const cv::Vec3d g = I.at<cv::Vec3d>(y + pad, x + pad);
            q.at<double>(y, x) = (ma.dot(g) + mb) / n;
        }
    return q;
}

}

TEST(GuidedFilter, ColourGuideWithSmallEpsMatchesABruteForceDoubleReference)
{
    const cv::Mat guide = loadFloat("coffee.png", 3)(cv::Rect(150, 120, 64, 48)).clone();
    const cv::Mat p = loadFloat("astronaut.png", 1)(cv::Rect(200, 200, 64, 48)).clone();
    const int r = 3;
    const double eps = 0.0004;
    const cv::Mat ours = GuidedFilter(guide, r, float(eps)).filter(p, CV_64F);
    const cv::Mat ref = bruteForceColour(guide, p, r, double(float(eps)));
    // The whole image, borders included: both use reflect-101.
    EXPECT_LT(cv::norm(ours, ref, cv::NORM_INF), 1e-4);
}

namespace {

// The grey-guide filter written with double-precision box means.
cv::Mat monoReference(const cv::Mat& guide, const cv::Mat& p, int r, double eps)
{
    cv::Mat I, P;
    guide.convertTo(I, CV_64F);
    p.convertTo(P, CV_64F);
    auto box = [r](const cv::Mat& m) {
        cv::Mat out;
        cv::blur(m, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        return out;
    };
    const cv::Mat mI = box(I), mP = box(P);
    const cv::Mat a = (box(I.mul(P)) - mI.mul(mP)) / (box(I.mul(I)) - mI.mul(mI) + eps);
    const cv::Mat b = mP - a.mul(mI);
    return box(a).mul(I) + box(b);
}

}

// Small eps is where single-precision statistics drift (OpenCV's contrib filter by
// tenths); the results must stay within 1e-5 of double precision everywhere, at any
// thread count, on an image tall enough to be cut into several strips.
TEST(GuidedFilter, StaysWithin1e5OfDoublePrecisionAtSmallEps)
{
    const cv::Mat colour = loadFloat("coffee.png", 3)(cv::Rect(100, 60, 90, 260)).clone();
    const cv::Mat grey = loadFloat("coffee.png", 1)(cv::Rect(100, 60, 90, 260)).clone();
    const cv::Mat p = loadFloat("astronaut.png", 1)(cv::Rect(150, 100, 90, 260)).clone();
    const int r = 4;
    const double eps = double(1e-3f);
    const cv::Mat colourRef = bruteForceColour(colour, p, r, eps);
    const cv::Mat monoRef = monoReference(grey, p, r, eps);
    const int threads = cv::getNumThreads();
    for (int n : {1, 4}) {
        cv::setNumThreads(n);
        EXPECT_LT(cv::norm(GuidedFilter(colour, r, 1e-3f).filter(p, CV_64F), colourRef, cv::NORM_INF), 1e-5) << n;
        EXPECT_LT(cv::norm(GuidedFilter(grey, r, 1e-3f).filter(p, CV_64F), monoRef, cv::NORM_INF), 1e-5) << n;
    }
    cv::setNumThreads(threads);
}

TEST(GuidedFilter, CopiesShareTheGuideSafely)
{
    const cv::Mat guide = loadFloat("chelsea.png", 3);
    const cv::Mat p = loadFloat("chelsea.png", 1);
    cv::Mat expected;
    GuidedFilter* first = new GuidedFilter(guide, 3, 0.01f);
    expected = first->filter(p, -1);
    GuidedFilter copy(*first);
    GuidedFilter assigned(cv::Mat(4, 4, CV_32F, cv::Scalar(0)), 1, 1.0f);
    assigned = *first;
    delete first; // the copies must keep working without a second delete
    EXPECT_EQ(cv::norm(copy.filter(p, -1), expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(assigned.filter(p, -1), expected, cv::NORM_INF), 0.0);
}

TEST(GuidedFilter, EmptyGuideOrInputGivesAnEmptyResult)
{
    // Empty images of every channel count, as guide and as input, the
    // three-channel guide included (it once indexed its empty channel list).
    for (int cn = 1; cn <= 4; ++cn) {
        SCOPED_TRACE(cn);
        const cv::Mat emptyOf(0, 0, CV_MAKETYPE(CV_8U, cn));
        const GuidedFilter noGuide(emptyOf, 2, 0.1f);
        EXPECT_TRUE(noGuide.filter(cv::Mat(5, 5, CV_32FC3, cv::Scalar::all(1)), -1).empty());
        EXPECT_TRUE(noGuide.filter(cv::Mat(5, 5, CV_8UC1, cv::Scalar(1)), CV_32F).empty());
        for (int guideCn : {1, 3}) {
            const GuidedFilter gf(cv::Mat(5, 5, CV_MAKETYPE(CV_32F, guideCn), cv::Scalar::all(1)), 2, 0.1f);
            EXPECT_TRUE(gf.filter(emptyOf, -1).empty());
        }
    }
    const GuidedFilter noGuide(cv::Mat(), 2, 0.1f);
    EXPECT_TRUE(noGuide.filter(cv::Mat(5, 5, CV_32F, cv::Scalar(1)), -1).empty());
}

// The strip kernel's AVX2 form, where the processor has it, gives the bits of
// the baseline form every processor runs: grey and colour guides in single
// and double precision (where a fused multiply-add would show at once), on
// odd sizes whose rows end in part of a vector.
TEST(GuidedFilter, BaselineFormGivesTheSameBitsOnOddSizes)
{
    const cv::Mat photo = loadFloat("chelsea.png", 3);
    struct Case
    {
        cv::Rect guidePart, inputPart;
        int guideChannels, depth, r;
        float eps;
    };
    const Case cases[] = {{{3, 5, 67, 41}, {40, 30, 67, 41}, 1, CV_32F, 4, 0.01f},
                          {{10, 7, 53, 37}, {60, 11, 53, 37}, 3, CV_32F, 3, 0.001f},
                          {{1, 2, 45, 29}, {90, 80, 45, 29}, 1, CV_64F, 5, 0.02f},
                          {{7, 9, 39, 47}, {20, 70, 39, 47}, 3, CV_64F, 2, 0.0005f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guidePart << " guide channels " << c.guideChannels << " depth "
                                        << c.depth);
        cv::Mat guide = photo(c.guidePart).clone();
        if (c.guideChannels == 1)
            cv::cvtColor(guide, guide, cv::COLOR_RGB2GRAY);
        guide.convertTo(guide, c.depth);
        cv::Mat input;
        photo(c.inputPart).convertTo(input, c.depth);
        const GuidedFilter gf(guide, c.r, c.eps);
        const cv::Mat widest = gf.filter(input, -1);
        cv::Mat baseline;
        {
            const vltest::BaselineForms forms;
            baseline = gf.filter(input, -1);
        }
        ASSERT_EQ(baseline.type(), widest.type());
        EXPECT_EQ(cv::norm(widest, baseline, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(widest, input, cv::NORM_INF), 0.01) << "the filter changed the input";
    }
}
