// The model runner on networks the build generated: channel order and layout,
// value ranges, output size, input depths, graphs it must refuse, and the two
// default networks on real photographs.
#include "core/messagelog.h"
#include "modelfixture.h"
#include "core/testimages.h"
#include "Brevio/ttfutils.h"
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <limits>

namespace {

class Runner : public ModelFixture
{
protected:
    // A loaded runner of one generated graph with the range (0, 1).
    bool load(TtfUtils& runner, const QString& graphName)
    {
        if (!runner.setup(archive(graphName + ".tz", {graphName})))
            return false;
        // With the range (0, 1) values enter and leave the graph unscaled, so a test can work out
        // its expectation from the graph's formula alone.
        runner.setRange(0.f, 1.f);
        return true;
    }
};

// Every pixel's channels differ from each other and from every other pixel's.
cv::Mat coded(int rows, int cols)
{
    // For 5 x 9 the divisor is 136 and the values run from 1/136 to 135/136, so clamping hides
    // nothing. One step is about 482 in 16 bits, far above the tolerance of 1, so a swapped
    // channel or pixel shows.
    cv::Mat m(rows, cols, CV_32FC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c)
                m.at<cv::Vec3f>(y, x)[c] = float(1 + c * rows * cols + y * cols + x) / float(3 * rows * cols + 1);
    return m;
}

// Rounds to nearest, while the runner drops the fraction (0.25 becomes 16383, not 16384), so a
// comparison between the two needs a tolerance of 1.
cv::Mat to16(const cv::Mat& f)
{
    cv::Mat m;
    f.convertTo(m, CV_16U, 65535.0);
    return m;
}

} // namespace

TEST_F(Runner, ChannelOrderAndLayoutOnANonSquareImage)
{
    TtfUtils runner;
    ASSERT_TRUE(load(runner, "channels"));
    // The graph moves tensor channel k+1 to k. With the image's channels
    // reversed in the tensor, output image channels (0, 1, 2) come from input
    // channels (2, 0, 1).
    const cv::Mat in = coded(5, 9);
    const cv::Mat out = runner.proc(in);
    ASSERT_EQ(out.type(), CV_16UC3);
    ASSERT_EQ(out.rows, 5);
    ASSERT_EQ(out.cols, 9);
    const cv::Mat source = to16(in);
    // mixChannels writes only into matrices already allocated, hence the explicit size and type.
    // The pairs below read from, to: 2 to 0, 0 to 1, 1 to 2.
    cv::Mat expected(5, 9, CV_16UC3);
    const int fromTo[] = {2, 0, 0, 1, 1, 2};
    cv::mixChannels(&source, 1, &expected, 1, fromTo, 3);
    EXPECT_LE(vltest::maxAbsDiff(out, expected), 1.0);
}

TEST_F(Runner, InputDepthsGiveTheSameResult)
{
    TtfUtils runner;
    ASSERT_TRUE(load(runner, "channels"));
    cv::Mat in8 = vltest::randomMat(6, 11, CV_8UC3, 7);
    cv::Mat in16, inF;
    // 255 x 257 = 65535, so v in 8 bits, v x 257 in 16 bits and v / 255 as float are the same
    // fraction, and the three results may differ by rounding alone.
    in8.convertTo(in16, CV_16U, 257.0);
    in8.convertTo(inF, CV_32F, 1.0 / 255.0);
    const cv::Mat from8 = runner.proc(in8);
    ASSERT_FALSE(from8.empty());
    EXPECT_LE(vltest::maxAbsDiff(runner.proc(in16), from8), 1.0);
    EXPECT_LE(vltest::maxAbsDiff(runner.proc(inF), from8), 1.0);
    // The 8-bit value v comes out as v x 257 in the permuted channel.
    EXPECT_NEAR(from8.at<cv::Vec3w>(3, 4)[0], in8.at<cv::Vec3b>(3, 4)[2] * 257.0, 1.0);
}

