// Channel mixing, colour/alpha split and join, checkerboard compositing, the
// colour offset pass and the end marker. Refusals must leave destinations alone.
#include "corvane/cvutils.h"
#include "cvtestutil.h"
#include <gtest/gtest.h>

namespace {

using cvtest_util::sameBytes;

// One channel of the given depth, filled with v. The default size of 2 x 3 is not square, so
// swapped rows and columns would show.
cv::Mat plane(int depth, double v, int rows = 2, int cols = 3)
{
    return cv::Mat(rows, cols, CV_MAKETYPE(depth, 1), cv::Scalar::all(v));
}

// A destination whose header, buffer and pixels must all survive a refusal.
struct Guard
{
    // Takes the buffer address and a deep copy. Comparing the address catches a destination that
    // was reallocated with equal pixels, and the copy catches writes into the old buffer. It has
    // to be made before the call under test.
    explicit Guard(const cv::Mat& m) : data(m.data), copy(m.clone()) {}
    bool untouched(const cv::Mat& m) const { return m.data == data && sameBytes(m, copy); }
    const uchar* data;
    cv::Mat copy;
};

// A cv::Scalar holds four values and cannot fill a fifth channel, so the 2 x 3 x 5 = 30 bytes are
// set directly. The new matrix is continuous, which lets one memset cover it.
cv::Mat fiveChannels()
{
    cv::Mat m(2, 3, CV_8UC(5));
    std::memset(m.data, 1, m.total() * m.elemSize());
    return m;
}

} // namespace

// The index list names the plane for each output channel. With {2, 0} the first channel comes from
// plane 2 and the second from plane 0, so every pixel is (30, 10); plane 1 is not used.
TEST(CvUtilsMergeChannels, InterleavesTheNamedPlanes)
{
    const std::vector<cv::Mat> planes = {plane(CV_8U, 10), plane(CV_8U, 20), plane(CV_8U, 30)};
    cv::Mat dst;
    int idx[] = {2, 0};
    ASSERT_TRUE(CvUtils::mergeChannels(planes, dst, idx, 2));
    ASSERT_EQ(dst.type(), CV_8UC2);
    EXPECT_EQ(dst.at<cv::Vec2b>(1, 2), cv::Vec2b(30, 10));

    // The destination gets a new buffer even when it already had the shape.
    cv::Mat same(2, 3, CV_16UC3, cv::Scalar::all(1));
    // Shares the old buffer, so it still shows the old pixels if the merge wrote into a new one.
    const cv::Mat alias = same;
    const std::vector<cv::Mat> wide = {plane(CV_16U, 7), plane(CV_16U, 8), plane(CV_16U, 9)};
    int id3[] = {0, 1, 2};
    ASSERT_TRUE(CvUtils::mergeChannels(wide, same, id3, 3));
    EXPECT_EQ(same.at<cv::Vec3w>(0, 0), cv::Vec3w(7, 8, 9));
    EXPECT_EQ(alias.at<cv::Vec3w>(0, 0), cv::Vec3w(1, 1, 1));

    // The destination still has two 8-bit channels from the first merge; its type follows the
    // planes and the count, here one float channel.
    std::vector<cv::Mat> floats = {plane(CV_32F, 0.25), plane(CV_32F, 0.5)};
    int one[] = {1};
    ASSERT_TRUE(CvUtils::mergeChannels(floats, dst, one, 1));
    EXPECT_EQ(dst.type(), CV_32FC1);
    EXPECT_EQ(dst.at<float>(1, 1), 0.5f);
}

