#include "glimfilters/tresize.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>

namespace {

// Source position that output position j is centred on, computed exactly like
// the weights so taps and weights always agree. Double precision: in single
// precision the position drifts by up to 1/4000 pixel near column 6000, which
// shifts 16-bit results by several levels on sharp detail.
inline int centreOf(int j, double scale, int lineLength)
{
    const int c = int(double(j) / scale);
    return std::min(std::max(c, 0), lineLength - 1);
}

// What both passes hold, without owning any of it: the line source, the
// destination, the axis' scale factor, the filter radius and the weight table.
class InterpBodyBase : public cv::ParallelLoopBody
{
public:
    InterpBodyBase(const cv::Mat& src, cv::Mat& dst, double scale, int radius, const std::vector<double>& weights)
        : m_src(src), m_dst(dst), m_scale(scale), m_radius(radius), m_weights(weights)
    {
    }

protected:
    const cv::Mat& m_src;
    cv::Mat& m_dst;
    double m_scale;
    int m_radius;
    const std::vector<double>& m_weights;
};

// Horizontal pass: each source row is one line. The row is copied once into a
// float buffer (exact for 8- and 16-bit values) padded by r replicated edge
// values on both sides, so the inner loop needs no edge tests.
template <typename T, int CN>
class ParallelInterpRowT : public InterpBodyBase
{
public:
    using InterpBodyBase::InterpBodyBase;

    void operator()(const cv::Range& range) const override
    {
        const int len = m_src.cols;
        const int r = m_radius;
        const int taps = 2 * r + 1;
        const int outLen = m_dst.cols;
        if (len <= 0 || outLen <= 0)
            return;
        std::vector<float> buf(size_t(len + 2 * r) * CN);
        for (int y = range.start; y < range.end; ++y) {
            const T* in = m_src.ptr<T>(y);
            float* mid = buf.data() + size_t(r) * CN;
            for (int i = 0; i < len * CN; ++i)
                mid[i] = float(in[i]);
            for (int e = 0; e < r; ++e) {
                for (int ch = 0; ch < CN; ++ch) {
                    buf[size_t(e) * CN + ch] = mid[ch];
                    buf[size_t(r + len + e) * CN + ch] = mid[size_t(len - 1) * CN + ch];
                }
            }
            T* out = m_dst.ptr<T>(y);
            for (int j = 0; j < outLen; ++j) {
                // Buffer index of line position c + k is c + k + r, so tap -r starts at c.
                const float* b = buf.data() + size_t(centreOf(j, m_scale, len)) * CN;
                const double* w = m_weights.data() + size_t(j) * taps;
                double acc[CN] = {};
                for (int t = 0; t < taps; ++t) {
                    for (int ch = 0; ch < CN; ++ch)
                        acc[ch] += w[t] * double(b[t * CN + ch]);
                }
                for (int ch = 0; ch < CN; ++ch)
                    out[j * CN + ch] = cv::saturate_cast<T>(acc[ch]);
            }
        }
    }

};

// Vertical pass: each output column is one line. A stripe of columns is
// filtered row by row (taps at clamped rows reproduce edge replication) so the
// memory is walked along rows rather than down strided columns; per sample the
// taps are summed in the same order as a padded column buffer would give.
template <typename T, int CN>
class ParallelInterpColsT : public InterpBodyBase
{
public:
    using InterpBodyBase::InterpBodyBase;

    void operator()(const cv::Range& range) const override
    {
        const int len = m_src.rows;
        const int r = m_radius;
        const int taps = 2 * r + 1;
        const int outLen = m_dst.rows;
        const int n = (range.end - range.start) * CN;
        if (len <= 0 || n <= 0)
            return;
        const size_t first = size_t(range.start) * CN;
        std::vector<double> acc(static_cast<size_t>(n));
        std::vector<const T*> rows(static_cast<size_t>(taps));
        for (int i = 0; i < outLen; ++i) {
            const int c = centreOf(i, m_scale, len);
            for (int t = 0; t < taps; ++t)
                rows[size_t(t)] = m_src.ptr<T>(std::min(std::max(c + t - r, 0), len - 1)) + first;
            const double* w = m_weights.data() + size_t(i) * taps;
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int t = 0; t < taps; ++t) {
                const double wt = w[t];
                const T* in = rows[size_t(t)];
                double* a = acc.data();
                for (int x = 0; x < n; ++x)
                    a[x] += wt * double(in[x]);
            }
            T* out = m_dst.ptr<T>(i) + first;
            for (int x = 0; x < n; ++x)
                out[x] = cv::saturate_cast<T>(acc[size_t(x)]);
        }
    }

};

#define VL_INTERP_BODY(Name, Base, T, CN)                                                          \
    class Name : public Base<T, CN>                                                                \
    {                                                                                              \
    public:                                                                                        \
        using Base<T, CN>::Base;                                                                   \
    };

