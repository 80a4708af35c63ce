// Reading turns stored pixels upright by the Exif orientation; writing turns
// them back into the layout the tag describes. Both must agree for every tag,
// or a re-saved photograph comes out turned.
#include "corvane/imageio/exiforientation.h"
#include "core/messagelog.h"
#include <gtest/gtest.h>

namespace {
bool same(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type go first because cv::norm throws when they differ; a wrong shape then gives a
    // plain false. NORM_INF is the largest single difference, so 0 means no sample differs.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
}

TEST(ExifOrientation, TurnsStoredPixelsUprightAndBackForEveryTag)
{
    const cv::Mat stored = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
    struct Case
    {
        int orientation;
        cv::Mat upright;
    };
    // Six different values in a shape that is not square tell the eight results apart; 5 to 8 swap
    // the sides. Tag 6 is a quarter turn clockwise: the left column 1, 4, read upwards, becomes
    // the top row 4, 1.
    const Case cases[] = {
        {1, (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6)},
        {2, (cv::Mat_<uchar>(2, 3) << 3, 2, 1, 6, 5, 4)},
        {3, (cv::Mat_<uchar>(2, 3) << 6, 5, 4, 3, 2, 1)},
        {4, (cv::Mat_<uchar>(2, 3) << 4, 5, 6, 1, 2, 3)},
        {5, (cv::Mat_<uchar>(3, 2) << 1, 4, 2, 5, 3, 6)},
        {6, (cv::Mat_<uchar>(3, 2) << 4, 1, 5, 2, 6, 3)},
        {7, (cv::Mat_<uchar>(3, 2) << 6, 3, 5, 2, 4, 1)},
        {8, (cv::Mat_<uchar>(3, 2) << 3, 6, 2, 5, 1, 4)},
    };
    for (const Case& c : cases) {
        // A deep copy: a plain cv::Mat copy would share its pixels with stored, the reference for
        // both checks.
        cv::Mat m = stored.clone();
        ExifOrientation::apply(m, c.orientation);
        EXPECT_TRUE(same(m, c.upright)) << "apply " << c.orientation;
        ExifOrientation::undo(m, c.orientation);
        EXPECT_TRUE(same(m, stored)) << "round trip " << c.orientation;
    }
}

TEST(ExifOrientation, LeavesImagesWithAnUnknownTagAlone)
{
    const cv::Mat stored = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
    for (int orientation : {0, 9, -1}) {
        vltest::MessageLog log;
        cv::Mat m = stored.clone();
        ExifOrientation::apply(m, orientation);
        EXPECT_TRUE(same(m, stored)) << orientation;
        // Counted before undo runs, so the single warning comes from apply.
        EXPECT_EQ(log.count(QtWarningMsg), 1) << orientation;
        ExifOrientation::undo(m, orientation);
        EXPECT_TRUE(same(m, stored)) << orientation;
    }
}