TEST(CvUtilsMergeChannels, RefusalLeavesTheDestinationUntouched)
{
    const std::vector<cv::Mat> planes = {plane(CV_8U, 10), plane(CV_8U, 20), plane(CV_8U, 30)};
    int three[] = {3}, minus[] = {-1}, fine[] = {0, 1};
    // One row per reason to refuse. Each starts from a fresh 4 x 4 destination, whose shape fits
    // none of the planes, so even a reallocation ahead of the checks would be noticed.
    struct Case { const char* what; std::vector<cv::Mat> planes; int* idx; int count; };
    const Case cases[] = {
        {"index past the planes", planes, three, 1},
        {"negative index", planes, minus, 1},
        {"no indices", planes, nullptr, 2},
        {"count 0", planes, fine, 0},
        {"no planes", {}, fine, 1},
        {"empty first plane", {cv::Mat(), plane(CV_8U, 1)}, fine, 1},
        {"plane of another size", {plane(CV_8U, 1), plane(CV_8U, 2, 1, 1)}, fine, 2},
        {"plane of another depth", {plane(CV_8U, 1), plane(CV_16U, 2)}, fine, 2},
    };
    for (const auto& c : cases) {
        cv::Mat dst(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
        const Guard g(dst);
        EXPECT_FALSE(CvUtils::mergeChannels(c.planes, dst, c.idx, c.count)) << c.what;
        EXPECT_TRUE(g.untouched(dst)) << c.what;
    }
    // Another depth is not handled: true, but nothing written.
    const std::vector<cv::Mat> s16 = {plane(CV_16S, 1), plane(CV_16S, 2)};
    cv::Mat dst(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    const Guard g(dst);
    EXPECT_TRUE(CvUtils::mergeChannels(s16, dst, fine, 2));
    EXPECT_TRUE(g.untouched(dst));
}

// Every two numbers are a source channel and a destination channel, and the count is the number of
// pairs, not of integers. Destination channels that no pair names keep their values.
TEST(CvUtilsMixChannels, CopiesChannelsByPairs)
{
    // Single-image form: swap red and blue into the destination, keep its green and alpha.
    const cv::Mat src(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    cv::Mat dst(2, 3, CV_8UC4, cv::Scalar(50, 60, 70, 80));
    const cv::Mat oldView = dst;
    // Channel 0 goes to 2 and channel 2 to 0. Source (1, 2, 3, 4) over (50, 60, 70, 80) therefore
    // gives (3, 60, 1, 80).
    const int swap[] = {0, 2, 2, 0};
    ASSERT_TRUE(CvUtils::mixChannels(src, dst, swap, 2));
    EXPECT_EQ(dst.at<cv::Vec4b>(1, 2), cv::Vec4b(3, 60, 1, 80));
    EXPECT_EQ(oldView.at<cv::Vec4b>(1, 2), cv::Vec4b(50, 60, 70, 80)) << "destinations get new buffers";

    // In place: source and destination are one image.
    cv::Mat self(2, 2, CV_16UC3, cv::Scalar(1, 2, 3));
    // Moves 0 to 1, 1 to 2 and 2 to 0, so (1, 2, 3) becomes (3, 1, 2). Copying pair by pair inside
    // one buffer would spread the first value to all three channels; the source has to be read as
    // it was before the call.
    const int rotate[] = {0, 1, 1, 2, 2, 0};
    ASSERT_TRUE(CvUtils::mixChannels(self, self, rotate, 3));
    EXPECT_EQ(self.at<cv::Vec3w>(0, 0), cv::Vec3w(3, 1, 2));

    // Array form: channels numbered across all sources and destinations.
    cv::Mat srcs[] = {cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3)), cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.9))};
    cv::Mat dsts[] = {cv::Mat(2, 2, CV_32FC4, cv::Scalar::all(0)), cv::Mat(2, 2, CV_32FC1, cv::Scalar(-1))};
    // Source channel 3 is the single channel of the second source, destination channel 4 that of
    // the second destination. The pair 3, 3 first puts 0.9 into the fourth channel, then the
    // closing pair 0, 3 replaces it with 0.1.
    const int join[] = {0, 0, 1, 1, 2, 2, 3, 3, 0, 4, 0, 3}; // a later pair wins
    ASSERT_TRUE(CvUtils::mixChannels(srcs, 2, dsts, 2, join, 6));
    EXPECT_EQ(dsts[0].at<cv::Vec4f>(1, 1), cv::Vec4f(0.1f, 0.2f, 0.3f, 0.1f));
    EXPECT_EQ(dsts[1].at<float>(1, 1), 0.1f);

    // Vector form.
    const std::vector<cv::Mat> vs = {cv::Mat(1, 2, CV_8UC1, cv::Scalar(7)), cv::Mat(1, 2, CV_8UC1, cv::Scalar(8))};
    std::vector<cv::Mat> vd = {cv::Mat(1, 2, CV_8UC2, cv::Scalar(0, 0))};
    // Each one-channel source counts as one number, so the pairs put the second image, 8, in front
    // of the first, 7.
    const int both[] = {1, 0, 0, 1};
    ASSERT_TRUE(CvUtils::mixChannels(vs, vd, both, 2));
    EXPECT_EQ(vd[0].at<cv::Vec2b>(0, 1), cv::Vec2b(8, 7));
}

