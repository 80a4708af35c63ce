// Iterated block processing of matrices: geometry, order, identity round trips
// for every extension mode, the weight ramps' cross-fade and the seam search.
#include "corvane/glimfilters/matblockprocessing.h"
#include "corvane/glimfilters/matblockrows_p.h"
#include "core/baselineforms.h"
#include "blocktestimages.h"
#include "core/sanitizer.h"
#include <QtCore/QSize>
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

struct BlockSeamTestAccess
{
    static cv::Mat seam(const cv::Mat& a, const cv::Mat& b) { return MatBlockProcessing::minimum_error_boundary(a, b); }
    static cv::Mat weight(const QSize& block, int margin, int overlap, int factor)
    {
        return MatBlockProcessing::makeBlockWeight(block, margin, overlap, factor);
    }
};

using Process = std::function<cv::Mat(const cv::Mat&, int index)>;

// Runs the documented loop and returns the output.
static cv::Mat runBlocks(MatBlockProcessing& bp, const Process& process)
{
    int index = 0;
    for (;;) {
        const cv::Mat block = bp.getBlock();
        if (!bp.doneBlock(process(block, index++)))
            break;
    }
    return bp.output();
}

// The merge's rows take their form from OpenCV's detection as every kernel
// does: OPENCV_CPU_DISABLE (this program's narrower-path run) and
// cv::setUseOptimized(false) reach them.
TEST(MatBlockProcessing, RowKernelsFollowOpenCVsDetection)
{
    EXPECT_EQ(&MatBlockRows::chosen() == &MatBlockRows::avx2, vltest::avx2FormExpected());
    vltest::BaselineForms baseline;
    EXPECT_NE(&MatBlockRows::chosen(), &MatBlockRows::avx2);
}

TEST(MatBlockProcessing, GeometryOfAWideImage)
{
    const cv::Mat img = blocktest::gradient16(1000, 600);
    MatBlockProcessing bp(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    ASSERT_TRUE(bp.initilized());
    EXPECT_EQ(bp.numBlocks(), QSize(3, 2));
    EXPECT_EQ(bp.blockRect(0, 0), QRect(0, 0, 512, 512));
    EXPECT_EQ(bp.blockRect(1, 0).x(), 456);
    EXPECT_EQ(bp.blockRect(2, 0).x(), 488);
    EXPECT_EQ(bp.blockRect(0, 1).y(), 88);

    // Column strips: the row index runs inside.
    const QRect expected[] = {bp.blockRect(0, 0), bp.blockRect(0, 1), bp.blockRect(1, 0),
                              bp.blockRect(1, 1), bp.blockRect(2, 0), bp.blockRect(2, 1)};
    int n = 0;
    for (;;) {
        const cv::Mat block = bp.getBlock();
        const QRect r = expected[n++];
        EXPECT_EQ(cv::norm(block, img(cv::Rect(r.x(), r.y(), r.width(), r.height())), cv::NORM_INF), 0.0) << n;
        if (!bp.nextBlock())
            break;
    }
    EXPECT_EQ(n, 6);
}

TEST(MatBlockProcessing, IdentityReproducesTheInput)
{
    struct Case { int w, h, block, overlap; MatBlockProcessing::BLOCKEXTENSION ext; const char* what; };
    const Case cases[] = {
        {1000, 600, 512, 56, MatBlockProcessing::EXTENSION_REFLECT, "wide, column strips"},
        {300, 1500, 256, 40, MatBlockProcessing::EXTENSION_REFLECT, "tall, row strips"},
        {512, 512, 512, 56, MatBlockProcessing::EXTENSION_REFLECT, "exactly one block"},
        {1201, 977, 300, 64, MatBlockProcessing::EXTENSION_REPLICATE, "many blocks, odd sizes"},
        {300, 200, 512, 56, MatBlockProcessing::EXTENSION_REFLECT, "smaller than a block, mirrored"},
        {300, 200, 512, 56, MatBlockProcessing::EXTENSION_REPLICATE, "smaller than a block, replicated"},
        {300, 200, 512, 56, MatBlockProcessing::EXTENSION_ZERO, "smaller than a block, zeros"},
        {700, 100, 512, 56, MatBlockProcessing::EXTENSION_ZERO, "narrower than a block only in height"},
        {256, 128, 512, 56, MatBlockProcessing::EXTENSION_RESIZE, "smaller than a block, resized by 4"},
        {300, 200, 512, 56, MatBlockProcessing::BLOCKEXTENSION(7), "out-of-range extension"},
    };
    for (const Case& c : cases) {
        const cv::Mat img = blocktest::noise16(c.w, c.h, 3);
        const cv::Mat before = img.clone();
        MatBlockProcessing bp(img, QSize(c.block, c.block), c.overlap, 8, 1, MatBlockProcessing::MERGE_WEIGHTED, c.ext);
        ASSERT_TRUE(bp.initilized()) << c.what;
        // Processing in place must not reach the caller's image.
        const cv::Mat out = runBlocks(bp, [](const cv::Mat& b, int) {
            cv::Mat m = b;
            return m;
        });
        ASSERT_EQ(out.size(), img.size()) << c.what;
        EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0) << c.what;
        EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0) << c.what;
    }
}

