#include "glimfilters/tresize.h"
#include "glimfilters/cpukernels_p.h"
#include "largemat.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

std::vector<int> centres(int count, double scale, int lineLength)
{
    std::vector<int> c(size_t(std::max(count, 0)));
    for (int j = 0; j < count; ++j)
        c[size_t(j)] = centreOf(j, scale, lineLength);
    return c;
}

// Four doubles: one sample of four rows in the row pass, four samples of a row in
// the column pass. GCC lowers them to AVX registers where the kernels are built
// for AVX2 and to pairs of SSE2 registers otherwise. Buffers are plain doubles,
// read and written through memcpy, so no access assumes 32-byte alignment.
typedef double v4d __attribute__((vector_size(32)));
typedef int v4i __attribute__((vector_size(16)));
// These values never cross a call boundary that is not inlined, so the ABI note
// about passing them without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename T> struct Lanes;
template <> struct Lanes<uchar> { typedef uchar v4 __attribute__((vector_size(4))); };
template <> struct Lanes<ushort> { typedef ushort v4 __attribute__((vector_size(8))); };

inline __attribute__((always_inline)) v4d loadDoubles(const double* p)
{
    v4d v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Widened through 32-bit integers: GCC converts small unsigned lanes straight
// to double one lane at a time, but 32-bit lanes with one instruction.
template <typename T>
inline __attribute__((always_inline)) v4d load4(const T* p)
{
    typename Lanes<T>::v4 v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_convertvector(__builtin_convertvector(v, v4i), v4d);
}

// Round half to even (as cvRound does) and saturate to T, four at a time.
template <typename T>
inline __attribute__((always_inline)) typename Lanes<T>::v4 saturate4(v4d v)
{
    const v4d magic = {6755399441055744.0, 6755399441055744.0, 6755399441055744.0, 6755399441055744.0};
    const v4d lo = {0, 0, 0, 0};
    const double top = double(std::numeric_limits<T>::max());
    const v4d hi = {top, top, top, top};
    v = (v + magic) - magic;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    return __builtin_convertvector(__builtin_convertvector(v, v4i), typename Lanes<T>::v4);
}

template <typename T>
inline __attribute__((always_inline)) void storeSaturated(T* out, v4d v)
{
    const typename Lanes<T>::v4 q = saturate4<T>(v);
    std::memcpy(out, &q, sizeof(q));
}

// What both passes need: source, destination, taps per output and the weights
// and source centres of every output position along the pass' axis. Tap t of
// a position reads the source at its centre + t + offset.
template <typename T>
struct Pass
{
    const cv::Mat& src;
    cv::Mat& dst;
    int radius;
    int taps;
    int offset;
    const std::vector<double>& weights;
    const std::vector<int>& centre;
    int lineLength; // of the whole source along the axis
    int first;      // index of src's first line along the axis
};

// Horizontal pass over source rows [y0, y1), four rows at a time: lane k of
// every register belongs to row y + k, so all four lanes do useful work whatever
// the channel count and one broadcast weight serves four rows. The rows are
// first widened into a double buffer transposed to that layout (sample s of the
// four rows side by side), padded by r replicated edge pixels on both sides so
// the inner loop needs no edge tests. Each sample's taps are summed in order,
// exactly as one row at a time would sum them.
template <typename T, int CN>
inline __attribute__((always_inline)) void rowPass(const Pass<T>& p, int y0, int y1)
{
    const int len = p.src.cols;
    const int r = p.radius;
    const int taps = p.taps;
    const int outLen = p.dst.cols;
    const int samples = len * CN;
    std::vector<double> buf(size_t(len + 2 * r) * CN * 4, 0.0);
    const v4d zero = {0, 0, 0, 0};
    for (int y = y0; y < y1; y += 4) {
        const int rows = std::min(4, y1 - y);
        const T* in[4];
        // Lanes past the last row read it again and are never stored.
        for (int k = 0; k < 4; ++k)
            in[k] = p.src.template ptr<T>(y + std::min(k, rows - 1));
        double* mid = buf.data() + size_t(r) * CN * 4;
        int s = 0;
        for (; s + 4 <= samples; s += 4) {
            const v4d a = load4(in[0] + s), b = load4(in[1] + s), c = load4(in[2] + s), d = load4(in[3] + s);
            const v4d t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
            const v4d t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
            const v4d q[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                              __builtin_shufflevector(t0, t2, 2, 3, 6, 7), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
            std::memcpy(mid + size_t(s) * 4, q, sizeof(q));
        }
        for (; s < samples; ++s)
            for (int k = 0; k < 4; ++k)
                mid[size_t(s) * 4 + k] = double(in[k][s]);
        const size_t pixel = size_t(CN) * 4;
        for (int e = 0; e < r; ++e) {
            std::memcpy(buf.data() + size_t(e) * pixel, mid, pixel * sizeof(double));
            std::memcpy(buf.data() + size_t(r + len + e) * pixel, mid + size_t(len - 1) * pixel, pixel * sizeof(double));
        }
        T* out[4] = {};
        for (int k = 0; k < rows; ++k)
            out[k] = p.dst.template ptr<T>(y + k);
        for (int j = 0; j < outLen; ++j) {
            // Buffer pixel of line position c + k is c + k + r.
            const double* b = buf.data() + size_t(p.centre[size_t(j)] + p.offset + r) * pixel;
            const double* w = p.weights.data() + size_t(j) * taps;
            // One named register per channel: an array here would live on the stack.
            v4d a0 = zero, a1 = zero, a2 = zero, a3 = zero;
            for (int t = 0; t < taps; ++t, b += pixel) {
                const double wt = w[t];
                a0 += wt * loadDoubles(b);
                if (CN > 1)
                    a1 += wt * loadDoubles(b + 4);
                if (CN > 2)
                    a2 += wt * loadDoubles(b + 8);
                if (CN > 3)
                    a3 += wt * loadDoubles(b + 12);
            }
            const v4d acc[4] = {a0, a1, a2, a3};
            for (int ch = 0; ch < CN; ++ch) {
                const typename Lanes<T>::v4 q = saturate4<T>(acc[ch]);
                for (int k = 0; k < rows; ++k)
                    out[k][j * CN + ch] = q[k];
            }
        }
    }
}

// Vertical pass for output rows [i0, i1): each output row is the weighted sum of
// 2r + 1 source rows (clamped at the edges, which replicates them), walked along
// the rows sixteen samples at a time with the sums held in registers.
template <typename T>
inline __attribute__((always_inline)) void columnPass(const Pass<T>& p, int i0, int i1)
{
    const int len = p.lineLength;
    const int taps = p.taps;
    const int n = p.src.cols * p.src.channels();
    std::vector<const T*> rows(static_cast<size_t>(taps));
    const v4d zero = {0, 0, 0, 0};
    for (int i = i0; i < i1; ++i) {
        const int c = p.centre[size_t(i)];
        for (int t = 0; t < taps; ++t)
            rows[size_t(t)] = p.src.template ptr<T>(std::min(std::max(c + t + p.offset, 0), len - 1) - p.first);
        const double* w = p.weights.data() + size_t(i) * taps;
        T* out = p.dst.template ptr<T>(i);
        int x = 0;
        for (; x + 16 <= n; x += 16) {
            v4d a0 = zero, a1 = zero, a2 = zero, a3 = zero;
            for (int t = 0; t < taps; ++t) {
                const T* in = rows[size_t(t)] + x;
                const double wt = w[t];
                a0 += wt * load4(in);
                a1 += wt * load4(in + 4);
                a2 += wt * load4(in + 8);
                a3 += wt * load4(in + 12);
            }
            // Stored one by one: gathering them in an array first makes the
            // processor reload what it has just written, which stalls.
            storeSaturated(out + x, a0);
            storeSaturated(out + x + 4, a1);
            storeSaturated(out + x + 8, a2);
            storeSaturated(out + x + 12, a3);
        }
        for (; x < n; ++x) {
            double acc = 0.0;
            for (int t = 0; t < taps; ++t)
                acc += w[t] * double(rows[size_t(t)][x]);
            out[x] = cv::saturate_cast<T>(acc);
        }
    }
}

template <typename T>
inline __attribute__((always_inline)) void anyRowPass(const Pass<T>& p, int y0, int y1)
{
    switch (p.src.channels()) {
    case 1: rowPass<T, 1>(p, y0, y1); break;
    case 3: rowPass<T, 3>(p, y0, y1); break;
    case 4: rowPass<T, 4>(p, y0, y1); break;
    }
}

// Centres, weights and radius of one axis; taps and offset as in Pass.
struct Axis
{
    int radius;
    std::vector<double> weights;
    std::vector<int> centre;
    int taps = 0;
    int offset = 0;
};

// Drops the taps at either end whose weight is exactly zero at every position
// (at half size two of the nine: the kernel ends there). Adding zero times a
// sample changes no sum, so the results stay the same to the last bit.
void trimZeroTaps(Axis& a, int count)
{
    const int full = 2 * a.radius + 1;
    int lead = full, trail = full;
    for (int i = 0; i < count; ++i) {
        const double* w = a.weights.data() + size_t(i) * size_t(full);
        int l = 0, t = 0;
        while (l < full && w[l] == 0.0)
            ++l;
        while (t < full - l && w[full - 1 - t] == 0.0)
            ++t;
        lead = std::min(lead, l);
        trail = std::min(trail, t);
    }
    if (lead + trail >= full)
        lead = trail = 0;
    a.taps = full - lead - trail;
    a.offset = lead - a.radius;
    if (a.taps == full)
        return;
    std::vector<double> kept(size_t(count) * size_t(a.taps));
    for (int i = 0; i < count; ++i)
        std::copy_n(a.weights.data() + size_t(i) * size_t(full) + lead, a.taps, kept.data() + size_t(i) * size_t(a.taps));
    a.weights.swap(kept);
}

// Output rows [i0, i1): the horizontal pass of just the source rows they need,
// into a buffer the thread keeps, then the vertical pass from it. No full-size
// intermediate image is written (on a 24-megapixel image its first touch alone
// costs more than the arithmetic), and the band stays in cache between passes.
template <typename T>
inline __attribute__((always_inline)) void band(const cv::Mat& src, cv::Mat& dst, const Axis& ax, const Axis& ay,
                                               int i0, int i1, std::vector<T>& buffer)
{
    const int s0 = std::min(std::max(0, ay.centre[size_t(i0)] + ay.offset), src.rows - 1);
    const int s1 = std::max(std::min(src.rows, ay.centre[size_t(i1 - 1)] + ay.offset + ay.taps), s0 + 1);
    buffer.resize(size_t(s1 - s0) * size_t(dst.cols) * size_t(src.channels()));
    cv::Mat tmp(s1 - s0, dst.cols, src.type(), buffer.data());
    const cv::Mat part = src.rowRange(s0, s1);
    anyRowPass<T>(Pass<T>{part, tmp, ax.radius, ax.taps, ax.offset, ax.weights, ax.centre, src.cols, 0}, 0, s1 - s0);
    columnPass<T>(Pass<T>{tmp, dst, ay.radius, ay.taps, ay.offset, ay.weights, ay.centre, src.rows, s0}, i0, i1);
}

// The band kernel's forms: one body (band) built for the baseline and for
// AVX2 with FMA, in a table with an entry per sample type. The wide form's
// sums fuse multiply-adds, for speed: they are rounded to 8 or 16 bits, so
// the two forms give the same samples unless a sum lands within a rounding
// error of a half level (test_tresize compares them bit for bit).
template <typename T>
using BandKernel = void (*)(const cv::Mat& src, cv::Mat& dst, const Axis& ax, const Axis& ay, int i0, int i1,
                            std::vector<T>& buffer);

struct BandKernels
{
    BandKernel<uchar> u8;
    BandKernel<ushort> u16;
};

template <typename T>
__attribute__((target("avx2,fma"))) void bandAvx2(const cv::Mat& src, cv::Mat& dst, const Axis& ax, const Axis& ay,
                                                  int i0, int i1, std::vector<T>& buffer)
{
    band<T>(src, dst, ax, ay, i0, i1, buffer);
}
template <typename T>
void bandBase(const cv::Mat& src, cv::Mat& dst, const Axis& ax, const Axis& ay, int i0, int i1,
              std::vector<T>& buffer)
{
    band<T>(src, dst, ax, ay, i0, i1, buffer);
}

const BandKernels kBandBaseline{bandBase<uchar>, bandBase<ushort>};
const BandKernels kBandAvx2{bandAvx2<uchar>, bandAvx2<ushort>};

template <typename T>
void runPasses(const cv::Mat& src, cv::Mat& dst, const Axis& ax, const Axis& ay, double fy, BandKernel<T> kernel)
{
    // Bands of about 64 source rows, or eight windows where the window is tall:
    // the rows a band shares with its neighbours are filtered twice.
    const int sourceRows = std::max(64, 8 * ay.taps);
    const int bandRows = std::max(1, int(double(sourceRows) * fy));
    const int bands = (dst.rows + bandRows - 1) / bandRows;
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            thread_local std::vector<T> buffer;
            for (int b = range.start; b < range.end; ++b) {
                const int i0 = b * bandRows;
                const int i1 = std::min(dst.rows, i0 + bandRows);
                kernel(src, dst, ax, ay, i0, i1, buffer);
            }
        },
        bands);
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

    Axis ax, ay;
    ax.weights = createWeights(W, B, C, fx, ax.radius);
    ay.weights = createWeights(H, B, C, fy, ay.radius);
    if (W <= 0 || H <= 0 || src.empty())
        return cv::Mat(H, W, src.type());
    cv::Mat dst = largeMat(H, W, src.type());
    ax.centre = centres(W, fx, src.cols);
    ay.centre = centres(H, fy, src.rows);
    trimZeroTaps(ax, W);
    trimZeroTaps(ay, H);
    const BandKernels& kernels = CpuKernels::chosen(kBandBaseline, kBandAvx2, {CV_CPU_AVX2, CV_CPU_FMA3});
    if (src.depth() == CV_8U)
        runPasses<uchar>(src, dst, ax, ay, fy, kernels.u8);
    else
        runPasses<ushort>(src, dst, ax, ay, fy, kernels.u16);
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
