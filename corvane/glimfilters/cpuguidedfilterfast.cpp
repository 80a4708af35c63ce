#include "glimfilters/cpuguidedfilterfast.h"
#include "glimfilters/cpugpusampling.h"
#include "glimfilters/glpyramidbase.h"
#include "largemat.h"
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

using CpuGpuSampling::TapTable;
using CpuGpuStorage::unorm16;

namespace {

constexpr int kGuideTerms = 9; // mean R G B (16-bit storage), RR RG RB GG, GB BB
constexpr int kInputTerms = 12; // per channel c: R*p, G*p, B*p, p

// Where the filter's working images come from. The full-size output runs it
// on blocks of 1536 x 1536 or on the whole image, whose images ordinary
// allocations fault in page by page every time (about 22,000 faults a block,
// more than the filter's own work on a virtual machine): those take memory
// kept from one block to the next. A smaller guide is a preview's, which runs the filter again on every
// move of a slider; the heap serves its images again from what the last move
// freed.
class ImageMemory
{
public:
    explicit ImageMemory(cv::Size guide) : m_huge(guide.area() >= 1536 * 1536) {}
    cv::Mat operator()(cv::Size size, int type) const
    {
        return m_huge ? keptLargeMat(size, type) : cv::Mat(size, type);
    }

private:
    bool m_huge;
};

// Stripes for loops whose ranges carry state from one row to the next (a
// running sum, rows kept for the next output row): a few per thread, not one
// per row.
double fewStripes()
{
    return double(4 * std::max(1, cv::getNumThreads()));
}

// The reduced grid of a W x H image, as the GPU filter sizes it.
cv::Size reducedSize(cv::Size s, int factor)
{
    return cv::Size(std::max(1, s.width / factor), std::max(1, s.height / factor));
}

// One pixel of a three-channel image as 0..1 floats.
template <typename T>
inline void readPixel(const T* row, int x, float* c);

template <>
inline void readPixel<ushort>(const ushort* row, int x, float* c)
{
    const float k = 1.0f / 65535.0f;
    c[0] = row[3 * x] * k;
    c[1] = row[3 * x + 1] * k;
    c[2] = row[3 * x + 2] * k;
}

template <>
inline void readPixel<float>(const float* row, int x, float* c)
{
    c[0] = row[3 * x];
    c[1] = row[3 * x + 1];
    c[2] = row[3 * x + 2];
}

// One row of a three-channel image as 0..1 float quads (R, G, B, 1): each
// texel one vector, as the sampler reads it.
template <typename T>
void quadRow(const T* row, int W, float* q)
{
    int x = 0;
    const cv::v_float32x4 one = cv::v_setall_f32(1.0f);
    if constexpr (std::is_same_v<T, ushort>) {
        const cv::v_float32x4 k = cv::v_setall_f32(1.0f / 65535.0f);
        auto f = [&](const cv::v_uint32x4& v) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(v)) * k; };
        for (; x + 8 <= W; x += 8) {
            cv::v_uint16x8 r, g, b;
            cv::v_load_deinterleave(row + 3 * x, r, g, b);
            cv::v_uint32x4 r0, r1, g0, g1, b0, b1;
            cv::v_expand(r, r0, r1);
            cv::v_expand(g, g0, g1);
            cv::v_expand(b, b0, b1);
            cv::v_store_interleave(q + 4 * x, f(r0), f(g0), f(b0), one);
            cv::v_store_interleave(q + 4 * x + 16, f(r1), f(g1), f(b1), one);
        }
    } else {
        for (; x + 4 <= W; x += 4) {
            cv::v_float32x4 r, g, b;
            cv::v_load_deinterleave(row + 3 * x, r, g, b);
            cv::v_store_interleave(q + 4 * x, r, g, b, one);
        }
    }
    for (; x < W; ++x) {
        float c[3];
        readPixel<T>(row, x, c);
        q[4 * x] = c[0];
        q[4 * x + 1] = c[1];
        q[4 * x + 2] = c[2];
        q[4 * x + 3] = 1.0f;
    }
}

