/*
 * Hides the seam of a filled hole by spreading the colour error at its rim inwards. blend crops to
 * the hole, runs filter once on the rim's indicator and once per channel on the rim's colour
 * difference, and adds the quotient to the fill. filter shrinks its input with down, then returns
 * through up, which needs the stored finer levels. The kernels have to be set before filter runs.
 */
#include "healing/spotheal/convpyr.h"
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <vector>

namespace {

void smooth(const cv::Mat& in, cv::Mat& out, const cv::Mat& k)
{
    // Pixels beyond the edge count as zero. This weakens p and w in blend alike, so their quotient
    // remains a weighted mean.
    cv::sepFilter2D(in, out, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

} // namespace

ConvPyr::ConvPyr() = default;
ConvPyr::~ConvPyr() = default;

void ConvPyr::down(const cv::Mat& in, cv::Mat& out)
{
    cv::Mat f;
    smooth(in, f, h1);
    // Rounding up keeps the last even column: a width of 5 gives 3, read from columns 0, 2 and 4.
    out.create((in.rows + 1) / 2, (in.cols + 1) / 2, CV_32F);
    for (int i = 0; i < out.rows; ++i) {
        const float* s = f.ptr<float>(2 * i);
        float* d = out.ptr<float>(i);
        for (int j = 0; j < out.cols; ++j)
            d[j] = s[2 * j];
    }
    ++depth;
}

void ConvPyr::up(const cv::Mat& coarse, const cv::Mat& fine, cv::Mat& out)
{
    cv::Mat spread = cv::Mat::zeros(fine.size(), CV_32F);
    for (int i = 0; i < coarse.rows; ++i) {
        const float* s = coarse.ptr<float>(i);
        float* d = spread.ptr<float>(2 * i);
        for (int j = 0; j < coarse.cols; ++j)
            d[2 * j] = s[j];
    }
    cv::Mat a, b;
    smooth(spread, a, h2);
    smooth(fine, b, g);
    out = a + b;
    --depth;
}

bool ConvPyr::filter(const cv::Mat& in, cv::Mat& out)
{
    CV_Assert(in.type() == CV_32FC1);
    if (in.empty()) {
        out.release();
        return true;
    }
    // A longer side of 100 gives 6 levels (50, 25, 13, 7, 4, 2); a single pixel gives none and is
    // only smoothed with g.
    const int n = int(std::floor(std::log2(double(std::max(in.rows, in.cols)))));
    std::vector<cv::Mat> a(size_t(n) + 1);
    a[0] = in;
    for (int k = 1; k <= n; ++k)
        down(a[size_t(k) - 1], a[size_t(k)]);
    cv::Mat b;
    smooth(a[size_t(n)], b, g);
    for (int k = n; k >= 1; --k) {
        cv::Mat finer;
        up(b, a[size_t(k) - 1], finer);
        b = finer;
    }
    out = b;
    return true;
}

cv::Rect ConvPyr::maskBounds(const cv::Mat& mask)
{
    const cv::Rect whole(0, 0, mask.cols, mask.rows);
    cv::Mat set;
    if (mask.type() == CV_8UC1)
        set = mask != 0;
    else if (mask.type() == CV_32FC1)
        set = mask > 0;
    else
        return whole;
    std::vector<cv::Point> pts;
    cv::findNonZero(set, pts);
    if (pts.empty())
        return whole;
    cv::Rect r = cv::boundingRect(pts);
    // The ring that blend reads lies one pixel outside the hole and must fall within the box. A
    // hole over columns 2 to 4 becomes -3 to 9, clipped to 0 to 9.
    r.x -= 5;
    r.y -= 5;
    r.width += 10;
    r.height += 10;
    return r & whole;
}

void ConvPyr::blend(cv::Mat& image, const cv::Mat& fill, const cv::Mat& mask)
{
    CV_Assert(image.size() == fill.size() && image.type() == fill.type() && mask.size() == image.size());
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_16UC3);
    CV_Assert(mask.type() == CV_8UC1 || mask.type() == CV_32FC1);
    if (image.empty())
        return;
    const double H = fill.depth() == CV_16U ? 65535.0 : 255.0;
    const cv::Rect rect = maskBounds(mask);

    ConvPyr pyr;
    pyr.h1 = (cv::Mat_<float>(1, 5) << 0.1507f, 0.6836f, 1.0334f, 0.6836f, 0.1507f);
    pyr.h2 = (cv::Mat_<float>(1, 5) << 0.0248f, 0.1123f, 0.1698f, 0.1123f, 0.0248f);
    pyr.g = (cv::Mat_<float>(1, 3) << 0.0312f, 0.7753f, 0.0312f);

    cv::Mat m;
    if (mask.type() == CV_8UC1) {
        cv::Mat m8 = mask(rect).clone();
        // Any non-zero byte has to become a full 1 after scaling; a mask value of 1 would
        // otherwise end as 0.004.
        m8.setTo(255, m8 != 0);
        m8.convertTo(m, CV_32F, 1.0 / 255.0);
    } else {
        m = mask(rect).clone();
    }
    // The ring just outside the hole: positive Laplacian of the hole indicator.
    cv::Mat boundary;
    cv::Laplacian(m, boundary, CV_32F, 1, 1, 0);
    // An outside pixel with two hole neighbours has 2 here and becomes 1; a hole pixel with one
    // outside neighbour has 3 - 4 = -1 and becomes 0.
    cv::threshold(boundary, boundary, 0, 1, cv::THRESH_BINARY);
    cv::Mat w;
    pyr.filter(boundary, w);

    std::vector<cv::Mat> imgCh, fillCh;
    cv::split(image(rect), imgCh);
    cv::split(fill(rect), fillCh);
    std::vector<cv::Mat> outCh(3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat f, o, diff, p, ratio;
        fillCh[size_t(c)].convertTo(f, CV_32F, 1.0 / H);
        imgCh[size_t(c)].convertTo(o, CV_32F, 1.0 / H);
        cv::multiply(o - f, boundary, diff);
        pyr.filter(diff, p);
        // A pixel no boundary value reaches keeps the plain fill.
        cv::divide(p, w, ratio);
        ratio.setTo(0, w == 0);
        cv::Mat sum = ratio + f;
        sum.convertTo(outCh[size_t(c)], image.depth(), H);
    }
    cv::Mat merged;
    cv::merge(outCh, merged);
    cv::Mat holeMask = mask.type() == CV_8UC1 ? cv::Mat(mask(rect) != 0) : cv::Mat(mask(rect) > 0);
    // A view on image's own pixels; its size and type match merged, so copyTo writes through it.
    cv::Mat target = image(rect);
    merged.copyTo(target, holeMask);
}
