// The resampler is checked against a plain double-precision implementation of
// the same filter (corner-aligned Mitchell-Netravali, widened when reducing,
// edge replication, integer intermediate image), on noise that uses the full
// value range so the negative lobes overshoot and saturation is exercised.
#include "corvane/glimfilters/tresize.h"
#include "core/baselineforms.h"
#include "core/testpaths.h"
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The parameters as every caller passes them, a float 0.33333.
const double kB = double(0.33333f), kC = double(0.33333f);

double mitchell(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return ((12 - 9 * kB - 6 * kC) * a * a * a + (-18 + 12 * kB + 6 * kC) * a * a + (6 - 2 * kB)) / 6;
    if (a < 2)
        return ((-kB - 6 * kC) * a * a * a + (6 * kB + 30 * kC) * a * a + (-12 * kB - 48 * kC) * a + (8 * kB + 24 * kC)) /
               6;
    return 0;
}

// One axis: out[i] = sum over source positions p near i / scale of
// mitchell((p - i / scale) * s) * in[clamp(p)], weights normalised.
std::vector<double> resampleLine(const std::vector<double>& in, int outLen, double scale)
{
    const double s = std::min(scale, 1.0);
    const int r = int(std::ceil(2.0 / s));
    const int n = int(in.size());
    std::vector<double> out(static_cast<size_t>(outLen));
    for (int i = 0; i < outLen; ++i) {
        const double centre = i / scale;
        const int c = int(std::floor(centre));
        double sum = 0, wsum = 0;
        for (int p = c - r; p <= c + r; ++p) {
            const double w = mitchell((p - centre) * s);
            sum += w * in[size_t(std::min(std::max(p, 0), n - 1))];
            wsum += w;
        }
        out[size_t(i)] = sum / wsum;
    }
    return out;
}

double roundSaturate(double v, double maxValue) { return std::min(std::max(std::nearbyint(v), 0.0), maxValue); }

cv::Mat reference(const cv::Mat& src, double fx, double fy, int W, int H)
{
    const int cn = src.channels();
    const double maxValue = src.depth() == CV_8U ? 255 : 65535;
    cv::Mat s;
    src.convertTo(s, CV_64F);
    cv::Mat tmp(src.rows, W, CV_64FC(cn));
    for (int y = 0; y < src.rows; ++y)
        for (int ch = 0; ch < cn; ++ch) {
            std::vector<double> line(static_cast<size_t>(src.cols));
            for (int x = 0; x < src.cols; ++x)
                line[size_t(x)] = s.ptr<double>(y)[x * cn + ch];
            const std::vector<double> out = resampleLine(line, W, fx);
            for (int x = 0; x < W; ++x)
                tmp.ptr<double>(y)[x * cn + ch] = roundSaturate(out[size_t(x)], maxValue);
        }
    cv::Mat dst(H, W, CV_64FC(cn));
    for (int x = 0; x < W; ++x)
        for (int ch = 0; ch < cn; ++ch) {
            std::vector<double> line(static_cast<size_t>(src.rows));
            for (int y = 0; y < src.rows; ++y)
                line[size_t(y)] = tmp.ptr<double>(y)[x * cn + ch];
            const std::vector<double> out = resampleLine(line, H, fy);
            for (int y = 0; y < H; ++y)
                dst.ptr<double>(y)[x * cn + ch] = roundSaturate(out[size_t(y)], maxValue);
        }
    cv::Mat result;
    dst.convertTo(result, src.type());
    return result;
}

cv::Mat noise(int rows, int cols, int type, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(static_cast<uint64>(seed));
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return m;
}

// Largest difference, and the share of samples that differ at all: single
// precision accumulation may flip a rounding now and then, never more.
struct Diff { double max; double share; };
Diff compare(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    const cv::Mat d = cv::abs(da - db);
    double maxValue = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &maxValue);
    return {maxValue, double(cv::countNonZero(d.reshape(1))) / double(d.total() * size_t(d.channels()))};
}

void expectMatchesReference(const cv::Mat& src, double fx, double fy)
{
    const cv::Mat out = TResize::resize(src, fx, fy, 0, 0, 0.33333f, 0.33333f);
    const int W = int(std::ceil(src.cols * fx)), H = int(std::ceil(src.rows * fy));
    ASSERT_EQ(out.type(), src.type());
    ASSERT_EQ(out.cols, W);
    ASSERT_EQ(out.rows, H);
    const Diff d = compare(out, reference(src, fx, fy, W, H));
    EXPECT_LE(d.max, 1.0) << "type " << src.type() << " fx " << fx << " fy " << fy;
    EXPECT_LT(d.share, 0.01) << "type " << src.type() << " fx " << fx << " fy " << fy;
}

} // namespace