// A linear read between the quads of texels xa and xb, as the sampler blends
// them (the fourth lane stays 1).
inline cv::v_float32x4 lerpQuad(const float* q, int xa, int xb, float f, const cv::v_float32x4& vf)
{
    const cv::v_float32x4 a = cv::v_load(q + 4 * xa);
    return f != 0.0f ? a + vf * (cv::v_load(q + 4 * xb) - a) : a;
}

// The sums of one sample's products against the guide: sum[ch] gains
// (R, G, B, 1) x p[ch] for the three channels of p. With p the guide itself
// they hold every term of the guide: its means in the fourth lanes, its
// second moments in the first three.
struct ProductSums
{
    cv::v_float32x4 s[3] = {cv::v_setzero_f32(), cv::v_setzero_f32(), cv::v_setzero_f32()};
    void add(const cv::v_float32x4& c, const cv::v_float32x4& p)
    {
        s[0] = s[0] + c * cv::v_broadcast_element<0>(p);
        s[1] = s[1] + c * cv::v_broadcast_element<1>(p);
        s[2] = s[2] + c * cv::v_broadcast_element<2>(p);
    }
};

// The guide's terms: mean R G B (16-bit storage), RR RG RB GG, GB BB.
struct GuideTerms
{
    static constexpr int N = kGuideTerms;
    static bool quantised(int k) { return k < 3; }
    static bool hasInput() { return false; }
    void inputRow(const cv::Mat&, int, float*, float*) const {}
    static void store(const ProductSums& m, float count, float* o)
    {
        float t[12];
        const cv::v_float32x4 n = cv::v_setall_f32(count);
        for (int ch = 0; ch < 3; ++ch)
            cv::v_store(t + 4 * ch, m.s[ch] / n);
        const float terms[N] = {t[3], t[7], t[11], t[0], t[1], t[2], t[5], t[6], t[10]};
        for (int k = 0; k < N; ++k)
            o[k] = quantised(k) ? unorm16(terms[k]) : terms[k];
    }
};

// The terms of the three input channels against the guide: per channel c,
// R*p, G*p, B*p, p.
template <typename TP>
struct InputTerms
{
    static constexpr int N = kInputTerms;
    static bool quantised(int) { return false; }
    static bool hasInput() { return true; }
    void inputRow(const cv::Mat& input, int y, float*, float* q) const
    {
        quadRow<TP>(input.ptr<TP>(y), input.cols, q);
    }
    static void store(const ProductSums& m, float count, float* o)
    {
        const cv::v_float32x4 n = cv::v_setall_f32(count);
        for (int ch = 0; ch < 3; ++ch)
            cv::v_store(o + 4 * ch, m.s[ch] / n);
    }
};

// The same terms of an input made row by row by the caller (interleaved
// R G B floats into a scratch row), never held as a whole image.
struct MadeInputTerms : InputTerms<float>
{
    MadeInputTerms(const CpuGuidedFilterFast::InputRow& make, int width) : make(make), W(width) {}
    void inputRow(const cv::Mat&, int y, float* rgb, float* q) const
    {
        make(y, rgb);
        quadRow<float>(rgb, W, q);
    }
    const CpuGuidedFilterFast::InputRow& make;
    int W;
};

