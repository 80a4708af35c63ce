/*
 * Fills a marked hole with colours copied from its surroundings. setup() cuts a window around the
 * hole box, shrinks it, collects the shifts at which the picture most often resembles itself and
 * lets OffsetLabeler pick one per hole pixel. The shifts are then scaled up, the colours copied at
 * full size, the edge refined and the result passed to ConvPyr::blend. setHoleBox() has to be
 * called before setup(), which computes the window from the box. The steps hand on m_search,
 * m_dilatedMask and m_offsets as members, so findOffsets() must run before synthesize().
 */
#include "healing/spotheal/spothealingbrush.h"
#include "healing/spotheal/convpyr.h"
#include "healing/spotheal/offsetlabeler.h"
#include "healing/spotheal/patchmatch.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <iostream>

SpotHealingBrush::SpotHealingBrush(TWorkerProgress* progress)
    : m_progress(progress)
{
}

SpotHealingBrush::~SpotHealingBrush()
{
    reset();
}

void SpotHealingBrush::reset()
{
    m_working.release();
    m_small.release();
    m_smallMask.release();
    m_search.release();
    m_dilatedMask.release();
    m_offsets.clear();
}

void SpotHealingBrush::setProgress(float p)
{
    if (m_progress)
        m_progress->set(p);
}

bool SpotHealingBrush::setInImage(const cv::Mat& in, bool, bool)
{
    qDebug() << "SpotHealingBrush::setInImage - " << in.empty();
    if (in.empty())
        return false;
    // Pairs of source and target channel: the first three keep their order and a fourth is
    // dropped.
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    switch (in.type()) {
    case CV_16UC4: {
        m_input = in;
        cv::Mat rgb(in.size(), CV_16UC3);
        cv::mixChannels(&in, 1, &rgb, 1, fromTo, 3);
        // 257 maps the full 16-bit range onto 8 bits: 65535 / 257 = 255.
        rgb.convertTo(m_colour, CV_8UC3, 1.0 / 257.0);
        break;
    }
    case CV_8UC4:
        qDebug() << "SpotHealingBrush::setInImage - in.type == CV_8UC4";
        m_input = in;
        m_colour.create(in.size(), CV_8UC3);
        cv::mixChannels(&in, 1, &m_colour, 1, fromTo, 3);
        break;
    case CV_8UC3:
        m_colour = in.clone();
        break;
    default:
        return false;
    }
    // A working image of the same size and type is kept with its contents, even if the new input
    // differs; after reset() it is taken from the input again.
    if (m_working.empty() || m_working.size() != m_colour.size() || m_working.type() != m_colour.type())
        m_working = m_colour.clone();
    m_holeMask = cv::Mat::zeros(in.size(), CV_8UC1);
    return true;
}

void SpotHealingBrush::setHoleBox(int left, int top, int right, int bottom)
{
    // All four edges are inclusive: setup() takes right - left + 1 as the width.
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
}

int SpotHealingBrush::reductionFactor(int w, int h)
{
    // The integer quotients make the factor at least 2: 300x200 gives 2, 500x200 gives 500 / 400 +
    // 1 = 2 and 1700x1300 gives 1700 / 800 + 1 = 3.
    const int M = std::max(w, h), n = std::min(w, h);
    if (M > 800 || n > 600)
        return std::max(M / 800, n / 600) + 1;
    if (M > 400 || n > 300)
        return std::max(M / 400, n / 300) + 1;
    return 2;
}

namespace {

// One side of the search window: the hole plus a margin, slid along the image
// edge (keeping its width) where it would leave the image.
void slideWindow(int lo, int hi, int m, int size, int& from, int& to)
{
    // hi is inclusive, to is exclusive. With lo 10, hi 19, m 20 and size 100 the window -10 to 40
    // becomes 0 to 50; each branch computes the far end before overwriting the near one.
    from = lo - m;
    to = hi + 1 + m;
    if (from < 0) {
        to = std::min(size, to - from);
        from = 0;
    } else if (to > size) {
        from = std::max(0, from + size - to);
        to = size;
    }
}

} // namespace

