// Black and white levels of camera-raw images, the gamma 1/2.2 stretch and
// the 16-bit lookup tables.
#include "corvane/imageio/trawpreproc.h"
#include "core/messagelog.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {

// The stretch as the levels define it: (v - black) scaled to 0..65535, then
// raised to 1/2.2 (the table's interpolation stays within a few levels of it).
double stretched(double v, int black, int white)
{
    // Black maps to 0 and white to 65535; white must differ from black. With levels 0 and 512 a
    // sample of 256 becomes 32767.5, half the range, and the curve lifts it to about 47820.
    const double x = (v - black) * 65535.0 / (white - black);
    // A negative base with a fractional exponent gives NaN, so samples below black have to leave
    // here.
    if (x <= 0)
        return 0;
    if (x >= 65534)
        return 65535;
    return std::pow(x / 65535.0, 1.0 / 2.2) * 65535.0;
}

// Fills the image in row order from lo to exactly hi in channels 0 and 2, while channel 1 climbs
// half as far: 5000..40000 gives a green end of 5000 + 35000 / 2 = 22500. Needs at least two
// pixels, or the divisor is zero.
cv::Mat ramp16(int width, int height, int lo, int hi)
{
    cv::Mat out(height, width, CV_16UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The product is taken in int before dividing. For 300x200 and a span of 35000 it
            // reaches 35000 * 59999 = 2099965000, just under the int limit of 2147483647; a larger
            // image or span could overflow.
            const auto v = ushort(lo + (hi - lo) * (y * width + x) / (width * height - 1));
            out.at<cv::Vec3w>(y, x) = cv::Vec3w(v, ushort(lo + (v - lo) / 2), v);
        }
    return out;
}

} // namespace

TEST(RawPreProc, LevelsBracketTheSamplesWithinOneBin)
{
    // Green spans 5000..22500, red and blue 5000..40000.
    TRawPreProc pre;
    const TSMat image(ramp16(300, 200, 5000, 40000));
    pre.setup(image);
    for (int c = 0; c < 3; ++c) {
        // Together the two checks allow 4489 to 5000: the level may lie below the darkest sample
        // by less than 512, but must not cut into it.
        EXPECT_LE(pre.black(c), 5000) << c;
        EXPECT_GT(pre.black(c), 5000 - 512) << c;
    }
    EXPECT_GE(pre.white(0), 40000);
    EXPECT_LT(pre.white(0), 40000 + 512);
    EXPECT_GE(pre.white(1), 22500);
    EXPECT_LT(pre.white(1), 22500 + 512);
    // One pair serves the three channels, the lowest black and the highest white. Green ends at
    // 22500 but is still scaled against the white near 40000.
    EXPECT_EQ(pre.normalizerBlack(), std::min({pre.black(0), pre.black(1), pre.black(2)}));
    EXPECT_EQ(pre.normalizerWhite(), std::max({pre.white(0), pre.white(1), pre.white(2)}));
    EXPECT_EQ(pre.setupUid(), image.uid());

    TSMat tagged = image;
    tagged.setName("raw.nef");
    tagged.setIsRaw(true);
    const TSMat out = pre.proc(tagged);
    EXPECT_NE(out.uid(), tagged.uid());
    EXPECT_EQ(out.name(), "raw.nef");
    EXPECT_TRUE(out.isRaw());
    for (const cv::Point p : {cv::Point(100, 50), cv::Point(150, 100), cv::Point(200, 150), cv::Point(299, 199)})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out.mat().at<cv::Vec3w>(p)[c],
                        stretched(image.mat().at<cv::Vec3w>(p)[c], pre.normalizerBlack(), pre.normalizerWhite()), 60.0)
                << p << " channel " << c;
}

