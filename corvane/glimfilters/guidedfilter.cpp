#include "glimfilters/guidedfilter.h"
#include "glimfilters/cpukernels_p.h"
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstring>


namespace {

// Float and double guides keep their precision; everything else works in float.
// Either way the filter keeps its own copy: the caller may change the guide later.
cv::Mat convertGuide(const cv::Mat& guide)
{
    if (guide.depth() == CV_32F || guide.depth() == CV_64F)
        return guide.clone();
    cv::Mat out;
    guide.convertTo(out, CV_32F);
    return out;
}

int depthOf(const cv::Mat& guide)
{
    return (guide.depth() == CV_64F) ? CV_64F : CV_32F;
}

typedef double v4d __attribute__((vector_size(32)));

// a[i] += b[i] (sign > 0) or a[i] -= b[i], four at a time.
template <bool Add>
inline __attribute__((always_inline)) void accumulate(double* a, const double* b, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d x, y;
        std::memcpy(&x, a + i, sizeof(x));
        std::memcpy(&y, b + i, sizeof(y));
        x = Add ? x + y : x - y;
        std::memcpy(a + i, &x, sizeof(x));
    }
    for (; i < n; ++i)
        a[i] = Add ? a[i] + b[i] : a[i] - b[i];
}

// Window means of NQ per-pixel quantities over a (2r+1) x (2r+1) window with
// reflect-101 borders (cv::blur's default), moving down one row at a time.
// fill(y, q) writes the quantities of source row y interleaved (q[x * NQ + k]);
// means() gives those of the current row in the same layout. Column sums and the
// row sum run in double precision, so a row costs the same for any radius.
template <int NQ, class Fill>
class BoxWindow
{
public:
    BoxWindow(int rows, int cols, int r, const Fill& fill)
        : m_rows(rows), m_cols(cols), m_r(r), m_fill(fill), m_n(size_t(cols) * NQ), m_q(m_n), m_sums(m_n),
          m_padded(size_t(cols + 2 * r) * NQ), m_means(m_n), m_norm(1.0 / (double(2 * r + 1) * double(2 * r + 1)))
    {
    }

    void start(int y)
    {
        m_y = y;
        std::fill(m_sums.begin(), m_sums.end(), 0.0);
        for (int k = -m_r; k <= m_r; ++k)
            add<true>(y + k);
    }

    void advance()
    {
        add<true>(m_y + m_r + 1);
        add<false>(m_y - m_r);
        ++m_y;
    }

    int row() const { return m_y; }

    const double* means()
    {
        const int r = m_r, cols = m_cols;
        // Column sums padded by r reflected columns on both sides.
        double* pad = m_padded.data();
        std::copy(m_sums.begin(), m_sums.end(), pad + size_t(r) * NQ);
        for (int i = 0; i < r; ++i) {
            const int left = cv::borderInterpolate(i - r, cols, cv::BORDER_REFLECT_101);
            const int right = cv::borderInterpolate(cols + i, cols, cv::BORDER_REFLECT_101);
            for (int k = 0; k < NQ; ++k) {
                pad[size_t(i) * NQ + k] = m_sums[size_t(left) * NQ + k];
                pad[size_t(cols + r + i) * NQ + k] = m_sums[size_t(right) * NQ + k];
            }
        }
        double acc[NQ] = {};
        for (int i = 0; i <= 2 * r; ++i)
            for (int k = 0; k < NQ; ++k)
                acc[k] += pad[size_t(i) * NQ + k];
        double* m = m_means.data();
        for (int k = 0; k < NQ; ++k)
            m[k] = acc[k] * m_norm;
        for (int x = 1; x < cols; ++x) {
            const double* in = pad + size_t(x + 2 * r) * NQ;
            const double* out = pad + size_t(x - 1) * NQ;
            for (int k = 0; k < NQ; ++k) {
                acc[k] += in[k] - out[k];
                m[size_t(x) * NQ + k] = acc[k] * m_norm;
            }
        }
        return m;
    }

private:
    template <bool Add>
    void add(int y)
    {
        m_fill(cv::borderInterpolate(y, m_rows, cv::BORDER_REFLECT_101), m_q.data());
        accumulate<Add>(m_sums.data(), m_q.data(), m_n);
    }