void SpotHealingBrush::setup(cv::Mat& image, const cv::Mat& mask)
{
    if (image.empty())
        throw "ERROR - SpotHealingBrush::setup - input data is empty.";
    if (mask.size() != image.size())
        throw "ERROR - SpotHealingBrush::setup - input size are not consistent.";
    if ((image.type() != CV_8UC3 && image.type() != CV_16UC3) || mask.type() != CV_8UC1)
        throw "ERROR - SpotHealingBrush::setup - input type is not supported.";

    // The margin is about 1.1 times the mean side of the box: 20x10 gives (22 + 11) / 2 = 16
    // pixels on each side.
    const int m = (int(1.1 * double(m_right - m_left + 1)) + int(1.1 * double(m_bottom - m_top + 1))) / 2;
    int left, right, top, bottom;
    slideWindow(m_left, m_right, m, image.cols, left, right);
    slideWindow(m_top, m_bottom, m, image.rows, top, bottom);
    m_region = cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, image.cols, image.rows);
    if (m_region.empty())
        throw "ERROR - SpotHealingBrush::setup - the hole box lies outside the image.";

    // A view, not a copy: writing to m_search writes to the caller's image. synthesize() therefore
    // works on a clone.
    m_search = image(m_region);
    // Cloned so that the caller's mask stays unchanged. This undilated mask goes to the blend,
    // while the copying uses the one grown by a pixel.
    cv::Mat regionMask = mask(m_region).clone();
    regionMask.setTo(255, regionMask != 0);
    cv::dilate(regionMask, m_dilatedMask, cv::Mat());

    const int w = m_region.width, h = m_region.height;
    const int k = reductionFactor(w, h);
    // Rounded up, so that a width of 101 with k = 2 gives 51.
    const cv::Size smallSize((w + k - 1) / k, (h + k - 1) / k);
    m_reduced = true;
    // Fewer than nine pixels a side leave fewer than two patch positions.
    if (smallSize.width < PatchMatch::kPatch + 1 || smallSize.height < PatchMatch::kPatch + 1)
        throw "ERROR - SpotHealingBrush::setup - search region is too small to match patches.";
    cv::resize(m_search, m_small, smallSize, 0, 0, cv::INTER_LINEAR);
    // PatchMatch::setup() throws on anything but 8-bit colour.
    if (m_small.depth() == CV_16U)
        m_small.convertTo(m_small, CV_8U, 1.0 / 257.0);
    // Interpolation leaves grey values along the hole's edge; every value above 0 counts as hole,
    // and one more pixel is added around it, to keep hole colours out of the matching.
    cv::resize(m_dilatedMask, m_smallMask, smallSize, 0, 0, cv::INTER_LINEAR);
    m_smallMask.setTo(255, m_smallMask > 0);
    cv::dilate(m_smallMask, m_smallMask, cv::Mat());
    // A hole over the whole region has nothing to copy from and would only be
    // filled with black.
    if (cv::countNonZero(m_smallMask) == m_smallMask.rows * m_smallMask.cols)
        throw "ERROR - SpotHealingBrush::setup - the hole leaves nothing to copy from.";

    setProgress(0.1f);
    // A small image of 200x150 gives 13. Below 15 pixels tau is 0, which still keeps a patch from
    // matching itself.
    const int tau = std::max(smallSize.width, smallSize.height) / 15;
    findOffsets(m_small, m_smallMask, tau);
    setProgress(0.3f);
    cv::Mat filled = synthesize(m_small, m_smallMask);
    setProgress(0.6f);
    expandImageData(filled, filled, m_dilatedMask);
    setProgress(0.9f);
    ConvPyr::blend(m_search, filled, regionMask);
}

void SpotHealingBrush::findOffsets(const cv::Mat& small, const cv::Mat& smallMask, int tau)
{
    PatchMatch pm;
    pm.setup(small, small, smallMask, tau);
    const cv::Mat& result = pm.result();
    // patchMask() has the input's size but result() is 7 smaller each way, so the mask is cropped
    // to fit.
    const cv::Rect positions(0, 0, result.cols, result.rows);
    cv::Mat known = pm.patchMask()(positions) == 0;
    cv::Mat field;
    result.convertTo(field, CV_32FC2);
    m_offsets = dominantOffsets(field, known);
}

