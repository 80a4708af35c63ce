/*
 * Finds, for patches lying wholly outside a hole, a similar patch elsewhere in the image. setup()
 * packs the pixels into ints, marks the usable positions, lets initRandom() give them a random
 * match, has iterate() improve it and finally turns the matches into offsets. The steps share two
 * maps of input size: m_match holds the packed partner and m_distance its exact patch distance,
 * with kNoDistance meaning no match. initRandom() has to come before iterate(), which skips
 * positions without a match. A position is the top-left pixel of its patch.
 */
#include "healing/spotheal/patchmatch.h"
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Larger than any real distance, which is at most 64 * 3 * 255 * 255 = 12484800, so patch sums fit
// an int and matched() can test for this same number.
constexpr int kNoDistance = 2147483647;
// Random draws per position before falling back to a scan of all candidates.
constexpr int kMaxDraws = 64;

inline int pixelDistance(int a, int b)
{
    const int d0 = ((a >> 16) & 255) - ((b >> 16) & 255);
    const int d1 = ((a >> 8) & 255) - ((b >> 8) & 255);
    const int d2 = (a & 255) - (b & 255);
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Squared differences of one 8-pixel column (vertical) or row (horizontal).
inline int columnDistance(const cv::Mat& p1, int x, int y, const cv::Mat& p2, int u, int v)
{
    int s = 0;
    for (int k = 0; k < PatchMatch::kPatch; ++k)
        s += pixelDistance(p1.at<int>(y + k, x), p2.at<int>(v + k, u));
    return s;
}

inline int rowDistance(const cv::Mat& p1, int x, int y, const cv::Mat& p2, int u, int v)
{
    const int* a = p1.ptr<int>(y) + x;
    const int* b = p2.ptr<int>(v) + u;
    int s = 0;
    for (int k = 0; k < PatchMatch::kPatch; ++k)
        s += pixelDistance(a[k], b[k]);
    return s;
}

inline unsigned mwcStep(unsigned s)
{
    return (s & 0xFFFFu) * 18000u + (s >> 16);
}

inline bool farEnough(int cx, int cy, int x, int y, int minOffset)
{
    // Strictly greater: with minOffset 5 a shift of (3, 2) is refused and (4, 2) accepted; 0
    // refuses only the patch itself and -1 refuses nothing.
    return std::abs(cx - x) + std::abs(cy - y) > minOffset;
}

} // namespace

PatchMatch::PatchMatch() = default;

PatchMatch::~PatchMatch()
{
    m_first.release();
    m_second.release();
    m_result.release();
    m_patchMask.release();
}

void PatchMatch::packImage(const cv::Mat& in, cv::Mat& out)
{
    CV_Assert(in.type() == CV_8UC3);
    out.create(in.size(), CV_32SC1);
    for (int y = 0; y < in.rows; ++y) {
        const uchar* s = in.ptr<uchar>(y);
        int* d = out.ptr<int>(y);
        for (int x = 0; x < in.cols; ++x, s += 3)
            d[x] = (int(s[0]) << 16) | (int(s[1]) << 8) | int(s[2]);
    }
}

// Nothing is bounds-checked here, so both positions must have a whole 8x8 patch inside their
// image.
int PatchMatch::patchDistance(const cv::Mat& packed1, int x, int y, const cv::Mat& packed2, int u, int v, int cutoff)
{
    int s = 0;
    for (int k = 0; k < kPatch; ++k) {
        const int* a = packed1.ptr<int>(y + k) + x;
        const int* b = packed2.ptr<int>(v + k) + u;
        for (int j = 0; j < kPatch; ++j) {
            s += pixelDistance(a[j], b[j]);
            // The partial sum is already above cutoff, so a caller that passes its best distance
            // and tests for less rejects the candidate all the same. A result not above cutoff is
            // the full sum.
            if (s > cutoff)
                return s;
        }
    }
    return s;
}