// The decimating box statistic of GLGuidedFilterFast (boxStatistic): a
// horizontal mean of 2R+1 linear reads around the point each reduced column
// maps to, then the same vertically, into a reduced grid of N channels. Rows
// are summed as each reduced row needs them, never stored at full height.
template <typename TG, typename Terms>
cv::Mat decimatingStatistic(const ImageMemory& memory, const cv::Mat& guide, const cv::Mat& input, int s, int R,
                            cv::Size reduced, const Terms& terms)
{
    constexpr int N = Terms::N;
    const int W = guide.cols, H = guide.rows;
    const int Wr = reduced.width, Hr = reduced.height;
    // Horizontal pass: W x H read into Wr x H; its rows are the source's own.
    const TapTable hTaps = CpuGpuSampling::decimatingBoxTaps(W, H, Wr, H, true, s);
    // Vertical pass: Wr x H into Wr x Hr.
    const TapTable vTaps = CpuGpuSampling::decimatingBoxTaps(Wr, H, Wr, Hr, false, s);
    const std::vector<int> hRow = CpuGpuSampling::nearestRows(W, H, Wr, H, s);

    cv::Mat out = memory(cv::Size(Wr, Hr), CV_32FC(N));
    const float count = float(2 * R + 1);
    cv::parallel_for_(cv::Range(0, Hr), [&](const cv::Range& range) {
        // The horizontal pass's rows one vertical window reads (2R + 2).
        const size_t rowLen = size_t(Wr) * N;
        std::vector<float> rows(size_t(2 * R + 2) * rowLen);
        std::vector<int> rowOf(size_t(2 * R + 2), -1);
        std::vector<float> guideQuads(size_t(W) * 4), inputQuads(Terms::hasInput() ? size_t(W) * 4 : 0);
        std::vector<float> inputRgb(Terms::hasInput() ? size_t(W) * 3 : 0);
        auto horizontalRow = [&](int hy, float* h) {
            const int y = hRow[size_t(hy)];
            quadRow<TG>(guide.ptr<TG>(y), W, guideQuads.data());
            terms.inputRow(input, y, inputRgb.data(), inputQuads.data());
            const float* g = guideQuads.data();
            const float* p = inputQuads.data();
            for (int i = 0; i < Wr; ++i) {
                ProductSums sum;
                const int x0 = hTaps.base[size_t(i)];
                const float f = hTaps.frac[size_t(i)];
                const cv::v_float32x4 vf = cv::v_setall_f32(f);
                for (int k = -R; k <= R; ++k) {
                    const int xa = CpuGpuSampling::clampIndex(x0 + k, W);
                    const int xb = CpuGpuSampling::clampIndex(x0 + k + 1, W);
                    const cv::v_float32x4 c = lerpQuad(g, xa, xb, f, vf);
                    sum.add(c, Terms::hasInput() ? lerpQuad(p, xa, xb, f, vf) : c);
                }
                Terms::store(sum, count, h + size_t(i) * N);
            }
        };
        std::vector<float> next(rows.size());
        std::vector<int> nextOf(size_t(2 * R + 2));
        const cv::v_float32x4 vcount = cv::v_setall_f32(count);
        for (int j = range.start; j < range.end; ++j) {
            // Rows b - R .. b + R + 1 of the horizontal pass, borders clamped;
            // a row the previous output row made is kept.
            const int b = vTaps.base[size_t(j)];
            const float f = vTaps.frac[size_t(j)];
            for (int k = 0; k < 2 * R + 2; ++k)
                nextOf[size_t(k)] = CpuGpuSampling::clampIndex(b - R + k, H);
            const std::vector<int>& want = nextOf;
            for (int k = 0; k < 2 * R + 2; ++k) {
                float* dst = &next[size_t(k) * rowLen];
                const auto hit = std::find(rowOf.begin(), rowOf.end(), want[size_t(k)]);
                if (hit != rowOf.end())
                    std::copy_n(&rows[size_t(hit - rowOf.begin()) * rowLen], rowLen, dst);
                else
                    horizontalRow(want[size_t(k)], dst);
            }
            rows.swap(next);
            rowOf.swap(nextOf);
            float* o = out.ptr<float>(j);
            const cv::v_float32x4 vf = cv::v_setall_f32(f);
            size_t n = 0;
            for (; n + 4 <= rowLen; n += 4) {
                cv::v_float32x4 sum = cv::v_setzero_f32();
                for (int k = 0; k <= 2 * R; ++k) {
                    const cv::v_float32x4 a = cv::v_load(&rows[size_t(k) * rowLen + n]);
                    if (f == 0.0f) {
                        sum = sum + a;
                    } else {
                        const cv::v_float32x4 c = cv::v_load(&rows[size_t(k + 1) * rowLen + n]);
                        sum = sum + (a + vf * (c - a));
                    }
                }
                cv::v_store(o + n, sum / vcount);
            }
            for (; n < rowLen; ++n) {
                float sum = 0.0f;
                for (int k = 0; k <= 2 * R; ++k) {
                    const float a = rows[size_t(k) * rowLen + n];
                    const float c = rows[size_t(k + 1) * rowLen + n];
                    sum += f == 0.0f ? a : a + f * (c - a);
                }
                o[n] = sum / count;
            }
            for (int i = 0; i < Wr; ++i)
                for (int q = 0; q < N; ++q)
                    if (Terms::quantised(q))
                        o[size_t(i) * N + q] = unorm16(o[size_t(i) * N + q]);
        }
    }, fewStripes());
    return out;
}