TEST(CvUtilsMixChannels, RefusalLeavesEveryDestinationUntouched)
{
    const int pair[] = {0, 0};
    const int badSrc[] = {4, 0};
    const int badDst[] = {0, 4};
    const int negative[] = {-1, 0};
    // Each row breaks one rule for the single-image form. The valid indices of a four-channel
    // image are 0 to 3, so 4 is the first one past the end on either side.
    struct Case { const char* what; cv::Mat src; cv::Mat dst; const int* pairs; size_t n; };
    const cv::Mat rgba(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const Case cases[] = {
        {"destination of another size", rgba, cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(9)), pair, 1},
        {"destination of another depth", rgba, cv::Mat(2, 3, CV_16UC4, cv::Scalar::all(9)), pair, 1},
        {"no pairs", rgba, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), nullptr, 1},
        {"pair count 0", rgba, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), pair, 0},
        {"source index past the channels", rgba, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), badSrc, 1},
        {"destination index past the channels", rgba, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), badDst, 1},
        {"negative source index", rgba, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), negative, 1},
        {"five channels", fiveChannels(), cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), pair, 1},
        {"empty source", cv::Mat(), cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), pair, 1},
    };
    for (const auto& c : cases) {
        // Copies the header only, so the guard and the call work on the buffer that belongs to the
        // case.
        cv::Mat dst = c.dst;
        const Guard g(dst);
        EXPECT_FALSE(CvUtils::mixChannels(c.src, dst, c.pairs, c.n)) << c.what;
        EXPECT_TRUE(g.untouched(dst)) << c.what;
    }

    // Array and vector forms: a bad second destination keeps the first one untouched too.
    cv::Mat srcs[] = {rgba};
    // The first destination is fine and the second is empty. All destinations have to be checked
    // before any is replaced, or the first would already be changed when the call fails.
    cv::Mat dsts[] = {cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9)), cv::Mat()};
    const Guard g0(dsts[0]);
    EXPECT_FALSE(CvUtils::mixChannels(srcs, 1, dsts, 2, pair, 1));
    EXPECT_TRUE(g0.untouched(dsts[0]));
    EXPECT_FALSE(CvUtils::mixChannels(nullptr, 1, dsts, 1, pair, 1));
    EXPECT_FALSE(CvUtils::mixChannels(srcs, 1, nullptr, 1, pair, 1));
    EXPECT_FALSE(CvUtils::mixChannels(srcs, 0, dsts, 1, pair, 1));
    std::vector<cv::Mat> none;
    // Shares the buffer of the first array destination, so the guard taken above covers the vector
    // form too.
    std::vector<cv::Mat> vd = {dsts[0]};
    EXPECT_FALSE(CvUtils::mixChannels(std::vector<cv::Mat>{rgba}, none, pair, 1));
    EXPECT_FALSE(CvUtils::mixChannels(none, vd, pair, 1));
    EXPECT_TRUE(g0.untouched(vd[0]));
}

TEST(CvUtilsMerge2, MergesPlanesInOrder)
{
    cv::Mat dst;
    CvUtils::merge2({plane(CV_16U, 1), plane(CV_16U, 2), plane(CV_16U, 3)}, dst);
    ASSERT_EQ(dst.type(), CV_16UC3);
    EXPECT_EQ(dst.at<cv::Vec3w>(1, 2), cv::Vec3w(1, 2, 3));

    // Planes of 64-bit floats are not merged, and the destination keeps its buffer and pixels.
    cv::Mat kept(1, 1, CV_8UC1, cv::Scalar(5));
    const Guard g(kept);
    CvUtils::merge2({plane(CV_64F, 1), plane(CV_64F, 2)}, kept);
    EXPECT_TRUE(g.untouched(kept));
}