    int m_rows, m_cols, m_r;
    const Fill& m_fill;
    size_t m_n;
    std::vector<double> m_q, m_sums, m_padded, m_means;
    double m_norm;
    int m_y = 0;
};

// The guided filter as two chained windows over one strip of output rows
// [y0, y1): the first gathers the statistics of guide and input and turns each
// row into NC coefficients, kept in a ring of the 2r + 2 rows the second window
// spans; the second averages the coefficients and writes the output row. Nothing
// full-size is written but the result.
template <int NA, int NC, class FillA, class Coefficients, class Output>
inline __attribute__((always_inline)) void guidedStrip(int rows, int cols, int r, int y0, int y1,
                                                      const FillA& fillA, const Coefficients& coefficients,
                                                      const Output& output)
{
    const int ringRows = 2 * r + 2;
    const size_t rowSize = size_t(cols) * NC;
    std::vector<double> ring(size_t(ringRows) * rowSize);
    BoxWindow<NA, FillA> a(rows, cols, r, fillA);
    int next = std::max(0, y0 - r); // first coefficient row not made yet
    bool started = false;
    auto makeUpTo = [&](int last) {
        for (; next <= last; ++next) {
            if (!started) {
                a.start(next);
                started = true;
            } else {
                a.advance();
            }
            coefficients(next, a.means(), ring.data() + size_t(next % ringRows) * rowSize);
        }
    };
    auto fillB = [&](int y, double* q) {
        const double* c = ring.data() + size_t(y % ringRows) * rowSize;
        std::copy(c, c + rowSize, q);
    };
    BoxWindow<NC, decltype(fillB)> b(rows, cols, r, fillB);
    for (int y = y0; y < y1; ++y) {
        makeUpTo(std::min(rows - 1, y + r));
        if (y == y0)
            b.start(y);
        else
            b.advance();
        output(y, static_cast<const double*>(b.means()));
    }
}

// Strips a few per thread, each tall enough that the start of its two windows
// (about 3r rows) stays a small part of it.
template <class Strip>
void runStrips(int rows, int r, const Strip& strip)
{
    if (rows <= 0)
        return;
    const int minStrip = std::max(32, 8 * (2 * r + 1));
    const int stripes = std::max(1, std::min(rows / minStrip, 2 * cv::getNumThreads()));
    cv::parallel_for_(
        cv::Range(0, rows), [&](const cv::Range& range) { strip(range.start, range.end); }, stripes);
}

template <typename T>
inline __attribute__((always_inline)) void monoStrip(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q, int r,
                                                    double eps, int y0, int y1)
{
    const int cols = I.cols, cn = p.channels();
    // a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I); q = mean(a) I + mean(b).
    guidedStrip<4, 2>(
        I.rows, cols, r, y0, y1,
        [&](int y, double* v) {
            const T* g = I.ptr<T>(y);
            const T* pp = p.ptr<T>(y) + c;
            for (int x = 0; x < cols; ++x, v += 4) {
                const double gi = g[x], pi = pp[size_t(x) * cn];
                v[0] = gi;
                v[1] = gi * gi;
                v[2] = pi;
                v[3] = gi * pi;
            }
        },
        [&](int, const double* m, double* ab) {
            for (int x = 0; x < cols; ++x, m += 4, ab += 2) {
                const double a = (m[3] - m[0] * m[2]) / (m[1] - m[0] * m[0] + eps);
                ab[0] = a;
                ab[1] = m[2] - a * m[0];
            }
        },
        [&](int y, const double* m) {
            const T* g = I.ptr<T>(y);
            T* out = q.ptr<T>(y) + c;
            for (int x = 0; x < cols; ++x)
                out[size_t(x) * cn] = T(m[2 * x] * double(g[x]) + m[2 * x + 1]);
        });
}

