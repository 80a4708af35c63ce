/*
 * Checks a patch matcher on 8x8 patches, named by their top-left corner. After setup, patchMask is
 * 0 where a match was found, result holds the offset to it and distances its cost. Each of these
 * is recomputed here by brute force on small random images. Further tests cover convergence on a
 * repeated texture, inputs too small or too masked to match, and the messages thrown for bad
 * input.
 */
#include "corvane/healing/spotheal/patchmatch.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Patch positions whose 8x8 patch lies inside the image and holds no hole pixel.
cv::Mat knownPositions(const cv::Mat& mask)
{
    cv::Mat known = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (int y = 0; y + 8 <= mask.rows; ++y)
        for (int x = 0; x + 8 <= mask.cols; ++x)
            known.at<uchar>(y, x) = cv::countNonZero(mask(cv::Rect(x, y, 8, 8))) == 0 ? 1 : 0;
    return known;
}

int distance(const cv::Mat& img, int x, int y, int u, int v)
{
    // The largest sum is 192 samples times 255 squared, 12484800, well within an int.
    int s = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < 3; ++c) {
                const int d = int(img.at<cv::Vec3b>(y + i, x + j)[c]) - int(img.at<cv::Vec3b>(v + i, u + j)[c]);
                s += d * d;
            }
    return s;
}

std::string thrownBy(const cv::Mat& a, const cv::Mat& b, const cv::Mat& m)
{
    try {
        PatchMatch pm;
        pm.setup(a, b, m, 0);
    } catch (const char* e) {
        // setup reports bad input by throwing a string literal, hence the pointer catch. An empty
        // result means that nothing was thrown.
        return e;
    }
    return {};
}

} // namespace

TEST(PatchMatch, EveryMatchIsFarEnoughOnAKnownPatchWithItsTrueDistance)
{
    std::srand(17);
    cv::RNG rng(3);
    for (int run = 0; run < 40; ++run) {
        // The upper bound is excluded, so sides run from 9 to 39. Nine is the smallest side with
        // two patch positions.
        const int w = rng.uniform(9, 40), h = rng.uniform(9, 40);
        cv::Mat img(h, w, CV_8UC3);
        rng.fill(img, cv::RNG::UNIFORM, 0, 256);
        cv::Mat mask = cv::Mat::zeros(h, w, CV_8UC1);
        // Zero to two rectangles, cut to the image. Each starts inside it and is at least one
        // pixel large, so the cut never leaves an empty one.
        for (int k = rng.uniform(0, 3); k > 0; --k)
            mask(cv::Rect(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(1, 10), rng.uniform(1, 10))
                 & cv::Rect(0, 0, w, h))
                .setTo(255);
        // The offset must be strictly greater than this in city-block length. At 0 a patch may not
        // match itself; below 0 it may.
        const int minOffset = rng.uniform(-3, 25);
        SCOPED_TRACE(testing::Message() << "run " << run << " " << w << "x" << h << " tau " << minOffset);

        PatchMatch pm;
        pm.setup(img, cv::Mat(), mask, minOffset);
        const cv::Mat known = knownPositions(mask);
        int written = 0;
        for (int y = 0; y + 8 <= h; ++y)
            for (int x = 0; x + 8 <= w; ++x) {
                if (pm.patchMask().at<uchar>(y, x) != 0) {
                    // No match only where the patch touches the hole or nothing lies far enough.
                    if (known.at<uchar>(y, x)) {
                        // Tries every position as a partner, so a patch the search merely failed
                        // to match is caught too.
                        for (int v = 0; v + 8 <= h; ++v)
                            for (int u = 0; u + 8 <= w; ++u)
                                ASSERT_FALSE(known.at<uchar>(v, u) && std::abs(u - x) + std::abs(v - y) > std::max(minOffset, -1))
                                    << "unmatched " << x << "," << y << " could match " << u << "," << v;
                    }
                    continue;
                }
                ++written;
                ASSERT_TRUE(known.at<uchar>(y, x));
                const cv::Vec2s d = pm.result().at<cv::Vec2s>(y, x);
                // The result is relative to the patch: (3, -2) at x = 10, y = 5 means the patch at
                // 13, 3.
                const int u = x + d[0], v = y + d[1];
                ASSERT_GT(std::abs(d[0]) + std::abs(d[1]), minOffset);
                ASSERT_TRUE(u >= 0 && v >= 0 && u + 8 <= w && v + 8 <= h && known.at<uchar>(v, u)) << u << "," << v;
                ASSERT_EQ(pm.distances().at<int>(y, x), distance(img, x, y, u, v));
            }
        if (w >= 9 && h >= 9 && minOffset < 0 && cv::countNonZero(mask) == 0) {
            // With no hole and a negative minimum each patch can at least match itself, so every
            // position must be written. A 9 x 9 image has 2 x 2 = 4.
            EXPECT_EQ(written, (w - 7) * (h - 7));
        }
    }
}

