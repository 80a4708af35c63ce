/*
 * Checks a labeler that gives each hole pixel an offset to copy from. It runs on a striped image
 * with the hole inside or at the left edge, starting from zero labels. The tests then read the
 * energy history, the labels of the nodes and the label image written back in place. Hole pixels
 * must point at known pixels inside the image, and nodes outside the hole must keep the zero
 * offset.
 */
#include "corvane/healing/spotheal/offsetlabeler.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

struct Scene
{
    cv::Mat image, mask;
};

// A stripy texture with a rectangular hole; the hole touches the left edge in
// the second scene, so some offsets leave the image there.
Scene scene(int variant)
{
    Scene s;
    s.image.create(36, 48, CV_8UC3);
    cv::RNG rng(5 + variant);
    for (int y = 0; y < s.image.rows; ++y)
        for (int x = 0; x < s.image.cols; ++x) {
            // Stripes are 3 pixels wide and repeat every 6, so horizontal shifts of 6, 12 or 30
            // keep their phase. The largest value is 150 + 39 = 189, which fits a uchar.
            const uchar v = uchar(((x / 3) % 2) * 150 + rng.uniform(0, 40));
            s.image.at<cv::Vec3b>(y, x) = cv::Vec3b(v, uchar(255 - v), uchar((y * 7) % 256));
        }
    s.mask = cv::Mat::zeros(s.image.size(), CV_8UC1);
    if (variant == 0)
        s.mask(cv::Rect(18, 12, 10, 9)).setTo(255);
    else
        s.mask(cv::Rect(0, 10, 9, 12)).setTo(255);
    return s;
}

bool validSource(const Scene& s, cv::Point p)
{
    return p.x >= 0 && p.y >= 0 && p.x < s.mask.cols && p.y < s.mask.rows && !s.mask.at<uchar>(p);
}

} // namespace

TEST(OffsetLabeler, EnergyFallsRingKeepsItselfHoleCopiesFromOutside)
{
    // In both scenes (12, 0) takes every hole pixel to a known one, so a complete solution exists.
    // (-30, 0) always leaves the image, as the hole reaches no further right than column 27, and
    // must never be chosen for a hole pixel.
    const std::vector<cv::Point> offsets = {{0, 0}, {12, 0}, {-12, 0}, {0, 11}, {6, -10}, {-30, 0}, {2, 2}};
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        const Scene s = scene(variant);
        cv::Mat labels(s.mask.size(), CV_16SC2, cv::Scalar(0, 0));
        OffsetLabeler lab;
        lab.run(labels, s.image, s.mask, offsets);

        const std::vector<double>& e = lab.energies();
        ASSERT_GE(e.size(), 2u);
        for (size_t k = 1; k < e.size(); ++k)
            EXPECT_LE(e[k], e[k - 1]) << "move " << k;
        // Every hole pixel found a feasible source, so no infeasibility is left.
        EXPECT_LT(e.back(), double(OffsetLabeler::kInfeasible));

        for (size_t n = 0; n < lab.nodePositions().size(); ++n)
            if (!s.mask.at<uchar>(lab.nodePositions()[n])) {
                // Node labels are indexes into offsets, whereas the label image holds the offsets
                // themselves, x first.
                EXPECT_EQ(offsets[size_t(lab.nodeLabels()[n])], cv::Point(0, 0)) << lab.nodePositions()[n];
            }

        for (int y = 0; y < s.mask.rows; ++y)
            for (int x = 0; x < s.mask.cols; ++x) {
                if (!s.mask.at<uchar>(y, x))
                    continue;
                bool offered = false;
                for (const cv::Point& o : offsets)
                    offered = offered || validSource(s, cv::Point(x, y) + o);
                const cv::Vec2s l = labels.at<cv::Vec2s>(y, x);
                if (offered) {
                    EXPECT_TRUE(validSource(s, cv::Point(x + l[0], y + l[1]))) << x << "," << y;
                }
            }
    }
}

TEST(OffsetLabeler, SingleZeroLabelMovesNothing)
{
    const Scene s = scene(0);
    cv::Mat labels(s.mask.size(), CV_16SC2, cv::Scalar(0, 0));
    OffsetLabeler lab;
    lab.run(labels, s.image, s.mask, {{0, 0}});
    // countNonZero takes a single channel, so the x and y parts are laid out as separate elements.
    EXPECT_EQ(cv::countNonZero(labels.reshape(1)), 0);
    ASSERT_EQ(lab.energies().size(), 2u);  // one cycle of one move that finds nothing to move
    EXPECT_EQ(lab.energies()[0], lab.energies()[1]);
}