// sum[i] += p[i] in double precision.
void addRow(const float* p, double* sum, size_t len)
{
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const cv::v_float32x4 v = cv::v_load(p + i);
        cv::v_store(sum + i, cv::v_load(sum + i) + cv::v_cvt_f64(v));
        cv::v_store(sum + i + 2, cv::v_load(sum + i + 2) + cv::v_cvt_f64_high(v));
    }
    for (; i < len; ++i)
        sum[i] += p[i];
}

// A running sum moves on: sum[i] += in[i] - out[i], both read as doubles.
void slideRow(const float* in, const float* out, double* sum, size_t len)
{
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const cv::v_float32x4 a = cv::v_load(in + i), b = cv::v_load(out + i);
        cv::v_store(sum + i, cv::v_load(sum + i) + (cv::v_cvt_f64(a) - cv::v_cvt_f64(b)));
        cv::v_store(sum + i + 2, cv::v_load(sum + i + 2) + (cv::v_cvt_f64_high(a) - cv::v_cvt_f64_high(b)));
    }
    for (; i < len; ++i)
        sum[i] += double(in[i]) - double(out[i]);
}

// The sums as floats over the window's count.
void storeMeans(const double* sum, size_t len, float count, float* dst)
{
    size_t i = 0;
    const cv::v_float32x4 n = cv::v_setall_f32(count);
    for (; i + 4 <= len; i += 4)
        cv::v_store(dst + i, cv::v_cvt_f32(cv::v_load(sum + i), cv::v_load(sum + i + 2)) / n);
    for (; i < len; ++i)
        dst[i] = float(sum[i]) / count;
}

// dst[i] = the sum of src[i + k N] over k = -r..r, taken from k = -r up
// (from 0, as the direct sums below start), over count, for i in [from, to):
// the direct horizontal sums of a row's columns whose window lies in it.
void directRowSums(const float* src, int N, int r, size_t from, size_t to, float count, float* dst)
{
    const cv::v_float32x4 n = cv::v_setall_f32(count);
    size_t i = from;
    for (; i + 4 <= to; i += 4) {
        cv::v_float32x4 sum = cv::v_setzero_f32();
        for (int k = -r; k <= r; ++k)
            sum = sum + cv::v_load(src + ptrdiff_t(i) + ptrdiff_t(k) * N);
        cv::v_store(dst + i, sum / n);
    }
    for (; i < to; ++i) {
        float sum = 0.0f;
        for (int k = -r; k <= r; ++k)
            sum += src[ptrdiff_t(i) + ptrdiff_t(k) * N];
        dst[i] = sum / count;
    }
}