TEST(PatchMatch, RepeatedTextureConvergesEverywhere)
{
    // A tile of 9 x 9 random pixels repeated: every patch has exact copies, and
    // propagation must carry them to every row, not just a band at the top.
    std::srand(5);
    cv::Mat tile(9, 9, CV_8UC3);
    cv::RNG(11).fill(tile, cv::RNG::UNIFORM, 0, 256);
    cv::Mat img;
    cv::repeat(tile, 10, 10, img);
    const cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    PatchMatch pm;
    // The minimum offset of 4 rules out a patch matching itself, while the nearest exact copy, 9
    // pixels away, stays allowed.
    pm.setup(img, img, mask, 4);
    const cv::Rect positions(0, 0, img.cols - 7, img.rows - 7);
    const cv::Mat exact = pm.distances()(positions) == 0;
    // The image is 90 x 90 with 83 x 83 = 6889 positions, so more than 6544 must have found an
    // exact copy.
    EXPECT_GT(cv::countNonZero(exact), positions.area() * 95 / 100);
    EXPECT_GT(cv::countNonZero(exact(cv::Rect(0, positions.height / 2, positions.width, positions.height / 2))),
              positions.area() / 2 * 95 / 100);
}

TEST(PatchMatch, TinyAndDegenerateInputsReturnWithoutMatches)
{
    std::srand(1);
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 9; ++h)
            for (int variant = 0; variant < 3; ++variant) {
                cv::Mat img(h, w, CV_8UC3, cv::Scalar(10, 20, 30));
                cv::Mat mask(h, w, CV_8UC1, cv::Scalar(variant == 1 ? 255 : 0));
                PatchMatch pm;
                pm.setup(img, cv::Mat(), mask, variant == 2 ? 100 : 0);
                const cv::Mat unmatched = pm.patchMask() != 0;
                // Two positions a side are needed to match at all (9 x 9); a hole
                // everywhere or a minimum offset beyond the image leaves none.
                if (w < 9 || h < 9 || variant != 0) {
                    EXPECT_EQ(cv::countNonZero(unmatched), w * h) << w << "x" << h << " variant " << variant;
                }
            }
    // A known area too small for the minimum offset on a larger image: its nine
    // positions lie at most 4 apart.
    cv::Mat img(30, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat mask(30, 30, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(0, 0, 10, 10)).setTo(0);
    PatchMatch pm;
    // From corner (0, 0) to (2, 2) the length is 2 + 2 = 4, which is not greater than 4, so even
    // the farthest pair is refused.
    pm.setup(img, cv::Mat(), mask, 4);
    EXPECT_EQ(cv::countNonZero(pm.patchMask() == 0), 0);
}

TEST(PatchMatch, RefusesEmptyOrMismatchedInput)
{
    const cv::Mat a(12, 12, CV_8UC3, cv::Scalar::all(0)), m(12, 12, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(thrownBy(cv::Mat(), cv::Mat(), m), "ERROR - PatchMatch::setup - input data 1 cannot be empty.");
    // An empty second image is accepted elsewhere in these tests; here it is present but two rows
    // short.
    EXPECT_EQ(thrownBy(a, cv::Mat(10, 12, CV_8UC3), m),
              "ERROR - PatchMatch::setup - input data 2 should be the same size as input data 1.");
}