TEST(TResize, AgreesWithDoublePrecisionReference)
{
    const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4};
    const std::pair<double, double> scales[] = {{0.5, 0.5}, {0.3, 0.3}, {0.77, 0.77}, {1.0, 1.0},
                                                {1.6, 1.6}, {2.0, 2.0}, {3.3, 3.3}, {0.4, 2.5}};
    int seed = 1;
    for (int type : types) {
        const cv::Mat src = noise(29, 41, type, seed++);
        for (const auto& f : scales)
            expectMatchesReference(src, f.first, f.second);
    }
}

TEST(TResize, PhotoLikeImageAgreesWithReference)
{
    // Smooth content: most samples land well inside the value range.
    cv::Mat src(64, 80, CV_16UC3);
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
            src.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(x * 800 + y * 10), ushort(30000 + 20000 * std::sin(x * 0.3)),
                                                ushort((x * y * 37) % 65536));
    for (double f : {0.25, 0.6, 1.9})
        expectMatchesReference(src, f, f);
}

TEST(TResize, FarColumnsOfAWideImageStayAccurate)
{
    // Sample positions near column 6000 need more than single precision to
    // land where they belong on 16-bit detail.
    const cv::Mat src = noise(4, 6000, CV_16UC1, 99);
    for (double f : {2.3, 0.37, 1.7})
        expectMatchesReference(src, f, 1.0);
}

