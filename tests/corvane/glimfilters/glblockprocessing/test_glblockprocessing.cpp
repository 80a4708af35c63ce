// GPU block processing: block geometry, identity round trips and the merge ramp.
#include "core/testimages.h"
#include "corvane/corvaneresources.h"
#include "corvane/glimfilters/glblockproc.h"
#include "corvane/glimfilters/glblockprocessing.h"
#include "gl/glfixture.h"
#include "core/testpaths.h"
#include <QtGui/QOpenGLFramebufferObject>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using vltest::GlTest;

namespace {
// Each test body starts with the base fixture's SetUp done and the Corvane resources registered
// after it, in that order.
class GLBlockTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Mat noise16(int w, int h, int seed)
{
    cv::Mat m(h, w, CV_16UC4);
    // The upper bound is exclusive, so 65536 lets every 16-bit value occur, alpha included. The
    // fixed seed repeats the same noise on each run.
    cv::RNG(uint64(seed)).fill(m, cv::RNG::UNIFORM, 0, 65536);
    return m;
}

cv::Mat photo16(const char* name)
{
    // 255 * 257 = 65535, so this factor stretches 8-bit levels over the whole 16-bit range.
    return vltest::loadPhoto(name, 4, CV_16U, 257.0);
}

TSFbo constantLike(const TSFbo& block, float v)
{
    // Only the size of the block is read, so callers may pass blocks of an image whose pixels were
    // never set.
    return TSFbo(cv::Mat(block.height(), block.width(), CV_32FC4, cv::Scalar(v, v, v, 1)), GL_RGBA32F, true);
}

// Row by row, left to right, as the merge requires.
TSFbo runGrid(GLBlockProcessing& bp, const std::function<TSFbo(const TSFbo&, int, int)>& process)
{
    for (int r = 0; r < bp.numBlocks().height(); ++r)
        for (int c = 0; c < bp.numBlocks().width(); ++c)
            bp.doneBlock(c, r, process(bp.getBlock(c, r), c, r));
    return bp.output();
}
}

TEST_F(GLBlockTest, BlockGeometry)
{
    const TSFbo image(QSize(1000, 600), GL_RGBA16, QOpenGLFramebufferObject::NoAttachment);
    GLBlockProcessing bp(image, QSize(2, 2), 32, 1, 0);
    // The expected width fits (1000 + 32) / 2 + 1 = 517 and the height (600 + 32) / 2 + 1 = 317.
    // The last block ends flush with the image, so it starts at 1000 - 517 = 483 and 600 - 317 =
    // 283, and neighbours share 34 columns or rows.
    EXPECT_EQ(bp.blockSize(), QSize(517, 317));
    EXPECT_EQ(bp.blockRect(0, 0), QRect(0, 0, 517, 317));
    EXPECT_EQ(bp.blockRect(1, 1), QRect(483, 283, 517, 317));
    // Alignment rounds the size up to a multiple of 16: 517 becomes 528 and 317 becomes 320.
    EXPECT_EQ(GLBlockProcessing(image, QSize(2, 2), 32, 16, 0).blockSize(), QSize(528, 320));
    EXPECT_EQ(GLBlockProcessing(image, QSize(1, 1), 32, 1, 0).blockSize(), QSize(1000, 600));
    EXPECT_EQ(GLBlockProcessing(image, QSize(2, 2), 2, 1, 0).blockSize(), QSize(505, 305));  // overlap at least 8
    EXPECT_EQ(bp.getBlock(1, 1).size(), QSize(517, 317));
    // Fetching a block does not create the output; it stays empty until a block is handed back.
    EXPECT_TRUE(bp.output().isEmpty());

    GLBlockProc placeholder(QSize(2, 2), 32, QSize(64, 64));
    EXPECT_EQ(placeholder.rows(), 0);
    EXPECT_TRUE(placeholder.getBlock(image, 0, 0).isEmpty());
}

TEST_F(GLBlockTest, IdentityReproducesTheInput)
{
    // The cases vary what could disturb a seam: a single column has only vertical neighbours, 20 x
    // 12 is smaller than the overlap itself, and one block has no seam at all.
    struct Case { cv::Mat image; QSize grid; int overlap, alignment, ignore; const char* what; };
    const Case cases[] = {
        {photo16("chelsea.png"), QSize(2, 2), 32, 1, 0, "photo, 2 x 2"},
        {noise16(1000, 600, 1), QSize(3, 2), 56, 16, 8, "1000 x 600, 3 x 2, ignore margins"},
        {noise16(300, 1000, 2), QSize(1, 3), 40, 1, 0, "tall, one column"},
        {noise16(20, 12, 3), QSize(2, 2), 32, 1, 0, "smaller than a block"},
        {noise16(64, 48, 4), QSize(1, 1), 32, 1, 0, "one block"},
    };
    for (const Case& c : cases) {
        const TSFbo image(c.image, GL_RGBA16, true);
        GLBlockProcessing bp(image, c.grid, c.overlap, c.alignment, c.ignore);
        const TSFbo out = runGrid(bp, [](const TSFbo& b, int, int) { return b; });
        ASSERT_EQ(out.size(), image.size()) << c.what;
        // Where blocks overlap, the merge mixes two equal values, so any weight must give back the
        // input. That is why not even one 16-bit level of difference is allowed, alpha included.
        EXPECT_EQ(cv::norm(out.dataToMat(CV_16UC4, true, false), c.image, cv::NORM_INF), 0.0) << c.what;
    }
}