// A box mean of radius r over an N-channel reduced grid, horizontally then
// vertically, borders clamped (GLGausianBlur::boxFilter without decimation);
// channels below `quantised` are kept in 16-bit storage after each direction.
// Small windows are summed in order in float, as the GPU sums them (where the
// guide is nearly flat the coefficients follow that rounding); wide ones
// slide a running sum in double precision, whose rounding stays far below.
cv::Mat reducedBox(const ImageMemory& memory, const cv::Mat& in, int r, int quantised)
{
    if (r <= 0)
        return in;
    constexpr int kDirectRadius = 8;
    const int N = in.channels(), W = in.cols, H = in.rows;
    const float count = float(2 * r + 1);
    auto store = [&](float sum, int n) {
        const float v = sum / count;
        return n < quantised ? unorm16(v) : v;
    };
    // The horizontal pass's row y into dst; fsum and sum hold N values.
    auto horizontalRow = [&](int y, float* dst, std::vector<float>& fsum, std::vector<double>& sum) {
        const float* src = in.ptr<float>(y);
        auto at = [&](int x) { return src + size_t(CpuGpuSampling::clampIndex(x, W)) * size_t(N); };
        if (r <= kDirectRadius) {
            // Columns whose window lies in the row: every value of the
            // row's interleaved run sums its window's values at steps of N,
            // in order, four values at a time; the clamped edges one by one.
            const int from = std::min(r, W), to = std::max(from, W - r);
            for (int x = 0; x < W; ++x) {
                if (x == from && to > from) {
                    directRowSums(src, N, r, size_t(from) * size_t(N), size_t(to) * size_t(N), count, dst);
                    for (; x < to; ++x)
                        for (int n = 0; n < quantised; ++n)
                            dst[size_t(x) * size_t(N) + size_t(n)] = unorm16(dst[size_t(x) * size_t(N) + size_t(n)]);
                    if (x == W)
                        break;
                }
                std::fill(fsum.begin(), fsum.end(), 0.0f);
                for (int k = -r; k <= r; ++k)
                    for (int n = 0; n < N; ++n)
                        fsum[size_t(n)] += at(x + k)[n];
                for (int n = 0; n < N; ++n)
                    dst[size_t(x) * size_t(N) + size_t(n)] = store(fsum[size_t(n)], n);
            }
            return;
        }
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int k = -r; k <= r; ++k)
            addRow(at(k), sum.data(), size_t(N));
        for (int x = 0; x < W; ++x) {
            storeMeans(sum.data(), size_t(N), count, dst + size_t(x) * size_t(N));
            slideRow(at(x + r + 1), at(x - r), sum.data(), size_t(N));
        }
        for (int x = 0; x < W; ++x)
            for (int n = 0; n < quantised; ++n)
                dst[size_t(x) * size_t(N) + size_t(n)] = unorm16(dst[size_t(x) * size_t(N) + size_t(n)]);
    };
    cv::Mat v = memory(in.size(), in.type());
    if (r <= kDirectRadius) {
        // Each task makes the horizontal rows its output rows read, into a
        // ring of 2r + 1 (edges clamped), and sums them in order straight
        // into its output rows: the horizontal pass never leaves the cache.
        cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
            const size_t rowLen = size_t(W) * size_t(N);
            const int span = 2 * r + 1;
            std::vector<float> ring(size_t(span) * rowLen), vsum(rowLen);
            std::vector<int> held(size_t(span), -1);
            std::vector<float> fsum(static_cast<size_t>(N));
            std::vector<double> sum(static_cast<size_t>(N));
            auto row = [&](int y) -> const float* {
                const int yy = CpuGpuSampling::clampIndex(y, H);
                float* slot = &ring[size_t(yy % span) * rowLen];
                if (held[size_t(yy % span)] != yy) {
                    held[size_t(yy % span)] = yy;
                    horizontalRow(yy, slot, fsum, sum);
                }
                return slot;
            };
            const cv::v_float32x4 n4 = cv::v_setall_f32(count);
            for (int y = range.start; y < range.end; ++y) {
                std::fill(vsum.begin(), vsum.end(), 0.0f);
                for (int k = -r; k <= r; ++k) {
                    const float* p = row(y + k);
                    for (size_t i = 0; i < rowLen; ++i)
                        vsum[i] += p[i];
                }
                float* dst = v.ptr<float>(y);
                size_t i = 0;
                for (; i + 4 <= rowLen; i += 4)
                    cv::v_store(dst + i, cv::v_load(&vsum[i]) / n4);
                for (; i < rowLen; ++i)
                    dst[i] = vsum[i] / count;
                for (size_t j = 0; j < rowLen; j += size_t(N))
                    for (int n = 0; n < quantised; ++n)
                        dst[j + size_t(n)] = unorm16(dst[j + size_t(n)]);
            }
        }, fewStripes());
        return v;
    }
    cv::Mat h = memory(in.size(), in.type());
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
        std::vector<float> fsum(static_cast<size_t>(N));
        std::vector<double> sum(static_cast<size_t>(N));
        for (int y = range.start; y < range.end; ++y)
            horizontalRow(y, h.ptr<float>(y), fsum, sum);
    });
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
        const size_t rowLen = size_t(W) * size_t(N);
        auto row = [&](int y) { return h.ptr<float>(CpuGpuSampling::clampIndex(y, H)); };
        std::vector<double> sum(rowLen, 0.0);
        for (int k = -r; k <= r; ++k)
            addRow(row(range.start + k), sum.data(), rowLen);
        for (int y = range.start; y < range.end; ++y) {
            float* dst = v.ptr<float>(y);
            storeMeans(sum.data(), rowLen, count, dst);
            for (size_t i = 0; i < rowLen; i += size_t(N))
                for (int n = 0; n < quantised; ++n)
                    dst[i + size_t(n)] = unorm16(dst[i + size_t(n)]);
            slideRow(row(y + r + 1), row(y - r), sum.data(), rowLen);
        }
    }, fewStripes());
    return v;
}