TEST(TResize, PhotographCutIntoBandsAgreesWithReferenceAtAnyThreadCount)
{
    // Tall enough that the rows are resampled in several bands, each filtering the
    // source rows it shares with its neighbours again.
    cv::Mat photo = cv::imread(vltest::photo("coffee.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat src16, src8 = photo(cv::Rect(40, 10, 230, 300)).clone();
    src8.convertTo(src16, CV_16U, 257.0, 100.0);
    const int threads = cv::getNumThreads();
    for (int n : {1, 4}) {
        cv::setNumThreads(n);
        for (double f : {0.5, 0.23, 1.7}) {
            expectMatchesReference(src16, f, f);
            expectMatchesReference(src8, f, f);
        }
    }
    cv::setNumThreads(threads);
}

TEST(TResize, UnitScaleSmoothsWithTheNormalisedKernel)
{
    // One bright pixel spreads over the taps -2..2 with weights mitchell(k) / sum.
    cv::Mat src(1, 9, CV_16UC1, cv::Scalar(0));
    src.at<ushort>(0, 4) = 60000;
    const cv::Mat out = TResize::resize(src, 1.0, 1.0, 0, 0, 0.33333f, 0.33333f);
    double sum = 0;
    for (int k = -2; k <= 2; ++k)
        sum += mitchell(k);
    EXPECT_EQ(out.at<ushort>(0, 4), ushort(std::nearbyint(60000 * mitchell(0) / sum)));
    EXPECT_EQ(out.at<ushort>(0, 3), ushort(std::nearbyint(60000 * mitchell(1) / sum)));
    EXPECT_EQ(out.at<ushort>(0, 5), out.at<ushort>(0, 3));
    EXPECT_LT(out.at<ushort>(0, 4), 60000);
    // A flat image stays flat: the weights of every position sum to 1.
    const cv::Mat flat(13, 17, CV_8UC3, cv::Scalar(200, 17, 255));
    for (double f : {0.3, 1.0, 2.7})
        EXPECT_EQ(cv::norm(TResize::resize(flat, f, f, 0, 0, 0.33333f, 0.33333f),
                           cv::Mat(int(std::ceil(13 * f)), int(std::ceil(17 * f)), CV_8UC3, cv::Scalar(200, 17, 255)),
                           cv::NORM_INF),
                  0.0)
            << f;
}

TEST(TResize, OutputSizeCapsAndDefaults)
{
    const cv::Mat src(600, 1000, CV_8UC1, cv::Scalar(9));
    struct Case { double fx, fy; int height, width, rows, cols; };
    const Case cases[] = {
        {0.5, 0.5, 0, 0, 300, 500},     {2.0, 2.0, 0, 0, 1200, 2000}, {2.0, 2.0, 0, 1999, 1200, 1999},
        {2.0, 2.0, 0, 2500, 1200, 2000}, {2.0, 2.0, 1100, 0, 1100, 2000}, {0.5, 0.0, 0, 0, 300, 500},
        {0.333, 0.1, 0, 0, 60, 333},
    };
    for (const Case& c : cases) {
        const cv::Mat out = TResize::resize(src, c.fx, c.fy, c.height, c.width, 0.33333f, 0.33333f);
        EXPECT_EQ(out.rows, c.rows) << c.fx << " " << c.fy;
        EXPECT_EQ(out.cols, c.cols) << c.fx << " " << c.fy;
    }
    // fy = 0 resamples vertically exactly like fy = fx.
    const cv::Mat n = noise(20, 30, CV_16UC3, 7);
    EXPECT_EQ(cv::norm(TResize::resize(n, 0.7, 0.0, 0, 0, 0.33333f, 0.33333f),
                       TResize::resize(n, 0.7, 0.7, 0, 0, 0.33333f, 0.33333f), cv::NORM_INF),
              0.0);
}

TEST(TResize, UnsupportedTypesComeBackUnchanged)
{
    for (int type : {CV_32FC3, CV_16UC2, CV_8UC2, CV_16SC1, CV_64FC1}) {
        const cv::Mat src(10, 12, type, cv::Scalar::all(3));
        const cv::Mat out = TResize::resize(src, 0.5, 0.5, 0, 0, 0.33333f, 0.33333f);
        EXPECT_EQ(out.data, src.data) << type;
        EXPECT_EQ(out.size(), src.size()) << type;
    }
}

TEST(TResize, UpsampleTakesEqualStepsAndTrimsOnTheLast)
{
    const cv::Mat src = noise(10, 12, CV_16UC3, 11);
    // Factor 2 with steps of at most 1.2: ln 2 / ln 1.2 = 3.80, so 4 steps of 2^(1/4).
    const double b = std::pow(2.0, 0.25);
    cv::Mat expected = src;
    for (int i = 0; i < 4; ++i)
        expected = TResize::resize(expected, b, b, i == 3 ? 20 : 0, i == 3 ? 24 : 0, 0.33333f, 0.33333f);
    const cv::Mat out = TResize::upsample(src, 2.0f, 20, 24, 1.2f);
    ASSERT_EQ(out.rows, 20);
    ASSERT_EQ(out.cols, 24);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

    // Below the step limit it is a single resize.
    const cv::Mat one = TResize::upsample(src, 1.1f, 11, 13, 1.2f);
    EXPECT_EQ(cv::norm(one, TResize::resize(src, 1.1f, 1.1f, 11, 13, 0.33333f, 0.33333f), cv::NORM_INF), 0.0);

    // A step limit that is not above 1 cannot be honoured; one step instead of a hang.
    const cv::Mat bad = TResize::upsample(src, 2.0f, 20, 24, 1.0f);
    EXPECT_EQ(bad.rows, 20);
    EXPECT_EQ(bad.cols, 24);
}

TEST(TResize, CropSize)
{
    const cv::Mat src = noise(10, 12, CV_8UC3, 5);
    EXPECT_EQ(TResize::cropSize(src, 10, 12).data, src.data);
    EXPECT_EQ(TResize::cropSize(src, 15, 20).data, src.data);
    const cv::Mat c = TResize::cropSize(src, 4, 12);
    EXPECT_NE(c.data, src.data);
    EXPECT_EQ(c.size(), cv::Size(12, 4));
    EXPECT_EQ(cv::norm(c, src(cv::Rect(0, 0, 12, 4)), cv::NORM_INF), 0.0);
}

// The band kernel's AVX2 form, where the processor has it, gives the bits of
// the baseline form every processor runs: on odd sizes, whose rows end in
// part of a vector and whose bands end short, in every sample type and
// channel count, reducing and enlarging. (Its fused multiply-adds could move
// a sample by one level only where a sum lands within a rounding error of a
// half level; none of these does.)
TEST(TResize, BaselineFormGivesTheSameBitsOnOddSizes)
{
    struct Case
    {
        int rows, cols, type;
        double fx, fy;
    };
    const Case cases[] = {{37, 53, CV_8UC1, 0.37, 0.61}, {29, 41, CV_8UC3, 1.7, 2.3},  {31, 45, CV_8UC4, 0.5, 0.77},
                          {23, 67, CV_16UC1, 3.3, 0.3},  {141, 19, CV_16UC3, 0.23, 1.9}, {17, 33, CV_16UC4, 1.0, 0.45}};
    int seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " type " << c.type << " fx " << c.fx << " fy "
                                        << c.fy);
        const cv::Mat src = noise(c.rows, c.cols, c.type, seed++);
        const cv::Mat widest = TResize::resize(src, c.fx, c.fy);
        cv::Mat baseline;
        {
            const vltest::BaselineForms forms;
            baseline = TResize::resize(src, c.fx, c.fy);
        }
        ASSERT_EQ(baseline.size(), widest.size());
        EXPECT_EQ(cv::norm(widest, baseline, cv::NORM_INF), 0.0);
    }
}
