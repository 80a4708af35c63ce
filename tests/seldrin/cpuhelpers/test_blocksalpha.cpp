// Block counts for tiled processing, and the split and join of alpha channels.
#include "core/messagelog.h"
#include "seldrin/talphachannel.h"
#include "seldrin/tcalnumblocks.h"
#include "core/testimages.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

// Checks two unrelated helpers: one counts the overlapping tiles that cover an image and how far
// they overshoot it, the other takes the alpha off an image and puts it back after the colour was
// processed. In the alpha tests one alpha Mat goes through split and then join, and the join may
// resize it in place. Log output is asserted too, so a MessageLog has to exist before the call it
// watches.
TEST(CalNumBlocks, Table)
{
    struct Case
    {
        // n blocks cover n * block - (n - 1) * overlap pixels. Width 1000 needs three: 1536 - 64 =
        // 1472, so 472 extra, while two reach only 992.
        QSize image, block;
        int overlap;
        QSize blocks, extra;
    } cases[] = {
        {{1000, 800}, {512, 512}, 32, {3, 2}, {472, 192}},
        {{512, 512}, {512, 512}, 32, {1, 1}, {0, 0}},
        {{992, 513}, {512, 512}, 32, {2, 2}, {0, 479}},
        // Smaller than one block: one block, the shortfall as extra.
        {{300, 200}, {512, 256}, 32, {1, 1}, {212, 56}},
        // No larger than the overlap.
        {{20, 32}, {512, 512}, 32, {1, 1}, {492, 480}},
        {{1, 1}, {64, 48}, 8, {1, 1}, {63, 47}},
    };
    const TCalNumBlocks calc;
    for (const Case& c : cases) {
        // No row expects -5, so an extra that the call leaves unwritten fails the comparison.
        QSize extra(-5, -5);
        EXPECT_EQ(calc.calNumBlocks(c.image, true, extra, c.block, c.overlap), c.blocks) << c.image.width();
        EXPECT_EQ(extra, c.extra) << c.image.width();
        QSize none(-5, -5);
        calc.calNumBlocks(c.image, false, none, c.block, c.overlap);
        EXPECT_EQ(none, QSize(0, 0));
    }
}

TEST(CalNumBlocks, BlockNotAboveOverlapGivesNoBlocks)
{
    const TCalNumBlocks calc;
    // Tiles advance by block minus overlap, so 32 - 32 = 0 would never move on; one bad side is
    // enough to refuse both.
    for (QSize block : {QSize(32, 512), QSize(512, 20), QSize(0, 0)}) {
        vltest::MessageLog log;
        QSize extra(-5, -5);
        EXPECT_EQ(calc.calNumBlocks(QSize(1000, 800), true, extra, block, 32), QSize(0, 0));
        EXPECT_EQ(extra, QSize(0, 0));
        EXPECT_EQ(log.count(QtWarningMsg), 1);
    }
}

TEST(AlphaChannel, SplitProcessJoin)
{
    cv::Mat rgba = vltest::loadPhoto("astronaut.png", 4);
    ASSERT_FALSE(rgba.empty());
    // A gradient alpha, so its resize shows.
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x)
            rgba.at<cv::Vec4b>(y, x)[3] = uchar(x / 2);
    const TAlphaChannel ac;
    cv::Mat alpha;
    TSMat colour;
    ac.separateChannels(TSMat(rgba), alpha, colour);
    ASSERT_EQ(colour.channels(), 3);
    ASSERT_EQ(alpha.type(), CV_8UC1);
    EXPECT_EQ(alpha.at<uchar>(5, 300), 150);
    EXPECT_EQ(colour.mat().at<cv::Vec3b>(7, 9), cv::Vec3b(rgba.at<cv::Vec4b>(7, 9)[0], rgba.at<cv::Vec4b>(7, 9)[1],
                                                          rgba.at<cv::Vec4b>(7, 9)[2]));

    // The colour is processed at another size; the alpha follows it.
    cv::Mat smaller;
    cv::resize(colour.mat(), smaller, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
    vltest::MessageLog log;
    const TSMat joined = ac.mergeChannels(4, TSMat(smaller), alpha);
    ASSERT_EQ(joined.channels(), 4);
    EXPECT_EQ(joined.width(), 256);
    EXPECT_EQ(alpha.size(), cv::Size(256, 256));
    // Halving the width makes column 150 the average of source columns 300 and 301, both with
    // alpha 150.
    EXPECT_NEAR(joined.mat().at<cv::Vec4b>(10, 150)[3], 150, 1);
    EXPECT_TRUE(log.contains("outRGBMat ( 3 ) 256 x 256"));
    EXPECT_TRUE(log.contains("inAlphaMat ( 1 ) 256 x 256"));
}

TEST(AlphaChannel, ThreeChannelsPassThrough)
{
    const TAlphaChannel ac;
    const TSMat rgb(vltest::loadPhoto("chelsea.png", 3));
    cv::Mat alpha(4, 4, CV_8UC1, cv::Scalar(9));
    TSMat colour;
    ac.separateChannels(rgb, alpha, colour);
    EXPECT_TRUE(colour == rgb);
    // Equal data pointers show that the pixels are shared, not copied.
    EXPECT_EQ(colour.mat().data, rgb.mat().data);
    EXPECT_EQ(alpha.size(), cv::Size(4, 4));
    const TSMat back = ac.mergeChannels(3, colour, alpha);
    EXPECT_EQ(back.mat().data, rgb.mat().data);
    EXPECT_EQ(alpha.size(), cv::Size(4, 4));
    EXPECT_EQ(alpha.at<uchar>(0, 0), 9);
}