TEST(RawPreProc, SizeEdgeCases)
{
    // A uniform image still gets levels one bin apart, 0 and 512, which keeps the divisor of the
    // stretch above zero.
    struct Row
    {
        const char* what;
        cv::Mat image;
        int black, white; // the stretch's pair
    } rows[] = {
        {"uniformly black", cv::Mat(120, 160, CV_16UC3, cv::Scalar::all(0)), 0, 512},
        // Nine pixels never pass the ten-pixel margins: the full range is kept.
        {"3x3", cv::Mat(3, 3, CV_16UC3, cv::Scalar(1000, 30000, 60000)), 0, 65535},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TRawPreProc pre;
        pre.setup(TSMat(r.image));
        EXPECT_EQ(pre.normalizerBlack(), r.black);
        EXPECT_EQ(pre.normalizerWhite(), r.white);
        const cv::Mat out = pre.proc(TSMat(r.image)).mat();
        ASSERT_EQ(out.size(), r.image.size());
        EXPECT_NEAR(out.at<cv::Vec3w>(1, 1)[2], stretched(r.image.at<cv::Vec3w>(1, 1)[2], r.black, r.white), 60.0);
    }
}

TEST(RawPreProc, LevelsOfLargeImagesComeFromANearestNeighbourReduction)
{
    // Even columns 10000, odd columns 50000: halving keeps the even ones only.
    auto columns = [](int width) {
        cv::Mat m(2, width, CV_16UC3);
        for (int x = 0; x < width; ++x)
            m.col(x).setTo(cv::Scalar::all(x % 2 ? 50000 : 10000));
        return m;
    };
    TRawPreProc below, at;
    below.setup(TSMat(columns(2999))); // 2999 / 2000 rounds to 1: full size
    at.setup(TSMat(columns(3000)));    // 1.5 rounds up to 2
    EXPECT_GE(below.white(1), 50000);
    // Only the 10000 columns survived the halving; averaging neighbours would have given 30000 and
    // failed this bound.
    EXPECT_LT(at.white(1), 10000 + 512);
}

// setup goes by uid, not by pixels: an image changed in place under its old uid keeps its old
// levels, and a new TSMat is needed to have it measured again.
TEST(RawPreProc, SetupMeasuresEachImageOnce)
{
    cv::Mat pixels = ramp16(100, 100, 2000, 30000);
    const TSMat image(pixels);
    TRawPreProc pre;
    pre.setup(image);
    const int white = pre.white(0);
    pixels.setTo(cv::Scalar::all(60000)); // same uid, new pixels
    pre.setup(image);
    EXPECT_EQ(pre.white(0), white);
    pre.setup(TSMat(pixels)); // same pixels, new uid
    EXPECT_GE(pre.white(0), 60000);
}

TEST(RawPreProc, BeforeSetupTheImageComesBackUnchanged)
{
    const TSMat image(ramp16(20, 10, 100, 60000));
    TRawPreProc pre;
    vltest::MessageLog log;
    const TSMat out = pre.proc(image);
    EXPECT_TRUE(log.contains("WARNING!!!"));
    EXPECT_EQ(out.uid(), image.uid());
    EXPECT_EQ(cv::norm(out.mat(), image.mat(), cv::NORM_INF), 0);
}