std::vector<cv::Point> SpotHealingBrush::dominantOffsets(const cv::Mat& field, const cv::Mat& known)
{
    std::vector<cv::Point> offsets;
    if (field.type() != CV_32FC2) {
        std::cout << "ERROR - First argument type needs to be CV_32FC2" << std::endl;
        return offsets;
    }
    // The zero shift comes first and counts towards kMaxOffsets; the pixels of the outside ring
    // need it to keep themselves.
    offsets.emplace_back(0, 0);
    if (field.empty())
        return offsets;
    const int W = field.cols, H = field.rows;
    // One bin per integer displacement: dx over [1 - W, W), dy over [1 - H, H).
    const int histSize[] = {2 * W - 1, 2 * H - 1};
    const float dxRange[] = {float(1 - W), float(W)};
    const float dyRange[] = {float(1 - H), float(H)};
    const float* ranges[] = {dxRange, dyRange};
    const int channels[] = {0, 1};
    cv::Mat hist;
    cv::calcHist(&field, 1, channels, known, hist, 2, histSize, ranges, true, false);
    // Blurring lets nearly equal shifts support one another, so that a cluster yields one strong
    // peak.
    cv::GaussianBlur(hist, hist, cv::Size(0, 0), 1.41421356);
    cv::Mat dilated;
    // A bin equal to the maximum of its 9x9 surroundings is a peak. Flat areas pass too, even
    // empty ones, but with value 0 they sort behind the real peaks.
    cv::dilate(hist, dilated, cv::Mat::ones(9, 9, CV_8U));

    struct Peak
    {
        int dx, dy;
        float value;
    };
    std::vector<Peak> peaks;
    // Rows hold dx and columns dy, the order of the histogram's channels.
    for (int r = 0; r < hist.rows; ++r) {
        const float* hv = hist.ptr<float>(r);
        const float* dv = dilated.ptr<float>(r);
        for (int c = 0; c < hist.cols; ++c)
            if (hv[c] == dv[c])
                peaks.push_back({r, c, hv[c]});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.value > b.value; });
    for (const Peak& p : peaks) {
        if (int(offsets.size()) >= kMaxOffsets)
            break;
        // Turns a bin back into a shift: with W = 100, dx = -30 was counted in bin 69, and 69 + 1
        // - 100 = -30.
        offsets.emplace_back(p.dx + 1 - W, p.dy + 1 - H);
    }
    return offsets;
}

void SpotHealingBrush::fillFromOffsets(cv::Mat& img, const cv::Mat& mask, const cv::Mat& labels, int a)
{
    CV_Assert(img.type() == CV_8UC3 || img.type() == CV_16UC3);
    CV_Assert(mask.type() == CV_8UC1 && labels.type() == CV_16SC2);
    CV_Assert(mask.size() == img.size() && labels.size() == img.size());
    const int W = img.cols, H = img.rows;
    cv::Mat sums = cv::Mat::zeros(H, W, CV_64FC3);
    cv::Mat counts = cv::Mat::zeros(H, W, CV_32SC1);
    cv::Mat src;
    // Reading from a copy keeps the votes independent of the pixels written below.
    img.convertTo(src, CV_64F);
    for (int y = 0; y < H; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const cv::Vec2s* l = labels.ptr<cv::Vec2s>(y);
        for (int x = 0; x < W; ++x) {
            if (!m[x])
                continue;
            const int sx = std::clamp(x + int(l[x][0]), 0, W - 1);
            const int sy = std::clamp(y + int(l[x][1]), 0, H - 1);
            // The a x a patch reaches right and down and is cut where either target or source
            // would leave the image: H 100, y 98, sy 50 and a 4 leave 2 rows.
            const int ni = std::min({a, H - y, H - sy});
            const int nj = std::min({a, W - x, W - sx});
            for (int i = 0; i < ni; ++i)
                for (int j = 0; j < nj; ++j) {
                    // Votes go only to hole pixels and come only from outside the hole.
                    if (!mask.at<uchar>(y + i, x + j) || mask.at<uchar>(sy + i, sx + j))
                        continue;
                    sums.at<cv::Vec3d>(y + i, x + j) += src.at<cv::Vec3d>(sy + i, sx + j);
                    ++counts.at<int>(y + i, x + j);
                }
        }
    }
    // averageVotes: truncated means; a pixel without votes becomes 0.
    for (int y = 0; y < H; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < W; ++x) {
            if (!m[x])
                continue;
            const double n = double(std::max(1, counts.at<int>(y, x)));
            const cv::Vec3d& s = sums.at<cv::Vec3d>(y, x);
            if (img.depth() == CV_8U) {
                cv::Vec3b& p = img.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    p[c] = uchar(s[c] / n);
            } else {
                cv::Vec3w& p = img.at<cv::Vec3w>(y, x);
                for (int c = 0; c < 3; ++c)
                    p[c] = ushort(s[c] / n);
            }
        }
    }
}