template <typename T>
inline __attribute__((always_inline)) void colourStrip(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q,
                                                      int r, double e, int y0, int y1)
{
    const int cols = I.cols, cn = p.channels();
    // a = (cov(I) + eps)^-1 cov(I, p), b = mean(p) - a . mean(I); q = mean(a) . I + mean(b).
    // The guide's statistics are gathered again with each input rather than kept:
    // kept, they would be six full-size planes of doubles.
    guidedStrip<13, 4>(
        I.rows, cols, r, y0, y1,
        [&](int y, double* v) {
            const T* g = I.ptr<T>(y);
            const T* pp = p.ptr<T>(y) + c;
            for (int x = 0; x < cols; ++x, v += 13, g += 3) {
                const double R = g[0], G = g[1], B = g[2], P = pp[size_t(x) * cn];
                v[0] = P;
                v[1] = R * P;
                v[2] = G * P;
                v[3] = B * P;
                v[4] = R;
                v[5] = G;
                v[6] = B;
                v[7] = R * R;
                v[8] = R * G;
                v[9] = R * B;
                v[10] = G * G;
                v[11] = G * B;
                v[12] = B * B;
            }
        },
        [&](int, const double* m, double* ab) {
            for (int x = 0; x < cols; ++x, m += 13, ab += 4) {
                const double mp = m[0], mr = m[4], mg = m[5], mb = m[6];
                const double cr = m[1] - mr * mp, cg = m[2] - mg * mp, cb = m[3] - mb * mp;
                const double srr = m[7] - mr * mr + e, srg = m[8] - mr * mg, srb = m[9] - mr * mb;
                const double sgg = m[10] - mg * mg + e, sgb = m[11] - mg * mb, sbb = m[12] - mb * mb + e;
                // Inverse of the regularised covariance by cofactors.
                const double irr = sgg * sbb - sgb * sgb;
                const double irg = sgb * srb - srg * sbb;
                const double irb = srg * sgb - sgg * srb;
                const double igg = srr * sbb - srb * srb;
                const double igb = srb * srg - srr * sgb;
                const double ibb = srr * sgg - srg * srg;
                const double inv = 1.0 / (irr * srr + irg * srg + irb * srb);
                const double ar = (irr * cr + irg * cg + irb * cb) * inv;
                const double ag = (irg * cr + igg * cg + igb * cb) * inv;
                const double ab_ = (irb * cr + igb * cg + ibb * cb) * inv;
                ab[0] = ar;
                ab[1] = ag;
                ab[2] = ab_;
                ab[3] = mp - ar * mr - ag * mg - ab_ * mb;
            }
        },
        [&](int y, const double* m) {
            const T* g = I.ptr<T>(y);
            T* out = q.ptr<T>(y) + c;
            for (int x = 0; x < cols; ++x, m += 4, g += 3)
                out[size_t(x) * cn] = T(m[0] * double(g[0]) + m[1] * double(g[1]) + m[2] * double(g[2]) + m[3]);
        });
}

// The strip kernel's forms: one body (monoStrip, colourStrip) built for the
// baseline and for AVX2, in a table per sample type. The file is built
// without multiply-add contraction (vl_forms_source), so both forms give the
// same bits.
template <typename T>
using StripKernel = void (*)(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q, int r, double eps, int y0,
                             int y1);

template <typename T>
struct StripKernels
{
    StripKernel<T> mono;
    StripKernel<T> colour;
};

template <typename T, bool Colour>
__attribute__((target("avx2"))) void stripAvx2(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q, int r,
                                               double eps, int y0, int y1)
{
    if (Colour)
        colourStrip<T>(I, p, c, q, r, eps, y0, y1);
    else
        monoStrip<T>(I, p, c, q, r, eps, y0, y1);
}

