// CPU block processing on a grid (in-place composition with cross-fade bands)
// and on a fixed grid (full-size weighted accumulators).
#include "corvane/glimfilters/blockprocessing.h"
#include "corvane/glimfilters/blockprocessingfixed.h"
#include "blocktestimages.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include <functional>
#include <gtest/gtest.h>

using BlockFn = std::function<cv::Mat(const cv::Mat& block, int column, int row)>;

// Column by column, each block after its left and upper neighbours.
static TSMat runGrid(BlockProcessing& bp, const BlockFn& process)
{
    // The order (0, 0), (0, 1), (1, 0), (1, 1) decides which block fades over which; the corner
    // values expected in BandsCrossFadeLinearly depend on it.
    for (int c = 0; c < bp.numBlocks().width(); ++c)
        for (int r = 0; r < bp.numBlocks().height(); ++r)
            bp.doneBlock(c, r, TSMat(process(bp.getBlock(c, r).mat(), c, r)));
    return bp.output();
}

TEST(BlockProcessing, GridGeometry)
{
    const TSMat canvas(cv::Mat::zeros(600, 1000, CV_16UC4));
    BlockProcessing bp(canvas, QSize(2, 2), 1, 32, 8, 1);
    // The last block ends at the image's edge: 1000 - 517 = 483 and 600 - 317 = 283. Neighbours
    // therefore share 34 columns or rows, slightly more than the 32 asked for.
    EXPECT_EQ(bp.blockSize(), QSize(517, 317));
    EXPECT_EQ(bp.blockRect(0, 0), QRect(0, 0, 517, 317));
    EXPECT_EQ(bp.blockRect(1, 1), QRect(483, 283, 517, 317));

    BlockProcessing aligned(canvas, QSize(2, 2), 1, 32, 8, 16);
    // 517 and 317 go up to the next multiples of 16, 33 * 16 and 20 * 16.
    EXPECT_EQ(aligned.blockSize(), QSize(528, 320));

    BlockProcessing single(canvas, QSize(1, 1), 1, 32, 8, 1);
    EXPECT_EQ(single.blockSize(), QSize(1000, 600));
    EXPECT_EQ(single.blockRect(0, 0), QRect(0, 0, 1000, 600));

    BlockProcessing unset;
    EXPECT_EQ(unset.numBlocks(), QSize(-1, -1));
    EXPECT_EQ(unset.blockSize(), QSize(-1, -1));
    EXPECT_TRUE(unset.output().isEmpty());
}

TEST(BlockProcessing, IdentityReproducesTheInput)
{
    struct Case { int w, h, channels; QSize grid; int factor, alignment; const char* what; };
    const Case cases[] = {
        {1000, 600, 4, QSize(2, 2), 1, 1, "four channels, 2 x 2"},
        {1000, 600, 3, QSize(3, 3), 1, 16, "three channels, 3 x 3 aligned"},
        {300, 1500, 3, QSize(1, 4), 1, 1, "tall, one column"},
        {451, 300, 3, QSize(1, 1), 1, 1, "one block"},
        {20, 12, 3, QSize(2, 2), 1, 1, "smaller than the overlap"},
        {30, 40, 4, QSize(2, 2), 1, 16, "alignment larger than the image"},
        {400, 300, 3, QSize(2, 2), 2, 1, "factor 2"},
    };
    for (const Case& c : cases) {
        // In noise, a block put back even one pixel off shows up as a difference.
        const cv::Mat img = blocktest::noise16(c.w, c.h, 7, c.channels);
        BlockProcessing bp(TSMat(img), c.grid, c.factor, 32, 8, c.alignment);
        const TSMat out = runGrid(bp, [&](const cv::Mat& b, int, int) {
            if (c.factor == 1)
                return b;
            // Nearest-neighbour scaling copies samples without mixing them, so overlapping blocks
            // still agree after scaling and match the scaled whole image.
            cv::Mat up;
            cv::resize(b, up, cv::Size(), c.factor, c.factor, cv::INTER_NEAREST);
            return up;
        });
        cv::Mat expected = img;
        if (c.factor != 1)
            cv::resize(img, expected, cv::Size(), c.factor, c.factor, cv::INTER_NEAREST);
        // cv::norm throws on matrices of different sizes, so the size check has to be fatal.
        ASSERT_EQ(out.mat().size(), expected.size()) << c.what;
        // A maximum difference of 0 also means that fading between two equal samples gives back
        // exactly that sample.
        EXPECT_EQ(cv::norm(out.mat(), expected, cv::NORM_INF), 0.0) << c.what;
    }
}

