#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// Randomised nearest-neighbour field over 8x8 patches of an 8-bit colour image:
// for every patch wholly outside the hole, a similar known patch at least a
// minimum offset away (|dx| + |dy|). Random start, propagation of good matches
// in alternating scan order, random search at halving radii.
// Uses the C library's rand() for the start (seed it with srand() for a
// repeatable run); one object per setup() and per thread.
class CORVANE_EXPORT PatchMatch
{
public:
    static constexpr int kPatch = 8;

    PatchMatch();
    ~PatchMatch();

    // in1, in2: CV_8UC3 (in2 empty = in1 again); mask: CV_8UC1 of in1's size,
    // non-zero = hole. Throws C strings beginning "ERROR - PatchMatch::setup".
    void setup(const cv::Mat& in1, const cv::Mat& in2, const cv::Mat& mask, int minOffset);

    // (rows - 7) x (cols - 7) CV_16SC2 of (dx, dy), written only where
    // patchMask() is 0.
    const cv::Mat& result() const { return m_result; }
    // Input size, CV_8UC1: 255 where no match was written, because the 8x8
    // patch starting there touches the hole, is no whole patch, or no known
    // patch lies beyond the minimum offset; 0 at every matched position.
    const cv::Mat& patchMask() const { return m_patchMask; }
    // Input size, CV_32SC1: the patch distance of each written match.
    const cv::Mat& distances() const { return m_distance; }
    int minOffset() const { return m_minOffset; }

    // Sum over the 64 pixels and three channels of the squared differences;
    // stops once the running sum exceeds cutoff and returns the partial sum.
    static int patchDistance(const cv::Mat& packed1, int x, int y, const cv::Mat& packed2, int u, int v,
                             int cutoff = 2147483647);
    // One int per pixel: (b0 << 16) | (b1 << 8) | b2.
    static void packImage(const cv::Mat& in, cv::Mat& out);

private:
    void initRandom();
    void iterate(int passes);
    bool known(int x, int y) const { return m_known.at<uchar>(y, x) != 0; }
    bool matched(int x, int y) const { return m_distance.at<int>(y, x) != 2147483647; }

    int m_minOffset = -1;
    cv::Mat m_first;
    cv::Mat m_second;
    cv::Mat m_result;
    cv::Mat m_patchMask;
    cv::Mat m_known;     // 1 where the patch is a whole patch outside the hole
    cv::Mat m_match;     // packed (x << 16) | y
    cv::Mat m_distance;
    int m_rows = 0;      // position rows and columns
    int m_cols = 0;
};