// boxStatistic as GLGuidedFilterFast runs it for factor s and radius R: wide
// windows are averaged over about s x s cells first, then boxed on the grid.
template <typename TG, typename Terms>
cv::Mat boxStatistic(const ImageMemory& memory, const cv::Mat& guide, const cv::Mat& input, int s, int R,
                     cv::Size reduced, const Terms& terms, int quantised)
{
    if (s > 1 && R > s) {
        const cv::Mat cells = decimatingStatistic<TG>(memory, guide, input, s, s / 2, reduced, terms);
        return reducedBox(memory, cells, R / s, quantised);
    }
    return decimatingStatistic<TG>(memory, guide, input, s, R, reduced, terms);
}

template <typename Terms>
cv::Mat statisticOf(const cv::Mat& guide, const cv::Mat& input, int s, int R, cv::Size reduced, const Terms& terms,
                    int quantised)
{
    const ImageMemory memory(guide.size());
    if (guide.depth() == CV_16U)
        return boxStatistic<ushort>(memory, guide, input, s, R, reduced, terms, quantised);
    return boxStatistic<float>(memory, guide, input, s, R, reduced, terms, quantised);
}

// The coefficients (a, b) of the three channels on the reduced grid, as
// comp_ab_irgb_p.frag computes them: 12 channels, (aR aG aB b) per channel.
cv::Mat coefficientGrid(const ImageMemory& memory, const cv::Mat& guideStats, const cv::Mat& inputStats, float eps)
{
    const float epsilonSqr = eps * eps;
    cv::Mat out = memory(guideStats.size(), CV_32FC(12));
    cv::parallel_for_(cv::Range(0, guideStats.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* g = guideStats.ptr<float>(y);
            const float* ip = inputStats.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < guideStats.cols; ++x, g += kGuideTerms, ip += kInputTerms, o += 12) {
                const float mr = g[0], mg = g[1], mb = g[2];
                const float srr = g[3] - mr * mr + epsilonSqr;
                const float srg = g[4] - mr * mg;
                const float srb = g[5] - mr * mb;
                const float sgg = g[6] - mg * mg + epsilonSqr;
                const float sgb = g[7] - mg * mb;
                const float sbb = g[8] - mb * mb + epsilonSqr;
                const float crr = sgg * sbb - sgb * sgb;
                const float crg = sgb * srb - srg * sbb;
                const float crb = srg * sgb - sgg * srb;
                const float cgg = srr * sbb - srb * srb;
                const float cgb = srb * srg - srr * sgb;
                const float cbb = srr * sgg - srg * srg;
                const float invD = 1.0f / (crr * srr + crg * srg + crb * srb);
                for (int c = 0; c < 3; ++c) {
                    const float* s = ip + 4 * c;
                    const float covR = s[0] - s[3] * mr;
                    const float covG = s[1] - s[3] * mg;
                    const float covB = s[2] - s[3] * mb;
                    // The inverse is symmetric: rows and columns read alike.
                    const float aR = (crr * covR + crg * covG + crb * covB) * invD;
                    const float aG = (crg * covR + cgg * covG + cgb * covB) * invD;
                    const float aB = (crb * covR + cgb * covG + cbb * covB) * invD;
                    o[4 * c] = aR;
                    o[4 * c + 1] = aG;
                    o[4 * c + 2] = aB;
                    o[4 * c + 3] = s[3] - (aR * mr + aG * mg + aB * mb);
                }
            }
        }
    });
    return out;
}

// a . I + b at full resolution, the coefficients read linearly from the
// reduced grid at each pixel's centre (guidedfilter_to_rgbguide_out1.frag),
// row by row into rows of CV_32FC3, or of CV_16UC3 stored as a 16-bit target
// stores it.
class OutputRows
{
public:
    OutputRows(const cv::Mat& guide, const cv::Mat& ab)
        : m_guide(guide)
        , m_ab(ab)
        , m_ax(CpuGpuSampling::linearAxis(ab.cols, guide.cols))
        , m_ay(CpuGpuSampling::linearAxis(ab.rows, guide.rows))
    {
    }

