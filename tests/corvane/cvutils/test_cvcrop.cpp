// Crop-rotate-resize of a TSMat: quarter turns by transpose and flip, the
// remaining angle by a warp, then a crop around the offset centre.
#include "corvane/cvutils.h"
#include "cvtestutil.h"
#include "corvane/tsmat.h"
#include <QPointF>
#include <QSize>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

using cvtest_util::sameBytes;

// Every pixel distinct: value = 100 * row + column (+ channel offsets).
cv::Mat numbered(int rows, int cols)
{
    cv::Mat m(rows, cols, CV_16UC4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<cv::Vec4w>(r, c) = cv::Vec4w(ushort(100 * r + c + 1), ushort(1000 + 100 * r + c), 7, 65535);
    return m;
}

} // namespace

TEST(CvUtilsCropRotate, UnrotatedFullSizeWithAZeroOffsetIsADeepCopy)
{
    const TSMat src(numbered(6, 8));
    // Offset y 100 would move the crop, and the half-size resize would apply,
    // but a zero offset x alone takes the shortcut.
    const TSMat out = CvUtils::cropRotateRGBA(src, 8, 6, 4, 3, 0.0f, 0.0f, 100.0f);
    ASSERT_EQ(out.size(), QSize(8, 6));
    EXPECT_NE(out.mat().data, src.mat().data);
    EXPECT_TRUE(sameBytes(out.mat(), src.mat()));
    EXPECT_NE(out.uid(), 0u);
    EXPECT_NE(out.uid(), src.uid());

    // Both offsets set: the general path, which resizes.
    const TSMat general = CvUtils::cropRotateRGBA(src, 8, 6, 4, 3, 0.0f, 100.0f, 100.0f);
    EXPECT_EQ(general.size(), QSize(4, 3));
}

TEST(CvUtilsCropRotate, CropsAroundTheOffsetCentreAndClips)
{
    const cv::Mat pixels = numbered(6, 8);
    const TSMat src(pixels);
    struct Case { const char* what; int cw, ch; float ox, oy; cv::Rect block; };
    const Case cases[] = {
        // Centre (8/2 - 1, 6/2 - 1) = (3, 2): x = 3 - 2, y = 2 - 1.
        {"inside", 4, 2, 1.0f, 1.0f, {1, 1, 4, 2}},
        {"wider than the image is clipped to it", 10, 2, 1.0f, 1.0f, {0, 1, 8, 2}},
        {"past the far edge is clipped", 4, 4, -3.0f, -2.0f, {5, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        const TSMat out = CvUtils::cropRotateRGBA(src, c.cw, c.ch, c.block.width, c.block.height, 0.0f, c.ox, c.oy);
        ASSERT_EQ(out.size(), QSize(c.block.width, c.block.height)) << c.what;
        EXPECT_TRUE(sameBytes(out.mat(), pixels(c.block))) << c.what;
    }
}

TEST(CvUtilsCropRotate, QuarterTurnsTransposeAndFlip)
{
    const cv::Mat s = numbered(6, 8);
    const TSMat src(s);
    // 0.5 half-turns (-90 degrees): transpose, flip around the vertical axis, no warp.
    const TSMat cw = CvUtils::cropRotateRGBA(src, 6, 8, 6, 8, 0.5f, 0.0f, 0.0f);
    ASSERT_EQ(cw.size(), QSize(6, 8));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(cw.mat().at<cv::Vec4w>(r, c), s.at<cv::Vec4w>(5 - c, r)) << r << "," << c;

    // -0.5 (+90 degrees): transpose, flip around the horizontal axis.
    const TSMat ccw = CvUtils::cropRotateRGBA(src, 6, 8, 6, 8, -0.5f, 0.0f, 0.0f);
    ASSERT_EQ(ccw.size(), QSize(6, 8));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(ccw.mat().at<cv::Vec4w>(r, c), s.at<cv::Vec4w>(c, 7 - r)) << r << "," << c;

    // A half turn is warped about (W/2, H/2): pixel (r, c) comes from (6 - r, 8 - c).
    const TSMat half = CvUtils::cropRotateRGBA(src, 8, 6, 8, 6, 1.0f, 0.0f, 0.0f);
    ASSERT_EQ(half.size(), QSize(8, 6));
    for (int r = 1; r < 6; ++r)
        for (int c = 1; c < 8; ++c)
            ASSERT_EQ(half.mat().at<cv::Vec4w>(r, c), s.at<cv::Vec4w>(6 - r, 8 - c)) << r << "," << c;
    EXPECT_EQ(half.mat().at<cv::Vec4w>(0, 3), cv::Vec4w(0, 0, 0, 0)) << "constant border";
}

TEST(CvUtilsCropRotate, MapFormReadsTheSameParameters)
{
    const TSMat src(numbered(6, 8));
    const QVariantMap params{{"cropSize", QSize(4, 2)}, {"resizeSize", QSize(8, 4)}, {"rotate", 0.0f},
                             {"cropOffset", QPointF(1.0, 1.0)}};
    const TSMat a = CvUtils::cropRotateRGBA(src, params);
    const TSMat b = CvUtils::cropRotateRGBA(src, 4, 2, 8, 4, 0.0f, 1.0f, 1.0f);
    ASSERT_EQ(a.size(), QSize(8, 4));
    EXPECT_TRUE(sameBytes(a.mat(), b.mat()));
    EXPECT_NE(a.uid(), b.uid());
}

TEST(CvUtilsCropRotate, EmptyOrMissedCropsGiveAnEmptyImage)
{
    const TSMat src(numbered(6, 8));
    EXPECT_TRUE(CvUtils::cropRotateRGBA(TSMat(), 4, 4, 4, 4, 0.0f, 0.0f, 0.0f).isEmpty());
    EXPECT_TRUE(CvUtils::cropRotateRGBA(src, 4, 2, 4, 2, 0.0f, -50.0f, 1.0f).isEmpty()) << "crop right of the image";
    EXPECT_TRUE(CvUtils::cropRotateRGBA(src, 4, 2, 0, 2, 0.0f, 1.0f, 1.0f).isEmpty()) << "no target width";
}
