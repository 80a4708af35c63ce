/*
 * Tests the spot healing brush step by step: the choice of the reduction factor, the accepted
 * image types, the placement of the search window, the ranking of displacements and the healed
 * result. An instance is used in a fixed order: setInImage() creates the 8-bit working image and
 * an empty hole mask, the test paints the mask and gives its box, and setup() does the work.
 * Results are read only after that. The static helpers are tested directly on small matrices whose
 * results can be worked out by hand.
 */
#include "corvane/healing/spotheal/spothealingbrush.h"
#include "core/testimages.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <cstdlib>
#include <string>

namespace {

// Runs f and returns the text it threw, or an empty string if it threw nothing. Only a const char*
// is caught, so any other exception type still fails the test.
template <typename F>
std::string thrown(F f)
{
    try {
        f();
    } catch (const char* e) {
        return e;
    }
    return {};
}

} // namespace

TEST(SpotHealingBrush, ReductionFactorTable)
{
    struct Case
    {
        int w, h, k;
    };
    // The factor is not a matter of area: 2500 x 100 gives 4, while 1700 x 900, with about six
    // times the pixels, gives 3.
    for (const Case& c : {Case{300, 200, 2}, Case{500, 200, 2}, Case{1700, 900, 3}, Case{400, 300, 2},
                          Case{401, 10, 2}, Case{801, 10, 2}, Case{900, 900, 2}, Case{2500, 100, 4}})
        EXPECT_EQ(SpotHealingBrush::reductionFactor(c.w, c.h), c.k) << c.w << "x" << c.h;
}

TEST(SpotHealingBrush, AcceptsOnlyColourImagesOfKnownTypes)
{
    struct Case
    {
        int type;
        bool ok;
    };
    for (const Case& c : {Case{CV_16UC4, true}, Case{CV_8UC4, true}, Case{CV_8UC3, true}, Case{CV_8UC1, false},
                          Case{CV_16UC3, false}, Case{CV_32FC3, false}}) {
        SpotHealingBrush brush;
        // 16-bit values are 257 times their 8-bit counterparts, as 255 * 257 = 65535. So 257 * 40
        // in the 16-bit case must come out as 40 in the working image.
        cv::Mat in(6, 7, c.type, cv::Scalar::all(c.type == CV_16UC4 ? 257 * 40 : 40));
        EXPECT_EQ(brush.setInImage(in), c.ok) << c.type;
        if (c.ok) {
            EXPECT_EQ(brush.workingImage().type(), CV_8UC3);
            EXPECT_EQ(brush.workingImage().at<cv::Vec3b>(2, 3), cv::Vec3b(40, 40, 40));
            // An accepted image also prepares a hole mask of the same size with no hole in it,
            // ready for the caller to paint.
            EXPECT_EQ(brush.holeMask().size(), in.size());
            EXPECT_EQ(cv::countNonZero(brush.holeMask()), 0);
        }
    }
    SpotHealingBrush brush;
    EXPECT_FALSE(brush.setInImage(cv::Mat()));
}

TEST(SpotHealingBrush, SearchWindowSlidesAlongTheEdge)
{
    // A 21 x 21 hole box (right and bottom one past): margin (24 + 24) / 2 = 24,
    // window 21 + 1 + 2 * 24 = 70 wide, wherever it lies.
    cv::Mat img(120, 400, CV_8UC3);
    cv::RNG(1).fill(img, cv::RNG::UNIFORM, 0, 256);
    struct Case
    {
        int l, t;
        cv::Rect expect;
    };
    // Away from the edges the window starts 24 before the box: 150 - 24 = 126 and 50 - 24 = 26. At
    // left 3 that would be -21, so it slides to 0. At left 375 it would end at 351 + 70 = 421, so
    // it moves back to 400 - 70 = 330, and likewise to 120 - 70 = 50 vertically.
    for (const Case& c : {Case{150, 50, cv::Rect(126, 26, 70, 70)}, Case{3, 50, cv::Rect(0, 26, 70, 70)},
                          Case{375, 95, cv::Rect(330, 50, 70, 70)}, Case{150, 0, cv::Rect(126, 0, 70, 70)}}) {
        SpotHealingBrush brush;
        ASSERT_TRUE(brush.setInImage(img));
        brush.holeMask()(cv::Rect(c.l, c.t, 21, 21) & cv::Rect(0, 0, 400, 120)).setTo(255);
        // Right and bottom are exclusive, so a hole 21 wide ends at left + 21.
        brush.setHoleBox(c.l, c.t, c.l + 21, c.t + 21);
        std::srand(3);
        brush.setup(brush.workingImage(), brush.holeMask());
        EXPECT_EQ(brush.searchRegion(), c.expect) << c.l << "," << c.t;
        // The 70 x 70 window divided by the reduction factor of 2.
        EXPECT_EQ(brush.smallSize(), cv::Size(35, 35));
    }
    // A window wider than the image is clipped to it.
    cv::Mat narrow(60, 40, CV_8UC3);
    cv::RNG(2).fill(narrow, cv::RNG::UNIFORM, 0, 256);
    SpotHealingBrush brush;
    ASSERT_TRUE(brush.setInImage(narrow));
    brush.holeMask()(cv::Rect(10, 20, 21, 21)).setTo(255);
    brush.setHoleBox(10, 20, 31, 41);
    brush.setup(brush.workingImage(), brush.holeMask());
    // The window of 70 exceeds both the width of 40 and the height of 60, so it becomes the whole
    // image.
    EXPECT_EQ(brush.searchRegion(), cv::Rect(0, 0, 40, 60));
}