void PatchMatch::setup(const cv::Mat& in1, const cv::Mat& in2, const cv::Mat& mask, int minOffset)
{
    if (in1.empty())
        throw "ERROR - PatchMatch::setup - input data 1 cannot be empty.";
    if (!in2.empty() && in2.size() != in1.size())
        throw "ERROR - PatchMatch::setup - input data 2 should be the same size as input data 1.";
    if (in1.type() != CV_8UC3 || (!in2.empty() && in2.type() != CV_8UC3))
        throw "ERROR - PatchMatch::setup - input data must be 8-bit three-channel.";
    if (mask.size() != in1.size() || mask.type() != CV_8UC1)
        throw "ERROR - PatchMatch::setup - mask should be 8-bit one-channel of the input's size.";

    packImage(in1, m_first);
    if (in2.empty())
        m_second = m_first;
    else
        packImage(in2, m_second);
    m_minOffset = std::max(minOffset, -1);

    const int W = in1.cols, H = in1.rows;
    m_cols = std::max(0, W - (kPatch - 1));
    m_rows = std::max(0, H - (kPatch - 1));
    m_result = cv::Mat(m_rows, m_cols, CV_16SC2, cv::Scalar(0, 0));
    m_match = cv::Mat(H, W, CV_32SC1, cv::Scalar(0));
    m_distance = cv::Mat(H, W, CV_32SC1, cv::Scalar(kNoDistance));

    // A position is known when its 8x8 patch (the position as top-left corner)
    // holds no hole pixel; pixels beyond the edge count as outside the hole.
    cv::Mat hole = mask != 0;
    cv::Mat touched;
    // With the anchor in the kernel's top-left corner, each output pixel takes the maximum over
    // itself and the 7 pixels to the right and below, which is exactly the patch starting there.
    cv::dilate(hole, touched, cv::Mat::ones(kPatch, kPatch, CV_8U), cv::Point(0, 0));
    m_known = cv::Mat(H, W, CV_8UC1, cv::Scalar(0));
    // Matching needs at least two positions each way (the random search ranges
    // exclude the last position); smaller inputs get no matches.
    if (m_cols >= 2 && m_rows >= 2)
        m_known(cv::Rect(0, 0, m_cols, m_rows)).setTo(1, touched(cv::Rect(0, 0, m_cols, m_rows)) == 0);

    initRandom();
    iterate(5);

    m_patchMask = cv::Mat(H, W, CV_8UC1, cv::Scalar(255));
    for (int y = 0; y < m_rows; ++y)
        for (int x = 0; x < m_cols; ++x) {
            if (!known(x, y) || !matched(x, y))
                continue;
            const int p = m_match.at<int>(y, x);
            // The offset is partner minus position: a match at (12, 5) for position (10, 9) is
            // stored as (2, -4).
            m_result.at<cv::Vec2s>(y, x) = cv::Vec2s(short((p >> 16) - x), short((p & 0xFFFF) - y));
            m_patchMask.at<uchar>(y, x) = 0;
        }
    m_known.release();
    m_match.release();
}

void PatchMatch::initRandom()
{
    // Packed like m_match, x in the upper and y in the lower 16 bits; x must stay below 32768 so
    // that shifting back gives no negative number.
    std::vector<int> candidates;
    for (int y = 0; y < m_rows; ++y)
        for (int x = 0; x < m_cols; ++x)
            if (known(x, y))
                candidates.push_back(y | (x << 16));
    if (candidates.empty())
        return;
    const int count = int(candidates.size());
    for (int y = 0; y < m_rows; ++y)
        for (int x = 0; x < m_cols; ++x) {
            if (!known(x, y))
                continue;
            int found = -1;
            for (int t = 0; t < kMaxDraws && found < 0; ++t) {
                const int c = candidates[size_t(std::rand() % count)];
                if (farEnough(c >> 16, c & 0xFFFF, x, y, m_minOffset))
                    found = c;
            }
            if (found < 0) {
                // Few candidates lie far enough: look through all of them once,
                // from a random start, rather than drawing forever.
                const int start = std::rand() % count;
                for (int k = 0; k < count && found < 0; ++k) {
                    const int c = candidates[size_t((start + k) % count)];
                    if (farEnough(c >> 16, c & 0xFFFF, x, y, m_minOffset))
                        found = c;
                }
            }
            if (found < 0)
                continue; // no known patch beyond the minimum offset: no match
            const int u = found >> 16, v = found & 0xFFFF;
            m_match.at<int>(y, x) = (u << 16) | v;
            // No cutoff here: iterate() derives a neighbour's distance from this one by adding and
            // subtracting columns or rows, so it must be the full sum.
            m_distance.at<int>(y, x) = patchDistance(m_first, x, y, m_second, u, v);
        }
}