// A setup that is refused (an image it cannot measure) leaves no levels of an
// earlier image behind: the next image comes back unchanged, with a warning.
TEST(RawPreProc, AfterARefusedSetupTheImageComesBackUnchanged)
{
    const TSMat first(ramp16(64, 64, 3000, 45000));
    const TSMat image(ramp16(20, 10, 100, 60000));
    const struct
    {
        const char* name;
        TSMat refused;
    } rows[] = {
        {"8-bit", TSMat(cv::Mat(10, 20, CV_8UC3, cv::Scalar::all(9)))},
        {"grey", TSMat(cv::Mat(10, 20, CV_16UC1, cv::Scalar::all(900)))},
        {"empty", TSMat()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TRawPreProc pre;
        pre.setup(first);
        ASSERT_EQ(pre.setupUid(), first.uid());
        vltest::MessageLog log;
        pre.setup(row.refused);
        EXPECT_TRUE(log.contains("ERROR!!!"));
        EXPECT_NE(pre.setupUid(), first.uid());
        EXPECT_EQ(pre.normalizerBlack(), 0);
        EXPECT_EQ(pre.normalizerWhite(), 65535);
        // Drops the refusal's messages, so the warning found next must come from proc.
        log.clear();
        const TSMat out = pre.proc(image);
        EXPECT_TRUE(log.contains("WARNING!!!"));
        EXPECT_EQ(cv::norm(out.mat(), image.mat(), cv::NORM_INF), 0);
        // A repeated uid would normally be skipped; it is measured here because the refused setup
        // no longer remembers the first image's uid.
        pre.setup(first);
        EXPECT_EQ(pre.setupUid(), first.uid()) << "the first image is measured again";
    }
}

TEST(RawPreProc, CopiesOwnTheirStretch)
{
    const TSMat image(ramp16(64, 64, 3000, 45000));
    auto original = std::make_unique<TRawPreProc>();
    original->setup(image);
    // Computed while the original still exists. The copies are compared with it after the
    // original's destruction, when a table merely shared by pointer would be gone.
    const cv::Mat expected = original->proc(image).mat();
    TRawPreProc copy(*original);
    TRawPreProc assigned;
    assigned = *original;
    original.reset();
    EXPECT_EQ(cv::norm(copy.proc(image).mat(), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(assigned.proc(image).mat(), expected, cv::NORM_INF), 0);
    EXPECT_EQ(copy.setupUid(), image.uid());
}

TEST(Lut16U, LookupInterpolatesAndClampsAtTheEnds)
{
    // Five entries cover 0..65535, so they lie 16383.75 apart; 3/8 of the range is position 1.5,
    // halfway between 200 and 400.
    TLut16U lut(5);
    ASSERT_EQ(lut.size(), 5);
    const uint16_t table[5] = {100, 200, 400, 800, 1600};
    std::copy(table, table + 5, lut.lut());
    // The ends bypass the table: 0 and below give 0 although entry 0 is 100, and 65534 gives 65535
    // although the last entry is 1600.
    EXPECT_EQ(lut.lookup(0.0f), 0);
    EXPECT_EQ(lut.lookup(-3.0f), 0);
    EXPECT_EQ(lut.lookup(65534.0f), 65535);
    // Position 3.99988 interpolates to about 1599.9, which is rounded, not cut.
    EXPECT_EQ(lut.lookup(65533.0f), 1600);
    EXPECT_EQ(lut.lookup(65535.0f / 4.0f), 200);
    EXPECT_EQ(lut.lookup(65535.0f * 3.0f / 8.0f), 300);
}

TEST(Lut16U, GammaTablesMapEverySampleAndKeepTheEnds)
{
    cv::Mat image(1, 4, CV_16UC3);
    image.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 65535, 32768);
    image.at<cv::Vec3w>(0, 1) = cv::Vec3w(1, 100, 1000);
    image.at<cv::Vec3w>(0, 2) = cv::Vec3w(10000, 20000, 40000);
    image.at<cv::Vec3w>(0, 3) = cv::Vec3w(50000, 60000, 65534);
    cv::Mat encoded = image.clone();
    TLut16U::gamma22_16UC3(encoded);
    cv::Mat decoded = image.clone();
    TLut16U::gamma22Inv_16UC3(decoded);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            const double v = image.at<cv::Vec3w>(0, x)[c] / 65535.0;
            // The comparison is exact, so the exponent is a float widened to double: 1 / 2.2 in
            // double differs slightly and could tip a value over a rounding edge. Adding 0.45
            // before the cut rounds up from a fraction of 0.55.
            EXPECT_EQ(encoded.at<cv::Vec3w>(0, x)[c], int(std::pow(v, double(0.45454544f)) * 65535.0 + 0.45)) << x << c;
            EXPECT_EQ(decoded.at<cv::Vec3w>(0, x)[c], int(std::pow(v, 2.2) * 65535.0 + 0.45)) << x << c;
        }
    EXPECT_EQ(encoded.at<cv::Vec3w>(0, 0)[1], 65535);
    EXPECT_EQ(decoded.at<cv::Vec3w>(0, 0)[0], 0);

    // Only 16-bit RGB is mapped.
    cv::Mat rgba(1, 1, CV_16UC4, cv::Scalar::all(1000));
    TLut16U::gamma22_16UC3(rgba);
    EXPECT_EQ(rgba.at<cv::Vec4w>(0, 0), cv::Vec4w(1000, 1000, 1000, 1000));
}