    // Row y into o; any number of threads at once.
    template <typename TG, typename TO>
    void row(int y, TO* o) const
    {
        // The row's coefficients, and the same by term: per grid column four
        // vectors (aR, aG, aB, b), each holding the three channels in its
        // first lanes, so a pixel's three results come out of one vector.
        thread_local std::vector<float> rowAb, byTerm;
        const size_t len = size_t(m_ab.cols) * 12;
        rowAb.resize(len);
        byTerm.resize(size_t(m_ab.cols) * 16);
        const float* r0 = m_ab.ptr<float>(m_ay.i0[y]);
        const float* r1 = m_ab.ptr<float>(m_ay.i1[y]);
        const float fy = m_ay.f[y];
        const cv::v_float32x4 vfy = cv::v_setall_f32(fy);
        size_t n = 0;
        for (; n + 4 <= len; n += 4) {
            const cv::v_float32x4 a = cv::v_load(r0 + n);
            cv::v_store(&rowAb[n], a + vfy * (cv::v_load(r1 + n) - a));
        }
        for (; n < len; ++n)
            rowAb[n] = r0[n] + fy * (r1[n] - r0[n]);
        for (int i = 0; i < m_ab.cols; ++i)
            for (int t = 0; t < 4; ++t) {
                for (int c = 0; c < 3; ++c)
                    byTerm[size_t(i) * 16 + size_t(t) * 4 + size_t(c)] = rowAb[size_t(i) * 12 + size_t(4 * c + t)];
                byTerm[size_t(i) * 16 + size_t(t) * 4 + 3] = 0.0f;
            }
        const cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setall_s32(65535);
        const cv::v_float32x4 scale = cv::v_setall_f32(65535.0f);
        const TG* g = m_guide.ptr<TG>(y);
        for (int x = 0; x < m_guide.cols; ++x) {
            const float* c0 = &byTerm[size_t(m_ax.i0[x]) * 16];
            const float* c1 = &byTerm[size_t(m_ax.i1[x]) * 16];
            const cv::v_float32x4 fx = cv::v_setall_f32(m_ax.f[x]);
            float I[3];
            readPixel<TG>(g, x, I);
            cv::v_float32x4 k[4];
            for (int t = 0; t < 4; ++t) {
                const cv::v_float32x4 a = cv::v_load(c0 + 4 * t);
                k[t] = a + fx * (cv::v_load(c1 + 4 * t) - a);
            }
            const cv::v_float32x4 v = k[0] * cv::v_setall_f32(I[0]) + k[1] * cv::v_setall_f32(I[1]) +
                k[2] * cv::v_setall_f32(I[2]) + k[3];
            if constexpr (std::is_same_v<TO, ushort>) {
                int q[4];
                cv::v_store(q, cv::v_min(cv::v_max(cv::v_round(v * scale), lo), hi));
                o[3 * x] = ushort(q[0]);
                o[3 * x + 1] = ushort(q[1]);
                o[3 * x + 2] = ushort(q[2]);
            } else {
                float q[4];
                cv::v_store(q, v);
                o[3 * x] = q[0];
                o[3 * x + 1] = q[1];
                o[3 * x + 2] = q[2];
            }
        }
    }

private:
    const cv::Mat m_guide;
    const cv::Mat m_ab;
    const CpuGpuSampling::LinearAxis m_ax, m_ay;
};

template <typename TG, typename TO>
void output(const cv::Mat& guide, const cv::Mat& ab, cv::Mat& out)
{
    const OutputRows rows(guide, ab);
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
            rows.row<TG, TO>(y, out.ptr<TO>(y));
    });
}

cv::Mat asFloat(const ImageMemory& memory, const cv::Mat& m)
{
    if (m.depth() == CV_32F)
        return m;
    cv::Mat f = memory(m.size(), CV_MAKETYPE(CV_32F, m.channels()));
    m.convertTo(f, CV_32F, 1.0 / 65535.0);
    return f;
}

}