TEST(BlockProcessing, BandsCrossFadeLinearly)
{
    // Blocks at x = 0 / 483 and y = 0 / 283; the bands lie at block offsets 8 to 23.
    const TSMat canvas(cv::Mat::zeros(600, 1000, CV_16UC4));
    BlockProcessing bp(canvas, QSize(2, 2), 1, 32, 8, 1);
    const int value[2][2] = {{1000, 2000}, {4000, 8000}};  // [column][row]
    const TSMat out = runGrid(bp, [&](const cv::Mat& b, int c, int r) {
        // Each block is replaced by a constant, so an output value tells which blocks went into it
        // and in what share.
        return cv::Mat(b.size(), b.type(), cv::Scalar::all(value[c][r]));
    });
    auto at = [&](int x, int y, int ch = 0) { return int(out.mat().at<cv::Vec4w>(y, x)[ch]); };

    // Across the left band of block (1, 0), row 100: from the neighbour to the block.
    EXPECT_EQ(at(490, 100), 1000);  // first m columns keep the neighbour
    EXPECT_EQ(at(491, 100), 1000);  // fade-in 0
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(at(491 + k, 100), qRound(4000 * (k / 15.0) + 1000 * (1 - k / 15.0))) << k;
    EXPECT_EQ(at(506, 100), 4000);  // fade-in 1
    EXPECT_EQ(at(507, 100, 3), 4000);  // alpha is blended like colour

    // Down the top band of block (0, 1), column 100.
    EXPECT_EQ(at(100, 298), 1000 + qRound(1000 * 7 / 15.0));
    EXPECT_EQ(at(100, 306), 2000);

    // Block (1, 1): its left band over block (0, 1), its top band over block (1, 0).
    auto fade = [](double neu, double old, int k) { return qRound(neu * (k / 15.0) + old * (1 - k / 15.0)); };
    // Row 400 lies below the top band, so only the left one acts: step 496 - 491 = 5 gives 8000 /
    // 3 + 2000 * 2 / 3 = 4000.
    EXPECT_EQ(at(496, 400), fade(8000, 2000, 5));
    EXPECT_EQ(at(600, 294), fade(8000, 4000, 3));
    // Where all four meet every band has faded over the one before, the last two across, then down.
    const int topOf01 = fade(2000, 1000, 3);
    const int leftOf10 = fade(4000, topOf01, 5);
    const int leftOf11 = fade(8000, leftOf10, 5);
    EXPECT_EQ(at(496, 294), fade(8000, leftOf11, 3));
    EXPECT_EQ(at(900, 500), 8000);
}