cv::Mat SpotHealingBrush::synthesize(const cv::Mat& small, const cv::Mat& smallMask)
{
    cv::Mat smallLabels(small.size(), CV_16SC2, cv::Scalar(0, 0));
    OffsetLabeler labeler;
    labeler.run(smallLabels, small, smallMask, m_offsets);
    labeler.release();

    cv::Mat labels;
    // Nearest neighbour, because interpolating would mix two shifts into one that is not in the
    // list.
    cv::resize(smallLabels, labels, m_search.size(), 0, 0, cv::INTER_NEAREST);
    // Shifts grow with the image: 101 rows reduced to 51 give s = 1.98, and (10, -4) becomes (20,
    // -8).
    const float s = float(m_search.rows) / float(small.rows);
    labels.convertTo(labels, CV_16SC2, s);
    cv::Mat out = m_search.clone();
    fillFromOffsets(out, m_dilatedMask, labels, 1);

    // Refine the band along the hole's edge at full resolution with small shifts.
    const int l = std::max(1, int(s * 0.5f));
    cv::Mat eroded;
    cv::erode(m_dilatedMask, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * l + 1, 2 * l + 1)));
    // Hole pixels within l of a pixel outside the hole; the inner part keeps its first fill and
    // can serve as a source for the band.
    cv::Mat band = (m_dilatedMask != 0) & (eroded == 0);
    // Shares out's pixels when these are 8-bit; otherwise the conversion allocates a new image and
    // out keeps its depth.
    cv::Mat out8 = out;
    if (out.depth() == CV_16U)
        out.convertTo(out8, CV_8U, 1.0 / 257.0);
    cv::Mat bandLabels(out.size(), CV_16SC2, cv::Scalar(0, 0));
    labeler.run(bandLabels, out8, band, {{0, 0}, {l, 0}, {-l, 0}, {0, l}, {0, -l}});
    labeler.release();
    // Patches of 4x4 overlap, so a band pixel averages up to 16 votes, which softens seams.
    fillFromOffsets(out, band, bandLabels, 4);
    return out;
}

// dst and src may be the same image, as in setup(): only pixels inside the mask are read and only
// those outside are written, so the fill grows by exactly one pixel.
void SpotHealingBrush::expandImageData(cv::Mat& dst, const cv::Mat& src, const cv::Mat& mask)
{
    if (dst.size() != src.size() || dst.size() != mask.size())
        throw "ERROR - SpotHealingBrush::expandImageData - Incorrect input size";
    if ((dst.type() != CV_8UC3 && dst.type() != CV_16UC3) || src.type() != dst.type() || mask.type() != CV_8UC1)
        throw "ERROR - SpotHealingBrush::expandImageData - Incorrect input type";
    // Direct neighbours come before diagonal ones, and the first one inside the mask wins.
    static const int kDx[] = {-1, 1, 0, 0, -1, 1, -1, 1};
    static const int kDy[] = {0, 0, -1, 1, -1, -1, 1, 1};
    const int W = dst.cols, H = dst.rows;
    const bool wide = dst.depth() == CV_16U;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (mask.at<uchar>(y, x))
                continue;
            for (int k = 0; k < 8; ++k) {
                const int nx = x + kDx[k], ny = y + kDy[k];
                if (nx < 0 || ny < 0 || nx >= W || ny >= H || !mask.at<uchar>(ny, nx))
                    continue;
                if (wide)
                    dst.at<cv::Vec3w>(y, x) = src.at<cv::Vec3w>(ny, nx);
                else
                    dst.at<cv::Vec3b>(y, x) = src.at<cv::Vec3b>(ny, nx);
                break;
            }
        }
}