TEST(SpotHealingBrush, HealsOnlyTheHoleOfAPhotograph)
{
    const cv::Mat photo = vltest::loadPhoto("chelsea.png", 3);
    ASSERT_FALSE(photo.empty());
    // Cloned so that the crop owns its pixels and stands apart from the photograph.
    const cv::Mat crop = photo(cv::Rect(150, 80, 180, 160)).clone();
    cv::Mat hole = cv::Mat::zeros(crop.size(), CV_8UC1);
    cv::circle(hole, cv::Point(90, 80), 10, cv::Scalar(255), cv::FILLED);

    // Fixes the C random sequence, so that draws from std::rand repeat from run to run.
    std::srand(7);
    SpotHealingBrush brush;
    ASSERT_TRUE(brush.setInImage(crop));
    hole.copyTo(brush.holeMask());
    // The disc of radius 10 around (90, 80) covers columns 80 to 100 and rows 70 to 90; the box's
    // far sides are one past that.
    brush.setHoleBox(80, 70, 101, 91);
    brush.setup(brush.workingImage(), brush.holeMask());

    const cv::Mat out = brush.output();
    cv::Mat diff;
    cv::absdiff(out, crop, diff);
    cv::Mat changed;
    // countNonZero takes a single channel, so the three differences are merged into one first.
    cv::cvtColor(diff, changed, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(cv::countNonZero(changed & (hole == 0)), 0);
    EXPECT_GT(cv::countNonZero(changed & hole), 0);

    const std::vector<cv::Point>& offsets = brush.offsets();
    ASSERT_FALSE(offsets.empty());
    // The zero displacement always leads the list, ahead of any that were found.
    EXPECT_EQ(offsets.front(), cv::Point(0, 0));
    EXPECT_LE(offsets.size(), size_t(SpotHealingBrush::kMaxOffsets));
}

TEST(SpotHealingBrush, DominantOffsetsPeakAtTheMostFrequentDisplacement)
{
    // Rows 8 to 19 keep (5, -3), which makes 480 positions, and rows 0 to 7 get (-12, 7), which
    // makes 320. The 400 masked positions with (1, 1) would take second place if they counted.
    cv::Mat field(30, 40, CV_32FC2, cv::Scalar(5, -3));
    field(cv::Rect(0, 0, 40, 8)).setTo(cv::Scalar(-12, 7));
    cv::Mat known(30, 40, CV_8UC1, cv::Scalar(255));
    known(cv::Rect(0, 20, 40, 10)).setTo(0);  // these positions must not count
    field(cv::Rect(0, 20, 40, 10)).setTo(cv::Scalar(1, 1));
    const std::vector<cv::Point> o = SpotHealingBrush::dominantOffsets(field, known);
    // The list is filled up to its limit even though the known part of the field holds just two
    // displacements.
    ASSERT_EQ(o.size(), size_t(SpotHealingBrush::kMaxOffsets));
    EXPECT_EQ(o[0], cv::Point(0, 0));
    EXPECT_EQ(o[1], cv::Point(5, -3));
    EXPECT_EQ(o[2], cv::Point(-12, 7));
    // A field that is not of two float channels gives an empty list, not an exception.
    EXPECT_TRUE(SpotHealingBrush::dominantOffsets(cv::Mat(3, 3, CV_16SC2), cv::Mat()).empty());
}

TEST(SpotHealingBrush, ExpandImageDataAndRefusals)
{
    cv::Mat img(3, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    img.at<cv::Vec3b>(1, 1) = cv::Vec3b(10, 20, 30);
    img.at<cv::Vec3b>(1, 2) = cv::Vec3b(40, 50, 60);
    cv::Mat mask = cv::Mat::zeros(3, 4, CV_8UC1);
    mask.at<uchar>(1, 1) = mask.at<uchar>(1, 2) = 255;
    // Source and destination are the same matrix here, so filled pixels must not serve as sources
    // for others. The mask marks the two pixels with data; their unmasked neighbours take a copy.
    SpotHealingBrush::expandImageData(img, img, mask);
    EXPECT_EQ(img.at<cv::Vec3b>(1, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(img.at<cv::Vec3b>(1, 3), cv::Vec3b(40, 50, 60));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 2), cv::Vec3b(40, 50, 60));  // the first masked neighbour is below
    EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));  // only the diagonal down-right
    EXPECT_EQ(img.at<cv::Vec3b>(2, 3), cv::Vec3b(40, 50, 60));  // only the diagonal up-left

    // The mask has 2 rows and the image 3, and that mismatch is refused.
    EXPECT_EQ(thrown([&] { SpotHealingBrush::expandImageData(img, img, cv::Mat::zeros(2, 4, CV_8UC1)); }),
              "ERROR - SpotHealingBrush::expandImageData - Incorrect input size");
    cv::Mat f(3, 4, CV_32FC3);
    EXPECT_EQ(thrown([&] { SpotHealingBrush::expandImageData(f, f, mask); }),
              "ERROR - SpotHealingBrush::expandImageData - Incorrect input type");

    SpotHealingBrush brush;
    cv::Mat empty;
    // Refusals must come from setup() itself, so it is called on a brush that was never given an
    // image.
    EXPECT_EQ(thrown([&] { brush.setup(empty, mask); }), "ERROR - SpotHealingBrush::setup - input data is empty.");
    EXPECT_EQ(thrown([&] { brush.setup(img, cv::Mat::zeros(5, 5, CV_8UC1)); }),
              "ERROR - SpotHealingBrush::setup - input size are not consistent.");
}