TEST(CvUtilsRgbAlpha, SplitsAndJoinsColourAndAlpha)
{
    // The alpha 0x80FF has different high and low bytes, so a split that went through 8 bits would
    // lose part of it. Joining the two parts again must give the input byte for byte.
    const cv::Mat rgba(2, 3, CV_16UC4, cv::Scalar(1, 2, 3, 0x80FF));
    cv::Mat colour, alpha;
    CvUtils::splitRgbAlpha(rgba, colour, alpha);
    ASSERT_EQ(colour.type(), CV_16UC3);
    ASSERT_EQ(alpha.type(), CV_16UC1);
    EXPECT_EQ(colour.at<cv::Vec3w>(1, 2), cv::Vec3w(1, 2, 3));
    EXPECT_EQ(alpha.at<ushort>(1, 2), 0x80FF);
    const cv::Mat back = CvUtils::mergeRgbAlpha(colour, alpha);
    EXPECT_TRUE(sameBytes(back, rgba));

    // Without an alpha channel the colour is the input's channels and alpha is opaque.
    cv::Mat c3(2, 2, CV_8UC3, cv::Scalar(4, 5, 6));
    CvUtils::splitRgbAlpha(c3, colour, alpha);
    EXPECT_TRUE(sameBytes(colour, c3));
    ASSERT_EQ(alpha.type(), CV_8UC1);
    EXPECT_EQ(alpha.at<uchar>(1, 1), 255);

    // The image may be one of the outputs.
    cv::Mat self(1, 2, CV_32FC4, cv::Scalar(0.1, 0.2, 0.3, 0.4));
    // The colour output replaces the four-channel input by a three-channel image, so alpha has to
    // be taken from the original pixels and not from the replaced ones.
    CvUtils::splitRgbAlpha(self, self, alpha);
    EXPECT_EQ(self.at<cv::Vec3f>(0, 1), cv::Vec3f(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(alpha.at<float>(0, 1), 0.4f);
}

// The result takes the depth of the colour image, and alpha is converted to it. Going up
// multiplies by 257, which maps 255 to 65535 and 1 to 257, so opaque stays opaque. Going down,
// 0x80FF becomes 0x80.
TEST(CvUtilsRgbAlpha, MergeWidensAndNarrowsAlphaToTheColourDepth)
{
    struct Case { const char* what; int colourType; int alphaType; double a; int outType; double outA; };
    const Case cases[] = {
        {"8-bit colour, 8-bit alpha", CV_8UC3, CV_8UC1, 200, CV_8UC4, 200},
        {"8-bit colour, 16-bit alpha takes the high byte", CV_8UC3, CV_16UC1, 0x80FF, CV_8UC4, 0x80},
        {"16-bit colour, 8-bit alpha 255 widens to 65535", CV_16UC3, CV_8UC1, 255, CV_16UC4, 65535},
        {"16-bit colour, 8-bit alpha 1 widens to 257", CV_16UC3, CV_8UC1, 1, CV_16UC4, 257},
        {"16-bit colour, 16-bit alpha", CV_16UC3, CV_16UC1, 1234, CV_16UC4, 1234},
    };
    for (const auto& c : cases) {
        const cv::Mat colour(2, 3, c.colourType, cv::Scalar(7, 8, 9));
        const cv::Mat alpha(2, 3, c.alphaType, cv::Scalar(c.a));
        const cv::Mat out = CvUtils::mergeRgbAlpha(colour, alpha);
        ASSERT_EQ(out.type(), c.outType) << c.what;
        cv::Mat px;
        // Column 2, row 1 is the last pixel of the 2 x 3 image. Converting it to double lets one
        // comparison serve both depths.
        out(cv::Rect(2, 1, 1, 1)).convertTo(px, CV_64F);
        EXPECT_EQ(cv::Vec4d(px.ptr<double>()), cv::Vec4d(7, 8, 9, c.outA)) << c.what;
    }
    // Float colour, colour that already has four channels, and an alpha of another size each give
    // an empty image.
    EXPECT_TRUE(CvUtils::mergeRgbAlpha(cv::Mat(2, 2, CV_32FC3), cv::Mat(2, 2, CV_32FC1)).empty());
    EXPECT_TRUE(CvUtils::mergeRgbAlpha(cv::Mat(2, 2, CV_8UC4), cv::Mat(2, 2, CV_8UC1)).empty());
    EXPECT_TRUE(CvUtils::mergeRgbAlpha(cv::Mat(2, 2, CV_8UC3), cv::Mat(1, 2, CV_8UC1)).empty());
}

// Outputs that already have the right size and type keep their buffers, so a caller can hand in
// the same images again without a new allocation.
TEST(CvUtilsRgbAlpha, EightBitSplitAndJoinReuseFittingOutputs)
{
    const cv::Mat rgba(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    cv::Mat colour(2, 3, CV_8UC3), alpha(2, 3, CV_8UC1);
    const uchar* colourData = colour.data;
    const uchar* alphaData = alpha.data;
    CvUtils::convertC4ToC3_C1(rgba, colour, alpha);
    EXPECT_EQ(colour.data, colourData);
    EXPECT_EQ(alpha.data, alphaData);
    EXPECT_EQ(colour.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(alpha.at<uchar>(1, 2), 4);

    // Here neither output fits. The input is 16-bit, yet the outputs become 8-bit images of its
    // size; what they contain is not checked.
    cv::Mat wrongColour(3, 3, CV_8UC3), wrongAlpha(2, 3, CV_16UC1);
    CvUtils::convertC4ToC3_C1(cv::Mat(2, 2, CV_16UC4), wrongColour, wrongAlpha);
    EXPECT_EQ(wrongColour.type(), CV_8UC3);
    EXPECT_EQ(wrongColour.size(), cv::Size(2, 2));
    EXPECT_EQ(wrongAlpha.type(), CV_8UC1);
    EXPECT_EQ(wrongAlpha.size(), cv::Size(2, 2));

    cv::Mat result(2, 3, CV_8UC4, cv::Scalar::all(0));
    const uchar* resultData = result.data;
    CvUtils::convertC3_C1ToC4(colour, alpha, result);
    EXPECT_EQ(result.data, resultData);
    EXPECT_TRUE(sameBytes(result, rgba));

    // The result may be the colour image itself.
    cv::Mat self = colour.clone();
    CvUtils::convertC3_C1ToC4(self, alpha, self);
    EXPECT_TRUE(sameBytes(self, rgba));

    // Inputs that do not pair leave no result that could pass for a picture
    // (before, one of the colour's size was allocated and never written).
    cv::Mat other(4, 5, CV_8UC4, cv::Scalar::all(0));
    CvUtils::convertC3_C1ToC4(cv::Mat(4, 5, CV_16UC3), alpha, other);
    EXPECT_TRUE(other.empty()) << "16-bit colour";
    cv::Mat smallAlpha;
    CvUtils::convertC3_C1ToC4(colour, cv::Mat(1, 3, CV_8UC1, cv::Scalar(9)), smallAlpha);
    EXPECT_TRUE(smallAlpha.empty()) << "alpha of another size";
    cv::Mat greyColour;
    CvUtils::convertC3_C1ToC4(cv::Mat(2, 3, CV_8UC1), alpha, greyColour);
    EXPECT_TRUE(greyColour.empty()) << "grey colour";
}

// The result is colour x alpha + background x (1 - alpha), cut to a whole number for integer
// depths. A cell of 16 is a pattern of 8 x 8 squares, 0.95 on the diagonal and 0.8 beside it; cell
// 0 gives a plain 0.9. For 100 at alpha 128 over 0.8 that is 50.2 + 101.6 = 151.8, stored as 151.
TEST(CvUtilsPremulAlpha, CompositesOverTheCheckerboard)
{
    struct Case { const char* what; int depth; cv::Scalar px; int cell; int row; int col; cv::Scalar expected; };
    const Case cases[] = {
        {"uniform grey: 0.9 x 255 truncates to 229", CV_8U, {10, 20, 30, 0}, 0, 0, 0, cv::Scalar::all(229)},
        {"cell 16, (0,0) on 0.95", CV_8U, {0, 0, 0, 0}, 16, 0, 0, cv::Scalar::all(242)},
        {"cell 16, (8,8) on 0.95", CV_8U, {0, 0, 0, 0}, 16, 8, 8, cv::Scalar::all(242)},
        {"cell 16, (0,8) on 0.8", CV_8U, {0, 0, 0, 0}, 16, 0, 8, cv::Scalar::all(204)},
        {"cell 16, (8,0) on 0.8", CV_8U, {0, 0, 0, 0}, 16, 8, 0, cv::Scalar::all(204)},
        {"opaque keeps its colour", CV_8U, {10, 20, 30, 255}, 16, 0, 8, {10, 20, 30}},
        {"half alpha over 0.8: 100*0.502+101", CV_8U, {100, 100, 100, 128}, 16, 0, 8, cv::Scalar::all(151)},
        {"16-bit transparent on 0.95", CV_16U, {0, 0, 0, 0}, 16, 0, 0, cv::Scalar::all(62258)},
        {"16-bit opaque", CV_16U, {1000, 2000, 3000, 65535}, 16, 0, 0, {1000, 2000, 3000}},
        {"float, unclamped", CV_32F, {2.0, 0.0, 1.0, 0.5}, 4, 0, 2, {1.4, 0.4, 0.9}},
    };
    for (const auto& c : cases) {
        // Twenty pixels a side reach past the first squares, so that (8, 8) exists, and are no
        // multiple of the cell.
        cv::Mat in(20, 20, CV_MAKETYPE(c.depth, 4), c.px);
        const cv::Mat out = CvUtils::convertRGBAToRGBPremulAlpha(in, c.cell);
        ASSERT_EQ(out.type(), CV_MAKETYPE(c.depth, 3)) << c.what;
        cv::Mat px;
        out(cv::Rect(c.col, c.row, 1, 1)).convertTo(px, CV_64F);
        // In the float case the cell of 4 makes squares of 2, so column 2 lies on 0.8 and the
        // first channel is 2.0 x 0.5 + 0.8 x 0.5 = 1.4, kept above 1. The tolerance is for float
        // rounding.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(px.ptr<double>()[k], c.expected[k], 1e-6) << c.what << " ch " << k;
    }
    // Signed 16-bit input is not handled and returns an empty image.
    EXPECT_TRUE(CvUtils::convertRGBAToRGBPremulAlpha(cv::Mat(2, 2, CV_16SC4), 16).empty());
}

// The offset is the amplitude times 0.03028279326373227 and the same for every pixel. Integer
// depths cut it towards zero: 100 gives 3.03 and adds 3, 10 gives 0.3 and adds nothing, -100 adds
// -3. Images of three or four channels change in the first three; one or two channels stay as they
// are. The 8-bit and 16-bit depths saturate, while 32-bit integers wrap: 2147483647 + 3 becomes
// -2147483646.
TEST(CvUtilsAddLSBNoise, AddsATruncatedOffsetToColourChannels)
{
    struct Case { const char* what; int type; double in; float amp; cv::Scalar expected; };
    const Case cases[] = {
        {"8U amplitude 100 adds 3", CV_8UC3, 10, 100, {13, 13, 13}},
        {"8U amplitude 10 adds nothing", CV_8UC3, 10, 10, {10, 10, 10}},
        {"8U saturates", CV_8UC3, 254, 100, {255, 255, 255}},
        {"alpha untouched", CV_8UC4, 10, 100, {13, 13, 13, 10}},
        {"one channel untouched", CV_8UC1, 10, 100, {10}},
        {"two channels untouched", CV_16UC2, 10, 1000, {10, 10}},
        {"16U amplitude 1000 adds 30", CV_16UC3, 65000, 1000, {65030, 65030, 65030}},
        {"16U saturates", CV_16UC4, 65530, 1000, {65535, 65535, 65535, 65530}},
        {"8S negative offset", CV_8SC3, 0, -100, {-3, -3, -3}},
        {"16S saturates low", CV_16SC3, -32767, -1000, {-32768, -32768, -32768}},
        {"32S wraps", CV_32SC3, 2147483647, 100, {-2147483646., -2147483646., -2147483646.}},
        {"32F exact offset", CV_32FC3, 0.5, 1, cv::Scalar::all(double(0.5f + float(0.03028279326373227)))},
        {"64F exact offset", CV_64FC4, 0.5, 2, {0.5 + 2 * 0.03028279326373227, 0.5 + 2 * 0.03028279326373227,
                                                 0.5 + 2 * 0.03028279326373227, 0.5}},
    };
    for (const auto& c : cases) {
        // Enough rows for the parallel loop to split them.
        cv::Mat m(64, 5, c.type, cv::Scalar::all(c.in));
        CvUtils::addLSBNoise(m, c.amp);
        ASSERT_EQ(m.type(), c.type) << c.what;
        // First, middle and last row, so that a band of rows left out or handled twice by the
        // parallel loop has a chance to show.
        for (int r : {0, 31, 63}) {
            cv::Mat px;
            m(cv::Rect(4, r, 1, 1)).convertTo(px, CV_64F);
            for (int k = 0; k < m.channels(); ++k)
                EXPECT_EQ(px.ptr<double>()[k], c.expected[k]) << c.what << " row " << r << " ch " << k;
        }
    }
}

// The marker fills the last eight bytes of the last row's pixels, not of the buffer. For a region
// of a wider image that is a place in the middle of the parent's data.
TEST(CvUtilsEndPattern, DetectsAWriteIntoTheLastEightBytes)
{
    struct Case { const char* what; cv::Mat mat; };
    cv::Mat parent(6, 10, CV_16UC3, cv::Scalar::all(3));
    const Case cases[] = {
        {"continuous 8UC4", cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(1))},
        {"region of a wider image", parent(cv::Rect(2, 1, 5, 3))},
        {"exactly eight bytes per row", cv::Mat(3, 2, CV_32FC1, cv::Scalar::all(0))},
    };
    for (const auto& c : cases) {
        // Shares the buffer with the case, so marking the region writes into the parent, which is
        // looked at again after the loop.
        cv::Mat m = c.mat;
        const cv::Mat before = m.clone();
        EXPECT_FALSE(CvUtils::testEndPattern(m)) << c.what;
        CvUtils::setEndPattern(m);
        EXPECT_TRUE(CvUtils::testEndPattern(m)) << c.what;
        // Only the last eight bytes of pixel data changed.
        const size_t rowBytes = m.elemSize() * size_t(m.cols);
        // Rows before the last must match in full, the last one up to its final eight bytes. With
        // eight bytes per row nothing of the last row is left to compare.
        for (int r = 0; r < m.rows; ++r) {
            const size_t n = r + 1 < m.rows ? rowBytes : rowBytes - 8;
            EXPECT_EQ(std::memcmp(m.ptr(r), before.ptr(r), n), 0) << c.what << " row " << r;
        }
        // Flips one bit in each of the eight bytes in turn, on a fresh copy, to show that every
        // byte of the marker counts.
        for (int i = 1; i <= 8; ++i) {
            cv::Mat copy = m.clone();
            copy.ptr(copy.rows - 1)[rowBytes - size_t(i)] ^= 0x01;
            EXPECT_FALSE(CvUtils::testEndPattern(copy)) << c.what << " byte " << i;
        }
    }
    // The region's marker does not touch the parent's pixels beyond it.
    EXPECT_EQ(parent.at<cv::Vec3w>(3, 7), cv::Vec3w(3, 3, 3));
    // The region covers rows 1 to 3 and columns 2 to 6. The two pixels looked at lie directly to
    // the right of its last pixel and in the first row below it.
    EXPECT_EQ(parent.at<cv::Vec3w>(4, 2), cv::Vec3w(3, 3, 3));

    // A row has 6 bytes. The image has 12 in all, but the marker must fit into one row, so nothing
    // is written and the test for it says no, as it does for an empty image.
    cv::Mat tooShort(2, 1, CV_16UC3, cv::Scalar::all(5));
    const Guard g(tooShort);
    CvUtils::setEndPattern(tooShort);
    EXPECT_TRUE(g.untouched(tooShort));
    EXPECT_FALSE(CvUtils::testEndPattern(tooShort));
    EXPECT_FALSE(CvUtils::testEndPattern(cv::Mat()));
}