void CpuGuidedFilterFast::rgbGuidedImageSetup(const cv::Mat& guide, int r)
{
    m_stats.release();
    if (guide.empty() || r < 1 || guide.channels() != 3 ||
        (guide.depth() != CV_16U && guide.depth() != CV_32F)) {
        m_guide.release();
        m_radius = r;
        return;
    }
    m_guide = guide;
    m_factor = std::min(std::max(1 + r / 3, 1), 8);
    m_radius = std::max(1, int(std::lround(float(r) / float(m_factor))));
    const cv::Size reduced = reducedSize(guide.size(), m_factor);
    m_stats = statisticOf(m_guide, cv::Mat(), m_factor, m_factor * m_radius, reduced, GuideTerms(), 3);
}

bool CpuGuidedFilterFast::accepts(const cv::Mat& input) const
{
    return !input.empty() && !m_guide.empty() && m_radius >= 1 && input.size() == m_guide.size() &&
        input.channels() == 3 && (input.depth() == CV_16U || input.depth() == CV_32F);
}

cv::Mat CpuGuidedFilterFast::coefficientsFor(const cv::Mat& input, float eps) const
{
    const cv::Size reduced = m_stats.size();
    cv::Mat stats;
    if (input.depth() == CV_16U)
        stats = statisticOf(m_guide, input, m_factor, m_factor * m_radius, reduced, InputTerms<ushort>(), 0);
    else
        stats = statisticOf(m_guide, input, m_factor, m_factor * m_radius, reduced, InputTerms<float>(), 0);
    const ImageMemory memory(m_guide.size());
    return reducedBox(memory, coefficientGrid(memory, m_stats, stats, eps), m_radius, 0);
}

cv::Mat CpuGuidedFilterFast::coefficients(const InputRow& inputRow, float eps) const
{
    CV_Assert(hasGuide());
    const cv::Mat stats = statisticOf(m_guide, cv::Mat(), m_factor, m_factor * m_radius, m_stats.size(),
                                      MadeInputTerms(inputRow, m_guide.cols), 0);
    const ImageMemory memory(m_guide.size());
    return reducedBox(memory, coefficientGrid(memory, m_stats, stats, eps), m_radius, 0);
}

namespace {

template <typename TG>
class ResultRowsOf : public CpuGuidedFilterFast::ResultRows
{
public:
    ResultRowsOf(const cv::Mat& guide, const cv::Mat& ab) : m_rows(guide, ab) {}
    void row(int y, float* rgb) const override { m_rows.row<TG, float>(y, rgb); }

private:
    OutputRows m_rows;
};

}

std::unique_ptr<CpuGuidedFilterFast::ResultRows> CpuGuidedFilterFast::resultRows(const cv::Mat& ab) const
{
    CV_Assert(hasGuide());
    if (m_guide.depth() == CV_16U)
        return std::make_unique<ResultRowsOf<ushort>>(m_guide, ab);
    return std::make_unique<ResultRowsOf<float>>(m_guide, ab);
}

cv::Mat CpuGuidedFilterFast::rgbGuidedImageProc(const cv::Mat& input, float eps) const
{
    if (!accepts(input))
        return input.empty() ? cv::Mat() : asFloat(ImageMemory(input.size()), input);
    const cv::Mat ab = coefficientsFor(input, eps);
    const ImageMemory memory(m_guide.size());
    cv::Mat out = memory(m_guide.size(), CV_32FC3);
    if (m_guide.depth() == CV_16U)
        output<ushort, float>(m_guide, ab, out);
    else
        output<float, float>(m_guide, ab, out);
    return out;
}

void CpuGuidedFilterFast::rgbGuidedImageProc16(const cv::Mat& input, float eps, cv::Mat& out) const
{
    if (!accepts(input)) {
        if (input.empty())
            out.release();
        else if (input.depth() == CV_16U)
            input.copyTo(out);
        else
            input.convertTo(out, CV_16U, 65535.0);
        return;
    }
    // The input is read in full before the first result is written, so the
    // result may take its place.
    const cv::Mat ab = coefficientsFor(input, eps);
    if (out.size() != m_guide.size() || out.type() != CV_16UC3) {
        const ImageMemory memory(m_guide.size());
        out = memory(m_guide.size(), CV_16UC3);
    }
    if (m_guide.depth() == CV_16U)
        output<ushort, ushort>(m_guide, ab, out);
    else
        output<float, ushort>(m_guide, ab, out);
}