VL_INTERP_BODY(ParallelInterpRow8UC1, ParallelInterpRowT, uchar, 1)
VL_INTERP_BODY(ParallelInterpRow8UC3, ParallelInterpRowT, uchar, 3)
VL_INTERP_BODY(ParallelInterpRow8UC4, ParallelInterpRowT, uchar, 4)
VL_INTERP_BODY(ParallelInterpRow16UC1, ParallelInterpRowT, ushort, 1)
VL_INTERP_BODY(ParallelInterpRow16UC3, ParallelInterpRowT, ushort, 3)
VL_INTERP_BODY(ParallelInterpRow16UC4, ParallelInterpRowT, ushort, 4)
VL_INTERP_BODY(ParallelInterpCols8UC1, ParallelInterpColsT, uchar, 1)
VL_INTERP_BODY(ParallelInterpCols8UC3, ParallelInterpColsT, uchar, 3)
VL_INTERP_BODY(ParallelInterpCols8UC4, ParallelInterpColsT, uchar, 4)
VL_INTERP_BODY(ParallelInterpCols16UC1, ParallelInterpColsT, ushort, 1)
VL_INTERP_BODY(ParallelInterpCols16UC3, ParallelInterpColsT, ushort, 3)
VL_INTERP_BODY(ParallelInterpCols16UC4, ParallelInterpColsT, ushort, 4)
#undef VL_INTERP_BODY

template <class RowBody, class ColBody>
void runPasses(const cv::Mat& src, cv::Mat& tmp, cv::Mat& dst, double fx, int rx, const std::vector<double>& wx,
               double fy, int ry, const std::vector<double>& wy)
{
    cv::parallel_for_(cv::Range(0, src.rows), RowBody(src, tmp, fx, rx, wx));
    cv::parallel_for_(cv::Range(0, dst.cols), ColBody(tmp, dst, fy, ry, wy));
}

} // namespace

double TResize::MitchellNetravali(double x, double B, double C)
{
    const double a = std::fabs(x);
    if (a < 1.0)
        return ((12.0 - 9.0 * B - 6.0 * C) * a * a * a + (-18.0 + 12.0 * B + 6.0 * C) * a * a + (6.0 - 2.0 * B)) / 6.0;
    if (a < 2.0)
        return ((-B - 6.0 * C) * a * a * a + (6.0 * B + 30.0 * C) * a * a + (-12.0 * B - 48.0 * C) * a + (8.0 * B + 24.0 * C)) /
               6.0;
    return 0.0;
}

std::vector<double> TResize::createWeights(int count, float B, float C, double scale, int& radius)
{
    const double s = std::min(scale, 1.0);
    radius = int(std::ceil(2.0f / float(s)));
    const int taps = 2 * radius + 1;
    std::vector<double> weights(size_t(std::max(count, 0)) * size_t(taps));
    for (int i = 0; i < count; ++i) {
        const double p = double(i) / scale;
        const double f = p - double(int(p));
        double* w = weights.data() + size_t(i) * taps;
        double sum = 0.0;
        for (int k = -radius; k <= radius; ++k) {
            w[k + radius] = MitchellNetravali((double(k) - f) * s, B, C);
            sum += w[k + radius];
        }
        for (int t = 0; t < taps; ++t)
            w[t] /= sum;
    }
    return weights;
}

cv::Mat TResize::resize(const cv::Mat& src, double fx, double fy, int height, int width, float B, float C)
{
    switch (src.type()) {
    case CV_8UC1: case CV_8UC3: case CV_8UC4: case CV_16UC1: case CV_16UC3: case CV_16UC4:
        break;
    default:
        return src;
    }
    if (fy < 1e-6)
        fy = fx;
    int W = int(std::ceil(double(src.cols) * fx));
    int H = int(std::ceil(double(src.rows) * fy));
    if (width > 0)
        W = std::min(W, width);
    if (height > 0)
        H = std::min(H, height);

    int rx = 0, ry = 0;
    const std::vector<double> wx = createWeights(W, B, C, fx, rx);
    const std::vector<double> wy = createWeights(H, B, C, fy, ry);
    cv::Mat tmp(src.rows, W, src.type());
    cv::Mat dst(H, W, src.type());
    const double sx = fx, sy = fy;
    switch (src.type()) {
    case CV_8UC1: runPasses<ParallelInterpRow8UC1, ParallelInterpCols8UC1>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    case CV_8UC3: runPasses<ParallelInterpRow8UC3, ParallelInterpCols8UC3>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    case CV_8UC4: runPasses<ParallelInterpRow8UC4, ParallelInterpCols8UC4>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    case CV_16UC1: runPasses<ParallelInterpRow16UC1, ParallelInterpCols16UC1>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    case CV_16UC3: runPasses<ParallelInterpRow16UC3, ParallelInterpCols16UC3>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    case CV_16UC4: runPasses<ParallelInterpRow16UC4, ParallelInterpCols16UC4>(src, tmp, dst, sx, rx, wx, sy, ry, wy); break;
    }
    return dst;
}

cv::Mat TResize::upsample(const cv::Mat& src, float factor, int height, int width, float maxStep)
{
    int count = 1;
    double b = factor;
    // maxStep must exceed 1; anything else would give no step count (or an
    // undefined one), so it falls back to a single step.
    if (factor > maxStep && maxStep > 1.0f) {
        const float d = std::log(factor) / std::log(maxStep);
        count = std::max(1, int(d + 0.5f));
        b = std::pow(double(factor), 1.0 / double(count));
    }
    cv::Mat out = src;
    double product = 1.0;
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        out = resize(out, b, b, last ? height : 0, last ? width : 0, 0.33333f, 0.33333f);
        product *= b;
    }
    qDebug() << "----------------- TResize::upsample: " << src.cols << src.rows << factor << product << height << width
             << count << b;
    return out;
}

cv::Mat TResize::cropSize(const cv::Mat& src, int height, int width)
{
    if (height >= src.rows && width >= src.cols)
        return src;
    return src(cv::Rect(0, 0, width, height)).clone();
}