TEST(BlockProcessingFixed, IdentityInAnyOrder)
{
    struct Case { int w, h; QSize grid, block; int overlap; const char* what; };
    const Case cases[] = {
        {1000, 600, QSize(3, 2), QSize(512, 512), 56, "1000 x 600, block 512, overlap 56"},
        {300, 1500, QSize(1, 4), QSize(300, 420), 40, "tall"},
        {300, 200, QSize(2, 2), QSize(512, 512), 56, "smaller than a block"},
        {300, 700, QSize(2, 2), QSize(512, 512), 56, "narrower than a block"},
    };
    for (const Case& c : cases) {
        const cv::Mat img = blocktest::noise16(c.w, c.h, 3);
        // The loops below take their counts from numBlocks() and not from the grid asked for,
        // because an image smaller than a block ends up with fewer blocks.
        BlockProcessingFixed bp(TSMat(img), c.grid, c.block, 1, c.overlap, 8, 0,
                                BlockProcessingFixed::MERGE_WEIGHTED);
        // Last block first: the accumulators accept any order.
        for (int cIdx = bp.numBlocks().width() - 1; cIdx >= 0; --cIdx)
            for (int r = bp.numBlocks().height() - 1; r >= 0; --r)
                bp.doneBlock(cIdx, r, bp.getBlock(cIdx, r));
        const TSMat out = bp.output();
        ASSERT_EQ(out.mat().size(), img.size()) << c.what;
        EXPECT_EQ(cv::norm(out.mat(), img, cv::NORM_INF), 0.0) << c.what;
        // Asking for the output again gives the same result, so reading it must not use up or
        // alter the sums.
        EXPECT_EQ(cv::norm(bp.output().mat(), out.mat(), cv::NORM_INF), 0.0) << c.what;
    }
}

TEST(BlockProcessingFixed, SmallImageIsOneUnweightedBlock)
{
    const cv::Mat img = blocktest::noise16(300, 200, 4);
    BlockProcessingFixed bp(TSMat(img), QSize(2, 2), QSize(512, 512), 1, 56, 8, 0,
                            BlockProcessingFixed::MERGE_WEIGHTED);
    // 300 x 200 fits into one 512 x 512 block, so the 2 x 2 grid asked for shrinks to one block of
    // the image's own size.
    EXPECT_EQ(bp.numBlocks(), QSize(1, 1));
    EXPECT_EQ(bp.paddingSize(), QSize(-1, -1));
    EXPECT_EQ(bp.blockRect(0, 0), QRect(0, 0, 300, 200));
    // Another seed than the input's: a match can only come from the block handed in, not from the
    // source image.
    const cv::Mat processed = blocktest::noise16(300, 200, 5);
    bp.doneBlock(0, 0, TSMat(processed));
    EXPECT_EQ(cv::norm(bp.output().mat(), processed, cv::NORM_INF), 0.0);
}

TEST(BlockProcessingFixed, MergesWithTheRampsOfTheStripMerger)
{
    // Two blocks side by side at 0 and 456 in both classes: same weights, same output.
    const cv::Mat img = cv::Mat::zeros(512, 968, CV_16UC3);
    BlockProcessingFixed fixed(TSMat(img), QSize(2, 1), QSize(512, 512), 1, 56, 8, 0,
                               BlockProcessingFixed::MERGE_WEIGHTED);
    MatBlockProcessing strips(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
    EXPECT_TRUE(fixed.output().mat().size() == img.size());
    // Pixels without any weight must read as 0. The reshape to one channel is there because
    // countNonZero accepts single-channel matrices only.
    EXPECT_EQ(cv::countNonZero(fixed.output().mat().reshape(1)), 0);  // nothing covered yet
    for (int c = 0; c < 2; ++c) {
        const cv::Mat v(512, 512, CV_16UC3, cv::Scalar::all(1000 * (c + 1)));
        fixed.doneBlock(c, 0, TSMat(v));
        // The strip merger takes no block index and moves on by itself, so blocks have to reach it
        // in order.
        strips.doneBlock(v);
    }
    EXPECT_EQ(cv::norm(fixed.output().mat(), strips.output(), cv::NORM_INF), 0.0);
    // The ramp runs over 40 columns from 456 + 8 = 464. At 476 the right block weighs 12 / 40 =
    // 0.3 and the left 0.7, giving 0.7 * 1000 + 0.3 * 2000 = 1300.
    EXPECT_EQ(fixed.output().mat().at<cv::Vec3w>(100, 476)[0], 1300);
}