template <typename T, bool Colour>
void stripBase(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q, int r, double eps, int y0, int y1)
{
    if (Colour)
        colourStrip<T>(I, p, c, q, r, eps, y0, y1);
    else
        monoStrip<T>(I, p, c, q, r, eps, y0, y1);
}

template <typename T>
const StripKernels<T>& stripKernels()
{
    static const StripKernels<T> baseline{stripBase<T, false>, stripBase<T, true>};
    static const StripKernels<T> avx2{stripAvx2<T, false>, stripAvx2<T, true>};
    return CpuKernels::chosen(baseline, avx2);
}

template <typename T, bool Colour>
void filterChannelOf(const cv::Mat& I, const cv::Mat& p, int c, cv::Mat& q, int r, double eps)
{
    const StripKernel<T> strip = Colour ? stripKernels<T>().colour : stripKernels<T>().mono;
    runStrips(I.rows, r, [&](int y0, int y1) { strip(I, p, c, q, r, eps, y0, y1); });
}

}

GuidedFilterImpl::~GuidedFilterImpl() = default;

cv::Mat GuidedFilterImpl::filterOneChannel(const cv::Mat& p) const
{
    CV_Assert(p.channels() == 1);
    return filter(p, -1);
}

cv::Mat GuidedFilterImpl::filter(const cv::Mat& p, int depth) const
{
    if (p.empty() || m_emptyGuide)
        return cv::Mat();
    cv::Mat pw;
    if (p.depth() == m_depth)
        pw = p;
    else
        p.convertTo(pw, m_depth);

    // Channels are read and written in place, interleaved: no split or merge copies.
    cv::Mat q(pw.size(), CV_MAKETYPE(m_depth, pw.channels()));
    for (int c = 0; c < pw.channels(); ++c)
        filterChannel(pw, c, q);
    if (depth < 0)
        depth = p.depth();
    if (q.depth() != depth)
        q.convertTo(q, depth);
    return q;
}

GuidedFilterMono::GuidedFilterMono(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    if (!guide.empty())
        m_I = convertGuide(guide);
}

void GuidedFilterMono::filterChannel(const cv::Mat& p, int c, cv::Mat& q) const
{
    CV_Assert(p.size() == m_I.size());
    if (m_depth == CV_64F)
        filterChannelOf<double, false>(m_I, p, c, q, m_window / 2, double(m_eps));
    else
        filterChannelOf<float, false>(m_I, p, c, q, m_window / 2, double(m_eps));
}

GuidedFilterColor::GuidedFilterColor(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    if (guide.empty())
        return;
    m_I = convertGuide(guide);
}

void GuidedFilterColor::filterChannel(const cv::Mat& p, int c, cv::Mat& q) const
{
    CV_Assert(p.size() == m_I.size());
    if (m_depth == CV_64F)
        filterChannelOf<double, true>(m_I, p, c, q, m_window / 2, double(m_eps));
    else
        filterChannelOf<float, true>(m_I, p, c, q, m_window / 2, double(m_eps));
}

GuidedFilter::GuidedFilter(const cv::Mat& guide, int r, float eps)
{
    // An empty guide, of whatever channel count, filters everything to the empty image.
    if (guide.empty()) {
        m_impl = std::make_shared<GuidedFilterMono>(cv::Mat(), 2 * r + 1, eps);
        return;
    }
    const int cn = guide.channels();
    if (cn != 1 && cn != 3)
        cv::error(cv::Error::StsAssert, "I.channels() == 1 || I.channels() == 3", "GuidedFilter::GuidedFilter",
                  __FILE__, __LINE__);
    if (cn == 3)
        m_impl = std::make_shared<GuidedFilterColor>(guide, 2 * r + 1, eps);
    else
        m_impl = std::make_shared<GuidedFilterMono>(guide, 2 * r + 1, eps);
}

GuidedFilter::~GuidedFilter() = default;

cv::Mat GuidedFilter::filter(const cv::Mat& p, int depth) const
{
    return m_impl->filter(p, depth);
}