TEST_F(GLBlockTest, BlocksFadeInOverTheirLeftNeighbour)
{
    const TSFbo image(QSize(1000, 600), GL_RGBA32F, QOpenGLFramebufferObject::NoAttachment);
    GLBlockProcessing bp(image, QSize(2, 2), 32, 1, 0);
    bp.doneBlock(0, 0, constantLike(bp.getBlock(0, 0), 0.25f));
    cv::Mat first = bp.output().dataToMat(CV_32FC4, true, false);
    EXPECT_EQ(first.at<cv::Vec4f>(100, 100), cv::Vec4f(0.25f, 0.25f, 0.25f, 1));
    // Row 500, column 900 lies in block (1, 1) alone, which has not been handed back.
    EXPECT_EQ(first.at<cv::Vec4f>(500, 900), cv::Vec4f(0, 0, 0, 1));  // not yet merged: opaque black

    bp.doneBlock(1, 0, constantLike(bp.getBlock(1, 0), 0.75f));
    const cv::Mat out = bp.output().dataToMat(CV_32FC4, true, false);
    // Block 1 starts at x = 483 and reaches full weight (overlap - 4) / 1000 of the
    // output width into its own 517 columns.
    for (int x = 480; x < 505; ++x) {
        // The ramp is sampled at pixel centres. At x = 483, w = 0.5 / 517 * 1000 / 28 = 0.035,
        // giving 0.267; at x = 490 it is 0.52, giving 0.509; from x = 497 on it is clamped to 1.
        // The loop therefore sees three columns before the block, the whole ramp and some of the
        // plateau.
        const double zw = (x + 0.5 - 483) / 517.0;
        const double w = x < 483 ? 0.0 : std::clamp(zw * 1000.0 / 28.0, 0.0, 1.0);
        EXPECT_NEAR(out.at<cv::Vec4f>(100, x)[0], 0.25 + 0.5 * w, 1e-4) << x;
    }
    EXPECT_NEAR(out.at<cv::Vec4f>(100, 700)[0], 0.75f, 1e-6);
}

TEST_F(GLBlockTest, IgnoredMarginKeepsTheOutput)
{
    const TSFbo image(QSize(1000, 600), GL_RGBA32F, QOpenGLFramebufferObject::NoAttachment);
    GLBlockProcessing bp(image, QSize(2, 1), 32, 1, 8);
    bp.doneBlock(0, 0, constantLike(bp.getBlock(0, 0), 0.25f));
    bp.doneBlock(1, 0, constantLike(bp.getBlock(1, 0), 0.75f));
    const cv::Mat out = bp.output().dataToMat(CV_32FC4, true, false);
    // The first ignore / 2 block pixels keep the output, then the ramp starts.
    const int x0 = bp.blockRect(1, 0).x();
    // With ignore = 8, block columns 0 to 3 are left alone, so column 3 still shows the left
    // block's 0.25. Column 5 is already on the ramp and column 40 is past its end.
    EXPECT_NEAR(out.at<cv::Vec4f>(300, x0 + 3)[0], 0.25f, 1e-6);
    EXPECT_GT(out.at<cv::Vec4f>(300, x0 + 5)[0], 0.25f);
    EXPECT_NEAR(out.at<cv::Vec4f>(300, x0 + 40)[0], 0.75f, 1e-6);
}

TEST_F(GLBlockTest, SingleBlockTakesTheProcessedImage)
{
    const cv::Mat img = noise16(80, 60, 5);
    GLBlockProcessing bp(TSFbo(img, GL_RGBA16, true), QSize(1, 1), 32, 1, 0);
    // Another seed makes the processed image differ from the input, so returning the input by
    // mistake would fail the exact comparison.
    const cv::Mat processed = noise16(80, 60, 6);
    bp.doneBlock(0, 0, TSFbo(processed, GL_RGBA16, true));
    EXPECT_EQ(cv::norm(bp.output().dataToMat(CV_16UC4, true, false), processed, cv::NORM_INF), 0.0);
}