void PatchMatch::iterate(int passes)
{
    const int largest = std::max(m_rows, m_cols);
    // The search radius halves while it is above this: with largest 100 and m_minOffset 6 it takes
    // 100, 50, 25, 12 and 6, and ends at 3.
    const int smallest = std::max(1, m_minOffset / 2);
    for (int pass = 0; pass < passes; ++pass) {
        const unsigned R = unsigned(std::rand());
        // Forward passes take over matches from the left and above, backward passes from the right
        // and below. Those neighbours come earlier in the scan, so a good match can travel many
        // positions in one pass.
        const int dir = (pass % 2 == 0) ? 1 : -1;
        const int total = m_rows * m_cols;
        for (int step = 0; step < total; ++step) {
            const int idx = dir > 0 ? step : total - 1 - step;
            const int y = idx / m_cols, x = idx % m_cols;
            if (!known(x, y) || !matched(x, y))
                continue;
            int d = m_distance.at<int>(y, x);
            if (d == 0)
                continue;
            const int packed = m_match.at<int>(y, x);
            int bx = packed >> 16, by = packed & 0xFFFF;

            // Horizontal propagation: the neighbour's match, shifted one step,
            // with its distance updated by one column out and one in.
            const int nx = x - dir;
            if (nx >= 0 && nx < m_cols - 1 && known(nx, y) && matched(nx, y)) {
                const int m = m_match.at<int>(y, nx);
                const int mx = m >> 16, my = m & 0xFFFF;
                const int cx = mx + dir, cy = my;
                if (cx >= 0 && cx < m_cols && farEnough(cx, cy, x, y, m_minOffset) && (cx != bx || cy != by)
                    && known(cx, cy)) {
                    // Both patches move by the same step, so 7 of the 8 columns are shared. Going
                    // from nx = 4 to x = 5, columns 4 to 11 become 5 to 12: column 12 is added and
                    // column 4 taken off. That compares 16 pixels instead of 64 and stays exact.
                    int nd = m_distance.at<int>(y, nx);
                    if (dir > 0)
                        nd += columnDistance(m_first, x + kPatch - 1, y, m_second, cx + kPatch - 1, cy)
                            - columnDistance(m_first, nx, y, m_second, mx, my);
                    else
                        nd += columnDistance(m_first, x, y, m_second, cx, cy)
                            - columnDistance(m_first, nx + kPatch - 1, y, m_second, mx + kPatch - 1, my);
                    if (nd < d) {
                        d = nd;
                        bx = cx;
                        by = cy;
                    }
                }
            }
            // Vertical propagation, the same with rows.
            const int ny = y - dir;
            if (ny >= 0 && ny < m_rows - 1 && known(x, ny) && matched(x, ny)) {
                const int m = m_match.at<int>(ny, x);
                const int mx = m >> 16, my = m & 0xFFFF;
                const int cx = mx, cy = my + dir;
                if (cy >= 0 && cy < m_rows && farEnough(cx, cy, x, y, m_minOffset) && (cx != bx || cy != by)
                    && known(cx, cy)) {
                    int nd = m_distance.at<int>(ny, x);
                    if (dir > 0)
                        nd += rowDistance(m_first, x, y + kPatch - 1, m_second, cx, cy + kPatch - 1)
                            - rowDistance(m_first, x, ny, m_second, mx, my);
                    else
                        nd += rowDistance(m_first, x, y, m_second, cx, cy)
                            - rowDistance(m_first, x, ny + kPatch - 1, m_second, mx, my + kPatch - 1);
                    if (nd < d) {
                        d = nd;
                        bx = cx;
                        by = cy;
                    }
                }
            }
            // Random search around the best match at halving radii.
            unsigned s = mwcStep(((unsigned(y) << 11) | unsigned(x)) ^ R);
            for (int r = largest; r > smallest; r /= 2) {
                // The upper bounds are exclusive: with m_cols 50, bx 10 and r 25 the range is 0 to
                // 36 and cx falls in 0 to 35. bx and by move with each improvement, so smaller
                // radii search around the new best.
                const int xmin = std::max(bx - r, 0), xmax = std::min(bx + r + 1, m_cols - 1);
                const int ymin = std::max(by - r, 0), ymax = std::min(by + r + 1, m_rows - 1);
                // An empty range would mean a remainder by zero below.
                if (xmax <= xmin || ymax <= ymin)
                    continue;
                s = mwcStep(s);
                const int cx = xmin + int(s % unsigned(xmax - xmin));
                s = mwcStep(s);
                const int cy = ymin + int(s % unsigned(ymax - ymin));
                if (!farEnough(cx, cy, x, y, m_minOffset) || (cx == bx && cy == by) || !known(cx, cy))
                    continue;
                // The cutoff d ends hopeless comparisons early; an accepted nd is below d and
                // therefore a full sum, as propagation needs.
                const int nd = patchDistance(m_first, x, y, m_second, cx, cy, d);
                if (nd < d) {
                    d = nd;
                    bx = cx;
                    by = cy;
                }
            }
            // Match and distance must change together, and at once, because the next positions of
            // this pass build on both.
            m_match.at<int>(y, x) = (bx << 16) | by;
            m_distance.at<int>(y, x) = d;
        }
    }
}