TEST_F(Runner, RangesMapInputAndOutputAndClamp)
{
    TtfUtils runner;
    ASSERT_TRUE(load(runner, "gain")); // 3x - 0.5
    // 1/6 and 0.5 sit where 3x - 0.5 reaches 0 and 1, the edges of the clamp for the range (0, 1);
    // -0.2 and 1.3 are inputs outside that range.
    const std::vector<float> values = {-0.2f, 0.f, 0.1f, 1.f / 6.f, 0.3f, 0.45f, 0.5f, 0.9f, 1.f, 1.3f};
    cv::Mat in(1, int(values.size()), CV_32FC3);
    for (int i = 0; i < in.cols; ++i)
        in.at<cv::Vec3f>(0, i) = cv::Vec3f(values[size_t(i)], values[size_t(i)], values[size_t(i)]);
    struct Case
    {
        float low, high;
        double (*expected)(double v);
    };
    const Case cases[] = {
        {0.f, 1.f, [](double v) { return (3 * v - 0.5) * 65535; }},
        // Input 2v - 1, output (y + 1) / 2: (6v - 2.5) / 2.
        {-1.f, 1.f, [](double v) { return (3 * v - 1.25) * 65535; }},
        // Any other range maps nothing.
        {0.f, 0.f, [](double v) { return (3 * v - 0.5) * 65535; }},
        {-1.f, 2.f, [](double v) { return (3 * v - 0.5) * 65535; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        // The model stays loaded between the cases; a new range has to take effect on the next
        // proc without another setup.
        runner.setRange(c.low, c.high);
        const cv::Mat out = runner.proc(in);
        ASSERT_EQ(out.size(), in.size());
        for (int i = 0; i < in.cols; ++i) {
            // Truncated and limited to 16 bits, as the output is. For 0.45 the range (0, 1) gives
            // 0.85, thus 55704, and (-1, 1) gives 0.1, thus 6553; 0.1 falls below zero in both and
            // gives 0.
            const double want = std::min(65535.0, std::max(0.0, std::trunc(c.expected(values[size_t(i)]))));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(out.at<cv::Vec3w>(0, i)[ch], want, 2.0) << "value " << values[size_t(i)];
        }
    }
}

TEST_F(Runner, OutputTakesTheNetworksSize)
{
    TtfUtils runner;
    ASSERT_TRUE(load(runner, "stride2")); // mean of each 2x2 block
    const cv::Mat in = vltest::randomMat(512, 512, CV_16UC3, 3);
    const cv::Mat out = runner.proc(in);
    ASSERT_EQ(out.rows, 256);
    ASSERT_EQ(out.cols, 256);
    cv::Mat expected;
    // Halving both sides with INTER_AREA averages each 2 x 2 block, the same mean the graph takes;
    // it rounds where the runner truncates.
    cv::resize(in, expected, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
    EXPECT_LE(vltest::maxAbsDiff(out, expected), 2.0);
    // The same loaded network takes another input size; cv::Size names the width first, so 10 rows
    // by 30 columns become (15, 5).
    const cv::Mat wide = runner.proc(vltest::randomMat(10, 30, CV_8UC3, 4));
    EXPECT_EQ(wide.size(), cv::Size(15, 5));
}

TEST_F(Runner, RefusesGraphsItCannotRun)
{
    struct Case
    {
        const char* graph;
        const char* step;
        const char* warning;
    };
    const char* const making = "create session failed";
    for (const Case& c : {Case{"unsupported", making, "DepthToSpace"},
                          Case{"twooutputs", making, "unconnected outputs"},
                          Case{"namelessoutput", making, "has no name"},
                          Case{"reshapeoneinput", "graph_def.ParseFromArray", "CHECK failed"}}) {
        SCOPED_TRACE(c.graph);
        // A fresh log for each graph keeps one case's messages from satisfying the next.
        vltest::MessageLog log;
        TtfUtils runner;
        EXPECT_FALSE(runner.setup(archive(QString(c.graph) + ".tz", {c.graph})));
        EXPECT_FALSE(runner.isLoaded());
        EXPECT_TRUE(log.contains(c.step)) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(log.contains(c.warning)) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(runner.proc(coded(4, 4)).empty());
    }
}

TEST_F(Runner, ProcWithoutModelOrWithAWrongImageFails)
{
    vltest::MessageLog log;
    TtfUtils runner;
    EXPECT_TRUE(runner.proc(coded(4, 4)).empty());
    ASSERT_TRUE(load(runner, "channels"));
    EXPECT_TRUE(runner.proc(cv::Mat(4, 4, CV_8UC1, cv::Scalar(3))).empty());
    // One failure for the missing model, one for the single-channel image. The call after this
    // shows that a refused image does not unload the model.
    EXPECT_EQ(log.count("ERROR!!! proc failed"), 2);
    EXPECT_FALSE(runner.proc(coded(4, 4)).empty());
}

TEST(TensorConversion, ClampsTruncatesAndZeroesNaN)
{
    const int shape[4] = {1, 3, 1, 6};
    cv::Mat blob(4, shape, CV_32F);
    const float values[6] = {-0.5f, 0.f, 0.25f, 1.f, 7.f, std::numeric_limits<float>::quiet_NaN()};
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 6; ++x)
            blob.ptr<float>(0, p, 0)[x] = p == 0 ? values[x] : 0.5f;
    const cv::Mat img = TtfUtils::tensor2mat(blob, 1.f, 0.f);
    ASSERT_EQ(img.type(), CV_16UC3);
    // The fraction is cut, not rounded: 0.25 x 65535 = 16383.75 gives 16383, and the 0.5 in the
    // other planes gives 32767. 7 is capped at 65535 and NaN becomes 0.
    const int expected[6] = {0, 0, 16383, 65535, 65535, 0};
    for (int x = 0; x < 6; ++x) {
        // Plane 0 is the image's third channel.
        EXPECT_EQ(img.at<cv::Vec3w>(0, x)[2], expected[x]) << x;
        EXPECT_EQ(img.at<cv::Vec3w>(0, x)[0], 32767) << x;
    }
    EXPECT_TRUE(TtfUtils::tensor2mat(cv::Mat(4, 4, CV_32FC1), 1.f, 0.f).empty());

    vltest::MessageLog log;
    EXPECT_TRUE(TtfUtils::mat2tensor(cv::Mat(2, 2, CV_16UC3), 1.f, 0.f).empty());
    EXPECT_TRUE(log.contains("ERROR!!!! - need to add the type support"));
    // Values are divided by 255, then scaled and shifted: 51 / 255 x 2 - 1 = -0.6. The planes hold
    // the channels in reverse, so plane 0 comes from channel 2.
    const cv::Mat t = TtfUtils::mat2tensor(cv::Mat(2, 3, CV_8UC3, cv::Scalar(0, 51, 255)), 2.f, -1.f);
    ASSERT_EQ(t.dims, 4);
    EXPECT_EQ(t.size[2], 2);
    EXPECT_EQ(t.size[3], 3);
    EXPECT_FLOAT_EQ(t.ptr<float>(0, 0, 1)[2], 1.f);   // channel 2 = 255
    EXPECT_FLOAT_EQ(t.ptr<float>(0, 1, 0)[0], -0.6f); // channel 1 = 51
    EXPECT_FLOAT_EQ(t.ptr<float>(0, 2, 0)[0], -1.f);  // channel 0 = 0
}

// The default networks on real photographs at the size the worker gives them.
class DefaultModels : public Runner, public ::testing::WithParamInterface<const char*>
{
protected:
    static cv::Mat photo512(const char* name)
    {
        cv::Mat m = vltest::loadPhoto(name, 3, CV_32F, 1.0 / 255.0);
        // cv::resize throws on an empty image, so a photograph that failed to load is handed on
        // empty for the test's ASSERT to report.
        if (!m.empty())
            cv::resize(m, m, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
        return m;
    }
    static cv::Scalar meanOf(const cv::Mat& m16) { return cv::mean(m16) / 65535.0; }
    static double luma(const cv::Scalar& s) { return 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]; }
};

TEST_P(DefaultModels, StayCloseToRealPhotosAndMoveTowardNeutral)
{
    TtfUtils runner;
    ASSERT_TRUE(runner.setup(builtModel(GetParam())));
    runner.setRange(0.f, 1.f);
    for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"}) {
        SCOPED_TRACE(name);
        const cv::Mat in = photo512(name);
        ASSERT_FALSE(in.empty());
        const cv::Mat out = runner.proc(in);
        ASSERT_EQ(out.size(), in.size());
        cv::Mat outF;
        out.convertTo(outF, CV_32F, 1.0 / 65535.0);
        // Close to the input: mean change under 0.08, no pixel moved by more than 0.3.
        const cv::Scalar d = cv::mean(cv::abs(outF - in));
        EXPECT_LT(std::max({d[0], d[1], d[2]}), 0.08);
        EXPECT_LE(vltest::maxAbsDiff(outF, in), 0.3);

        // A darkened copy is brightened.
        const cv::Mat dark = in * 0.4;
        // dark is already float in 0..1, while the runner's 16-bit output has to go through
        // meanOf. A luma of 0.20 must come out above 0.216.
        const double before = luma(cv::mean(dark));
        const double after = luma(meanOf(runner.proc(dark)));
        EXPECT_GT(after, before * 1.08);

        // A reddish cast is weakened: red and blue means come closer.
        std::vector<cv::Mat> ch;
        cv::split(in, ch);
        // Red can pass 1 here (0.9 x 1.25 = 1.125) and is capped to stay in range; blue only
        // shrinks.
        ch[0] = cv::min(ch[0] * 1.25, 1.0);
        ch[2] = ch[2] * 0.75;
        cv::Mat cast;
        cv::merge(ch, cast);
        const cv::Scalar castMean = cv::mean(cast);
        const cv::Scalar fixed = meanOf(runner.proc(cast));
        // Means of 0.5 red and 0.3 blue, 0.2 apart, must come out less than 0.19 apart. The bound
        // means closer only while the cast leaves red above blue, which holds as a condition for
        // photographs added to the list.
        EXPECT_LT(fixed[0] - fixed[2], 0.95 * (castMean[0] - castMean[2]));
    }
}

// GetParam() yields each name in turn, so the whole test runs once per archive. Another network
// needs its file in the build's model folder and its name here.
INSTANTIATE_TEST_SUITE_P(Networks, DefaultModels, ::testing::Values("Lumetra_HR.tz", "Lumetra_HDR.tz"));