TEST(MatBlockProcessing, DisagreeingBlocksMergeAsWeightedMeansInBlockOrder)
{
    // Every processed block is its own noise, so wherever blocks overlap the
    // output is the weighted mean of different values. The reference keeps
    // whole-image sums and adds the blocks in the order they are handed out,
    // sample * weight in single precision, then divides: whatever the merge
    // does with strips, carried overlaps and the pixels only one block covers,
    // the result must be the same to the last bit. A skipped block (a
    // result of the wrong size) adds nothing, also where it is the first or
    // the second of two blocks over a pixel, or both are skipped; where
    // nothing was added the output is 0.
    struct Case { int w, h, block, overlap, factor; std::vector<int> skipped; const char* what; };
    const Case cases[] = {
        {1300, 700, 256, 40, 1, {}, "wide: column strips"},
        {500, 1400, 256, 48, 1, {}, "tall: row strips"},
        {1201, 977, 300, 64, 1, {}, "odd sizes: the last blocks overlap more"},
        {600, 450, 200, 40, 2, {}, "factor 2"},
        {490, 700, 256, 40, 1, {}, "three blocks over some pixels, along both axes: row strips"},
        {700, 490, 256, 40, 1, {}, "three blocks over some pixels, along both axes: column strips"},
        {1300, 700, 256, 40, 1, {1, 2, 5, 9, 12, 23}, "wide, blocks skipped"},
        {500, 1400, 256, 48, 1, {0, 3, 4, 8, 13}, "tall, blocks skipped"},
        {600, 450, 200, 40, 2, {2, 3, 6}, "factor 2, blocks skipped"},
        {490, 700, 256, 40, 1, {1, 5, 6}, "three blocks over some pixels, blocks skipped: row strips"},
        {700, 490, 256, 40, 1, {1, 3, 4, 8}, "three blocks over some pixels, blocks skipped: column strips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat img = blocktest::noise16(c.w, c.h, 21);
        MatBlockProcessing bp(img, QSize(c.block, c.block), c.overlap, 8, c.factor, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
        const QSize n = bp.numBlocks();
        const bool rowStrips = n.width() < n.height();
        std::vector<QRect> order;
        for (int outer = 0; outer < (rowStrips ? n.height() : n.width()); ++outer)
            for (int inner = 0; inner < (rowStrips ? n.width() : n.height()); ++inner)
                order.push_back(rowStrips ? bp.blockRect(inner, outer) : bp.blockRect(outer, inner));
        ASSERT_LT(c.skipped.empty() ? 0 : c.skipped.back(), int(order.size()));
        auto skipped = [&](int i) { return std::find(c.skipped.begin(), c.skipped.end(), i) != c.skipped.end(); };
        const int side = c.factor * c.block;
        const cv::Mat out = runBlocks(bp, [&](const cv::Mat&, int i) {
            return skipped(i) ? cv::Mat(side / 2, side, CV_16UC3, cv::Scalar::all(7))
                              : blocktest::noise16(side, side, 100 + i);
        });

        const cv::Mat w = BlockSeamTestAccess::weight(QSize(c.block, c.block), 8, c.overlap, c.factor);
        cv::Mat colour = cv::Mat::zeros(c.factor * c.h, c.factor * c.w, CV_32FC3);
        cv::Mat weight = cv::Mat::zeros(colour.size(), CV_32FC1);
        for (size_t i = 0; i < order.size(); ++i) {
            if (skipped(int(i)))
                continue;
            const cv::Mat p = blocktest::noise16(side, side, 100 + int(i));
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const int oy = c.factor * order[i].y() + y, ox = c.factor * order[i].x() + x;
                    const float wx = w.at<float>(y, x);
                    for (int ch = 0; ch < 3; ++ch)
                        colour.at<cv::Vec3f>(oy, ox)[ch] += float(p.at<cv::Vec3w>(y, x)[ch]) * wx;
                    weight.at<float>(oy, ox) += wx;
                }
        }
        cv::Mat expected(colour.size(), CV_16UC3);
        for (int y = 0; y < expected.rows; ++y)
            for (int x = 0; x < expected.cols; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    expected.at<cv::Vec3w>(y, x)[ch] =
                        weight.at<float>(y, x) > 0.0f
                            ? cv::saturate_cast<ushort>(colour.at<cv::Vec3f>(y, x)[ch] / weight.at<float>(y, x))
                            : ushort(0);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    }
}

TEST(MatBlockProcessing, BlocksSideBySideMergeAsOneAtATime)
{
    // Each result mixes its block with noise of its own index: a block cut
    // at another place, a result merged under another index or out of order
    // changes the output.
    struct Case { int w, h, block, overlap; const char* what; };
    const Case cases[] = {
        {1300, 700, 256, 40, "wide: column strips"},
        {500, 1400, 256, 48, "tall: row strips"},
        {1201, 977, 300, 64, "odd sizes: the last blocks overlap more"},
    };
    auto process = [](const cv::Mat& block, int index) {
        cv::Mat out;
        cv::addWeighted(block, 0.5, blocktest::noise16(block.cols, block.rows, 300 + index), 0.5, 0.0, out);
        return out;
    };
    for (const Case& c : cases) {
        const cv::Mat img = blocktest::noise16(c.w, c.h, 22);
        auto grid = [&] {
            return MatBlockProcessing(img, QSize(c.block, c.block), c.overlap, 8, 1,
                                      MatBlockProcessing::MERGE_WEIGHTED, MatBlockProcessing::EXTENSION_REFLECT);
        };
        MatBlockProcessing oneByOne = grid();
        const cv::Mat expected = runBlocks(oneByOne, process).clone();
        // 16 runs every block left at once; the loop may also take over
        // from one merged by hand.
        for (int side : {1, 2, 3, 16}) {
            for (int byHand : {0, 1}) {
                SCOPED_TRACE(std::string(c.what) + ", side by side " + std::to_string(side) +
                             (byHand ? ", first block by hand" : ""));
                MatBlockProcessing bp = grid();
                if (byHand)
                    ASSERT_TRUE(bp.doneBlock(process(bp.getBlock(), 0)));
                std::vector<int> merged;
                EXPECT_EQ(bp.processBlocks(side, process, [&](int i) { merged.push_back(i); }), -1);
                ASSERT_EQ(int(merged.size()), bp.blockCount() - byHand);
                for (size_t k = 0; k < merged.size(); ++k)
                    EXPECT_EQ(merged[k], int(k) + byHand);
                EXPECT_EQ(cv::norm(bp.output(), expected, cv::NORM_INF), 0.0);
            }
        }
    }
}

TEST(MatBlockProcessing, AnEmptyResultStopsTheBlocksUnmerged)
{
    // Side by side, the empty result of block 5 comes before block 3's (and
    // the one of block 7 may come too): blocks 0 to 4 are still merged.
    const cv::Mat img = blocktest::noise16(1300, 700, 23);
    for (int side : {1, 4}) {
        SCOPED_TRACE(side);
        MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
        ASSERT_GT(bp.blockCount(), 8);
        std::vector<int> merged;
        const int failed = bp.processBlocks(
            side,
            [](const cv::Mat& block, int index) {
                if (index == 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return index == 5 || index == 7 ? cv::Mat() : block.clone();
            },
            [&](int i) { merged.push_back(i); });
        EXPECT_EQ(failed, 5);
        EXPECT_EQ(merged, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(bp.currentIndex(), 5);
    }
}

TEST(MatBlockProcessing, AThreadTakesTheNextBlockWithoutWaitingForASlowOne)
{
    // Two side by side: while block 0 is still at work, the other thread goes
    // on to blocks 1, 2 and 3. The merging keeps block order, and the blocks
    // merged are told on the calling thread.
    if (cv::getNumThreads() < 2)
        GTEST_SKIP() << "OpenCV runs one thread here";
    const cv::Mat img = blocktest::noise16(1300, 700, 25);
    MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    ASSERT_GT(bp.blockCount(), 4);
    std::mutex m;
    std::condition_variable wake;
    bool thirdBegun = false, waitedInVain = false, toldElsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> merged;
    EXPECT_EQ(bp.processBlocks(
                  2,
                  [&](const cv::Mat& block, int index) {
                      std::unique_lock<std::mutex> lock(m);
                      if (index == 3) {
                          thirdBegun = true;
                          wake.notify_all();
                      }
                      if (index == 0)
                          waitedInVain = !wake.wait_for(lock, std::chrono::seconds(10), [&] { return thirdBegun; });
                      return block.clone();
                  },
                  [&](int i) {
                      merged.push_back(i);
                      toldElsewhere = toldElsewhere || std::this_thread::get_id() != caller;
                  }),
              -1);
    EXPECT_FALSE(waitedInVain) << "block 3 began only after block 0 was done";
    ASSERT_EQ(int(merged.size()), bp.blockCount());
    for (size_t k = 0; k < merged.size(); ++k)
        EXPECT_EQ(merged[k], int(k));
    EXPECT_FALSE(toldElsewhere);
    EXPECT_EQ(cv::norm(bp.output(), img, cv::NORM_INF), 0.0);
}

// Resident memory of this process in bytes.
static double residentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

TEST(MatBlockProcessing, MemoryTheBlocksFreedIsGivenBackAfterTheLoop)
{
    // Each block's scratch matrices (16 MiB, below what the C library maps
    // on its own) stay with the heap for the next block while the loop runs,
    // and go back to the system when it ends. (Blocks run side by side free
    // theirs into their threads' heaps, whose free end the C library keeps
    // up to its trim threshold whatever is asked of it.)
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine";
    const cv::Mat img = blocktest::noise16(1300, 700, 24);
    {
        const int side = 1;
        double during = 0;
        std::mutex m;
        auto loop = [&](bool scratch) {
            MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                                  MatBlockProcessing::EXTENSION_REFLECT);
            EXPECT_EQ(bp.processBlocks(side,
                                       [&](const cv::Mat& block, int index) {
                                           cv::Mat s;
                                           if (scratch)
                                               s = cv::Mat(2048, 2048, CV_32FC1, cv::Scalar(index));
                                           std::lock_guard<std::mutex> lock(m);
                                           during = std::max(during, residentBytes());
                                           return block.clone();
                                       }),
                      -1);
        };
        // The grid's own memory (its output and sums are kept for the next
        // grid of their size) is in place after a first loop.
        loop(false);
        const double before = residentBytes();
        loop(true);
        EXPECT_GT(during - before, 15.0 * (1 << 20)) << "the scratch matrices were resident";
        EXPECT_LT(residentBytes() - before, 8.0 * (1 << 20)) << "what the blocks freed went back";
    }
}

TEST(MatBlockProcessing, ALookBeforeTheEndShowsFinishedPixelsAndZeroElsewhere)
{
    // Each output pixel is written once, by the last block over it; what a
    // look before the end finds unwritten is 0, also where the output's
    // memory last held another image (an image-sized output takes the memory
    // a freed one of its size left). A pixel's last block: the blocks painted
    // over an index map in the order they are handed out.
    struct Case { int w, h, block, overlap; const char* what; };
    const Case cases[] = {
        {1500, 1000, 320, 48, "wide: column strips"},
        {900, 1700, 320, 56, "tall: row strips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat img = blocktest::noise16(c.w, c.h, 31);
        {
            // A first run leaves its output's memory full of other values.
            MatBlockProcessing before(blocktest::noise16(c.w, c.h, 32), QSize(c.block, c.block), c.overlap, 8, 1,
                                      MatBlockProcessing::MERGE_WEIGHTED, MatBlockProcessing::EXTENSION_REFLECT);
            runBlocks(before, [](const cv::Mat& b, int) { return b; });
        }
        MatBlockProcessing bp(img, QSize(c.block, c.block), c.overlap, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
        const QSize n = bp.numBlocks();
        const bool rowStrips = n.width() < n.height();
        cv::Mat last(c.h, c.w, CV_32S);
        int index = 0;
        for (int outer = 0; outer < (rowStrips ? n.height() : n.width()); ++outer)
            for (int inner = 0; inner < (rowStrips ? n.width() : n.height()); ++inner) {
                const QRect r = rowStrips ? bp.blockRect(inner, outer) : bp.blockRect(outer, inner);
                last(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(index++);
            }
        const int total = index;
        const std::vector<int> looks = {0, 1, n.width() + 1, total / 2, total - 1};
        int done = 0;
        for (int look : looks) {
            for (; done < look; ++done)
                bp.doneBlock(bp.getBlock());
            SCOPED_TRACE(look);
            cv::Mat expected = cv::Mat::zeros(img.size(), img.type());
            img.copyTo(expected, last < look);
            EXPECT_EQ(cv::norm(bp.output(), expected, cv::NORM_INF), 0.0);
        }
        for (; done < total; ++done)
            bp.doneBlock(bp.getBlock());
        EXPECT_EQ(cv::norm(bp.output(), img, cv::NORM_INF), 0.0);
    }
}

TEST(MatBlockProcessing, InPlaceProcessingTouchesNeitherInputNorLaterBlocks)
{
    const cv::Mat img = blocktest::noise16(1000, 600, 5);
    const cv::Mat before = img.clone();
    MatBlockProcessing bp(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    // Invert every block in place; the result must be the inverse everywhere,
    // which fails if a block saw pixels an earlier block had already inverted.
    const cv::Mat out = runBlocks(bp, [](const cv::Mat& b, int) {
        cv::Mat m = b;
        cv::subtract(cv::Scalar::all(65535), m, m);
        return m;
    });
    cv::Mat inverse;
    cv::subtract(cv::Scalar::all(65535), before, inverse);
    EXPECT_EQ(cv::norm(out, inverse, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
}

TEST(MatBlockProcessing, ReadOnlyGridViewsTheBlocksAWeightedGridCuts)
{
    // A guide beside the processed image: the same blocks in the same order,
    // as views of the input where it holds a whole block (no copy), of its
    // extension where it does not; nothing is merged.
    const struct
    {
        int w, h;
    } sizes[] = {{1000, 600}, {1000, 300}, {300, 900}};
    for (const auto& sz : sizes) {
        const cv::Mat img = blocktest::noise16(sz.w, sz.h, 3);
        MatBlockProcessing cut(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                               MatBlockProcessing::EXTENSION_REFLECT);
        MatBlockProcessing view(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_NONE,
                                MatBlockProcessing::EXTENSION_REFLECT);
        ASSERT_TRUE(view.initilized());
        EXPECT_EQ(view.numBlocks(), cut.numBlocks());
        const bool fits = sz.w >= 512 && sz.h >= 512;
        int n = 0;
        for (;;) {
            const cv::Mat copy = cut.getBlock();
            const cv::Mat shared = view.blockView();
            ASSERT_EQ(shared.size(), copy.size()) << sz.w << "x" << sz.h << " block " << n;
            EXPECT_EQ(cv::norm(shared, copy, cv::NORM_INF), 0.0) << sz.w << "x" << sz.h << " block " << n;
            EXPECT_EQ(shared.datastart == img.datastart, fits) << sz.w << "x" << sz.h << " block " << n;
            ++n;
            const bool moreCut = cut.nextBlock();
            const bool moreView = view.nextBlock();
            ASSERT_EQ(moreView, moreCut);
            if (!moreView)
                break;
        }
        EXPECT_EQ(n, cut.numBlocks().width() * cut.numBlocks().height());
        EXPECT_FALSE(view.doneBlock(cv::Mat(512, 512, CV_16UC3, cv::Scalar::all(0))));
        EXPECT_TRUE(view.output().empty());
    }
}

TEST(MatBlockProcessing, FactorTwoScalesBlocksAndOutput)
{
    const cv::Mat img = blocktest::noise16(700, 450, 9);
    MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 2, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    EXPECT_EQ(bp.blockRect(1, 0).width(), 256);
    const cv::Mat out = runBlocks(bp, [](const cv::Mat& b, int) {
        EXPECT_EQ(b.size(), cv::Size(256, 256));
        cv::Mat up;
        cv::resize(b, up, cv::Size(), 2, 2, cv::INTER_NEAREST);
        return up;
    });
    cv::Mat expected;
    cv::resize(img, expected, cv::Size(), 2, 2, cv::INTER_NEAREST);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

    // A smaller-than-block image is trimmed back to twice its own size.
    MatBlockProcessing small(blocktest::noise16(100, 80, 2), QSize(256, 256), 40, 8, 2,
                             MatBlockProcessing::MERGE_WEIGHTED, MatBlockProcessing::EXTENSION_REFLECT);
    const cv::Mat smallOut = runBlocks(small, [](const cv::Mat& b, int) {
        cv::Mat up;
        cv::resize(b, up, cv::Size(), 2, 2, cv::INTER_NEAREST);
        return up;
    });
    EXPECT_EQ(smallOut.size(), cv::Size(200, 160));
}

TEST(MatBlockProcessing, ConstantBlocksCrossFadeAlongTheRamps)
{
    // Two blocks side by side (x = 0 and 456), one row: the row weights cancel,
    // so each pixel is the column-ramp weighted mean of the two block values.
    const cv::Mat img = cv::Mat::zeros(512, 968, CV_16UC3);
    MatBlockProcessing bp(img, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    ASSERT_EQ(bp.numBlocks(), QSize(2, 1));
    const cv::Mat out = runBlocks(bp, [](const cv::Mat& b, int i) {
        return cv::Mat(b.size(), CV_16UC3, cv::Scalar::all(1000 * (i + 1)));
    });
    // Block 0 falls from 1 at x = 464 to its floor 0.01 at x = 504; block 1 rises
    // from its floor at x = 464 to 1 at x = 504 (ramp slope 1 / 40).
    auto at = [&](int x) { return int(out.at<cv::Vec3w>(256, x)[0]); };
    EXPECT_EQ(at(100), 1000);
    EXPECT_EQ(at(460), qRound((1000 * 1.0 + 2000 * 0.01) / 1.01));
    EXPECT_EQ(at(476), 1300);  // weights 0.7 and 0.3
    EXPECT_EQ(at(484), 1500);  // the middle of the band
    EXPECT_EQ(at(504), qRound((1000 * 0.01 + 2000 * 1.0) / 1.01));
    EXPECT_EQ(at(900), 2000);
    // Monotone across the band.
    for (int x = 457; x < 512; ++x)
        EXPECT_LE(at(x - 1), at(x)) << x;
}

TEST(MatBlockProcessing, CornerPixelsOfASingleBlockKeepTheirValue)
{
    const cv::Mat img = blocktest::noise16(256, 256, 11);
    MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    EXPECT_EQ(bp.numBlocks(), QSize(1, 1));
    const cv::Mat processed = blocktest::noise16(256, 256, 12);
    EXPECT_FALSE(bp.doneBlock(processed));
    EXPECT_EQ(cv::norm(bp.output(), processed, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bp.output(), processed, cv::NORM_INF), 0.0);  // every call returns the buffer
}

TEST(MatBlockProcessing, SecondObjectStepsAlongWithNextBlock)
{
    const cv::Mat a = blocktest::noise16(900, 700, 1);
    const cv::Mat b = blocktest::noise16(900, 700, 2);
    MatBlockProcessing pa(a, QSize(384, 384), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    MatBlockProcessing pb(b, QSize(384, 384), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    // Each processed block is the matching block of the second image.
    const cv::Mat out = runBlocks(pa, [&](const cv::Mat&, int) {
        const cv::Mat other = pb.getBlock();
        pb.nextBlock();
        return other;
    });
    EXPECT_EQ(cv::norm(out, b, cv::NORM_INF), 0.0);
}

TEST(MatBlockProcessing, OutOfSpecProcessedBlockIsSkipped)
{
    const cv::Mat img = blocktest::noise16(300, 300, 3);
    MatBlockProcessing bp(img, QSize(256, 256), 40, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    int blocks = 1;
    while (bp.doneBlock(cv::Mat(10, 10, CV_8UC1, cv::Scalar(1))))
        ++blocks;
    EXPECT_EQ(blocks, bp.numBlocks().width() * bp.numBlocks().height());
    EXPECT_EQ(cv::countNonZero(bp.output().reshape(1)), 0);
}

TEST(MatBlockSeam, FollowsTheCheapestPath)
{
    // Identical strips: every cost is 0, ties keep row 0, the whole mask is on.
    const cv::Mat a = blocktest::noise16(40, 8, 4);
    cv::Mat mask = BlockSeamTestAccess::seam(a, a.clone());
    EXPECT_EQ(mask.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(mask), 40 * 8);

    // Strips that agree only along row 5: the seam runs along it.
    cv::Mat x(8, 40, CV_16UC1, cv::Scalar(100)), y(8, 40, CV_16UC1, cv::Scalar(900));
    y.row(5).setTo(100);
    mask = BlockSeamTestAccess::seam(x, y);
    for (int j = 0; j < 40; ++j) {
        EXPECT_EQ(mask.at<uchar>(4, j), 0) << j;
        EXPECT_EQ(mask.at<uchar>(5, j), 255) << j;
        EXPECT_EQ(mask.at<uchar>(7, j), 255) << j;
    }

    // A tall strip is searched along its longer side and the mask turned back.
    cv::Mat xt = x.t(), yt = y.t();
    cv::Mat maskT = BlockSeamTestAccess::seam(xt, yt);
    EXPECT_EQ(maskT.size(), xt.size());
    EXPECT_EQ(cv::norm(maskT, mask.t(), cv::NORM_INF), 0.0);

    // Mismatched strips give a zero matrix of the second one's size and type.
    mask = BlockSeamTestAccess::seam(x, cv::Mat(3, 4, CV_16UC3, cv::Scalar::all(7)));
    EXPECT_EQ(mask.size(), cv::Size(4, 3));
    EXPECT_EQ(mask.type(), CV_16UC3);
    EXPECT_EQ(cv::countNonZero(mask.reshape(1)), 0);
}

// Whether the mapping that holds `address` asks for huge pages (its VmFlags
// in /proc/self/smaps name "hg").
static bool mappingAsksForHugePages(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.compare(0, 8, "VmFlags:") == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            while (flags >> flag)
                if (flag == "hg")
                    return true;
            return false;
        }
    }
    ADD_FAILURE() << "no mapping holds the output";
    return false;
}

// The output (kept between runs, mapped by the program itself) takes huge
// pages exactly where the process asked the C library for a heap on them.
TEST(MatBlockProcessingMemory, OutputTakesHugePagesWhereTheHeapDoes)
{
    // A kernel built without transparent huge pages refuses the request.
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    struct Case
    {
        const char* tunables;
        bool huge;
    };
    const Case cases[] = {
        {nullptr, false},
        {"glibc.malloc.hugetlb=1", true},
        {"glibc.malloc.hugetlb=0", false},
        {"glibc.malloc.check=0:glibc.malloc.hugetlb=2", true},
        {"glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=0", false},
        {"glibc.malloc.hugetlbx=1:glibc.malloc.mmap_threshold=65536", false},
        {"", false},
    };
    // The process's own setting comes back however the test ends.
    struct Restore
    {
        const char* before = std::getenv("GLIBC_TUNABLES");
        const std::string saved = before ? before : "";
        ~Restore()
        {
            if (before)
                setenv("GLIBC_TUNABLES", saved.c_str(), 1);
            else
                unsetenv("GLIBC_TUNABLES");
        }
    } restore;
    // Every output stays until the end and each has a size of its own, so
    // that each case maps its output fresh.
    std::vector<cv::Mat> outputs;
    for (const Case& c : cases) {
        if (c.tunables)
            setenv("GLIBC_TUNABLES", c.tunables, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        const cv::Mat image(1700 + 400 * int(outputs.size()), 1503, CV_16UC3, cv::Scalar::all(100));
        MatBlockProcessing bp(image, QSize(512, 512), 56, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
        while (bp.doneBlock(bp.getBlock())) {
        }
        outputs.push_back(bp.output());
        ASSERT_EQ(outputs.back().size(), image.size());
        EXPECT_EQ(mappingAsksForHugePages(outputs.back().data), c.huge)
            << (c.tunables ? c.tunables : "GLIBC_TUNABLES unset");
    }
}
