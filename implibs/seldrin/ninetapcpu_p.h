#pragma once
// The CPU form of the nine-fetch kernels of the GPU shaders (a centre fetch,
// four axis fetches and four diagonal ones, all bilinear with clamped edges),
// used by the CPU forms of the pyramid down-step and the deblur. Internal to
// Seldrin.
#include <opencv2/core.hpp>
#include <algorithm>
#include <cmath>
#include <vector>

namespace NineTapCpu {

constexpr int kMaxTaps = 6;

// The columns of a destination row whose kernels lie at a fixed step
// (Filter::findRegularColumns): output j reads source columns
// first + step j + o for o < taps, with the weights c, a and d[o stride + j]
// on the three row products.
struct Regular
{
    int n, first, step, taps;
    const float *c, *a, *d;
    int stride; // of the weights' planes: one value per regular column of the row
};

// The loops across a row in float vectors: one body (ninetapkernels_p.h)
// built for four lanes, eight and sixteen.
struct RowKernels
{
    // out = sum of weights[k] x rows[k] over n values, the sum taken from
    // k = 0 up, for 1 to kMaxTaps taps.
    void (*combine)(const float* const* rows, const float* weights, int taps, int n, float* out);
    // out[j] for the n regular columns, from the three row products.
    void (*regularColumns)(const Regular& r, const float* p1, const float* p2, const float* p3, float* out);
};

// The build this processor runs (CpuVector::byLanes).
RowKernels rowKernels();

// Up to six weighted source indices along one axis.
struct Taps
{
    int n = 0;
    int idx[kMaxTaps];
    float w[kMaxTaps];
    void add(int i, float weight)
    {
        for (int k = 0; k < n; ++k) {
            if (idx[k] == i) {
                w[k] += weight;
                return;
            }
        }
        idx[n] = i;
        w[n] = weight;
        ++n;
    }
    void addScaled(const Taps& t, float s)
    {
        for (int k = 0; k < t.n; ++k)
            add(t.idx[k], t.w[k] * s);
    }
};

// A bilinear fetch at normalised coordinate c of a side of n texels, edges
// clamped (GL_LINEAR with GL_CLAMP_TO_EDGE).
inline Taps fetch(float c, int n)
{
    const float u = c * float(n) - 0.5f;
    const float f0 = std::floor(u);
    const float f = u - f0;
    const int i = int(f0);
    Taps t;
    t.add(std::clamp(i, 0, n - 1), 1.0f - f);
    t.add(std::clamp(i + 1, 0, n - 1), f);
    return t;
}

// The normalised source coordinate of each destination texel centre along one
// axis: origin + scale x uv, as the GPU passes map them.
inline std::vector<float> coordinates(float origin, float scale, int dst)
{
    std::vector<float> c(static_cast<size_t>(dst));
    for (int j = 0; j < dst; ++j)
        c[size_t(j)] = origin + scale * ((float(j) + 0.5f) / float(dst));
    return c;
}

// The kernel's shape: offsets in source texels and the weights of the centre,
// each axis fetch and each diagonal fetch, and the normalisation.
struct Shape
{
    float axisOffset, diagOffset;
    float axisWeight, diagWeight;
    float norm;
};

// The kernel as a sum of three separable products. Rows first:
//   P1 = C + wa A, P2 = wa C, P3 = wd D (over source rows), then
//   out = norm (C.P1 + A.P2 + D.P3) (over source columns),
// which is C C + wa (A C + C A) + wd D D; A and D are the pairs of fetches.
struct Filter
{
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    std::vector<Taps> rowP1, rowP2, rowP3; // per destination row
    std::vector<Taps> colC, colA, colD;    // per destination column, norm included
    std::vector<int> firstRow, lastRow;    // source rows each destination row reads
    std::vector<int> firstCol, lastCol;    // source columns each destination column reads
    // Where every column reads its kernel within kSpan source columns from
    // step x j + base (all but the clamped edges): columns [regularFrom,
    // regularTo) with their weights per offset o < kEnd in planes
    // wC/wA/wD[o x n + (j - regularFrom)], for loops across columns in
    // vector registers.
    static constexpr int kSpan = 10;
    int step = 0, base = 0, regularFrom = 0, regularTo = 0, kEnd = 0;
    std::vector<float> wC, wA, wD;

    // xCoord/yCoord: each destination texel's normalised source coordinate.
    Filter(cv::Size src, const std::vector<float>& xCoord, const std::vector<float>& yCoord, const Shape& k)
        : srcW(src.width), srcH(src.height), dstW(int(xCoord.size())), dstH(int(yCoord.size()))
    {
        struct Axis
        {
            Taps centre, pairA, pairD;
        };
        auto axis = [&](float c, int n) {
            Axis a;
            const float da = k.axisOffset / float(n);
            const float dd = k.diagOffset / float(n);
            a.centre = fetch(c, n);
            a.pairA = fetch(c + da, n);
            a.pairA.addScaled(fetch(c - da, n), 1.0f);
            a.pairD = fetch(c + dd, n);
            a.pairD.addScaled(fetch(c - dd, n), 1.0f);
            return a;
        };
        for (float c : yCoord) {
            const Axis y = axis(c, srcH);
            Taps p1, p2, p3;
            p1.addScaled(y.centre, 1.0f);
            p1.addScaled(y.pairA, k.axisWeight);
            p2.addScaled(y.centre, k.axisWeight);
            p3.addScaled(y.pairD, k.diagWeight);
            int lo = srcH, hi = 0;
            for (const Taps* t : {&p1, &p2, &p3}) {
                for (int i = 0; i < t->n; ++i) {
                    lo = std::min(lo, t->idx[i]);
                    hi = std::max(hi, t->idx[i]);
                }
            }
            rowP1.push_back(p1);
            rowP2.push_back(p2);
            rowP3.push_back(p3);
            firstRow.push_back(lo);
            lastRow.push_back(hi);
        }
        for (float c : xCoord) {
            const Axis x = axis(c, srcW);
            Taps cc, a, d;
            cc.addScaled(x.centre, k.norm);
            a.addScaled(x.pairA, k.norm);
            d.addScaled(x.pairD, k.norm);
            colC.push_back(cc);
            colA.push_back(a);
            colD.push_back(d);
        }
        findRegularColumns();
        for (int j = 0; j < dstW; ++j) {
            int lo = srcW, hi = 0;
            for (const Taps* t : {&colC[size_t(j)], &colA[size_t(j)], &colD[size_t(j)]}) {
                for (int i = 0; i < t->n; ++i) {
                    lo = std::min(lo, t->idx[i]);
                    hi = std::max(hi, t->idx[i]);
                }
            }
            // A column of the vector loop reads its whole window.
            if (j >= regularFrom && j < regularTo) {
                lo = std::min(lo, step * j + base);
                hi = std::max(hi, step * j + base + kEnd - 1);
            }
            firstCol.push_back(lo);
            lastCol.push_back(hi);
        }
    }

    // The kernel of column j as weights over source columns step j + base + o.
    bool kernelOf(int j, float c[kSpan], float a[kSpan], float d[kSpan]) const
    {
        std::fill(c, c + kSpan, 0.0f);
        std::fill(a, a + kSpan, 0.0f);
        std::fill(d, d + kSpan, 0.0f);
        const int origin = step * j + base;
        for (auto [taps, out] : {std::pair<const Taps*, float*>{&colC[size_t(j)], c}, {&colA[size_t(j)], a},
                                 {&colD[size_t(j)], d}}) {
            for (int i = 0; i < taps->n; ++i) {
                const int o = taps->idx[i] - origin;
                if (o < 0 || o >= kSpan)
                    return false;
                out[o] += taps->w[i];
            }
        }
        return true;
    }

    void findRegularColumns()
    {
        if (dstW < 8)
            return;
        step = int(std::lround(double(srcW) / double(dstW)));
        const int mid = dstW / 2;
        int lo = srcW;
        for (const Taps* t : {&colC[size_t(mid)], &colA[size_t(mid)], &colD[size_t(mid)]})
            for (int i = 0; i < t->n; ++i)
                lo = std::min(lo, t->idx[i]);
        base = lo - step * mid;
        float c[kSpan], a[kSpan], d[kSpan];
        // A column whose whole window lies in the row: every offset may be read.
        auto regular = [&](int j) {
            return step * j + base >= 0 && step * j + base + kSpan <= srcW && kernelOf(j, c, a, d);
        };
        if (!regular(mid))
            return;
        int from = mid, to = mid + 1;
        while (from > 0 && regular(from - 1))
            --from;
        while (to < dstW && regular(to))
            ++to;
        regularFrom = from;
        regularTo = to;
        const int n = to - from;
        kEnd = 0;
        for (int j = from; j < to; ++j) {
            kernelOf(j, c, a, d);
            for (int o = 0; o < kSpan; ++o)
                if (c[o] != 0.0f || a[o] != 0.0f || d[o] != 0.0f)
                    kEnd = std::max(kEnd, o + 1);
        }
        wC.assign(size_t(kEnd) * size_t(n), 0.0f);
        wA.assign(size_t(kEnd) * size_t(n), 0.0f);
        wD.assign(size_t(kEnd) * size_t(n), 0.0f);
        for (int j = from; j < to; ++j) {
            kernelOf(j, c, a, d);
            for (int o = 0; o < kEnd; ++o) {
                wC[size_t(o) * size_t(n) + size_t(j - from)] = c[o];
                wA[size_t(o) * size_t(n) + size_t(j - from)] = a[o];
                wD[size_t(o) * size_t(n) + size_t(j - from)] = d[o];
            }
        }
    }

    // The source columns that destination columns [j0, j1) read.
    cv::Range sourceColumns(int j0, int j1) const
    {
        int lo = srcW, hi = 0;
        for (int j = j0; j < j1; ++j) {
            lo = std::min(lo, firstCol[size_t(j)]);
            hi = std::max(hi, lastCol[size_t(j)] + 1);
        }
        return lo < hi ? cv::Range(lo, hi) : cv::Range(0, 0);
    }

    // Destination rows [r0, r1), columns [j0, j1) (all by default), into dst
    // (CV_32F) from the source rows that row(i) gives, of which only the
    // columns sourceColumns(j0, j1) are read; work holds three source-wide
    // rows. The regular columns run in vectors, the clamped edges' few one
    // by one.
    template <typename RowFn>
    void run(int r0, int r1, RowFn row, cv::Mat& dst, std::vector<float>& work, int j0 = 0, int j1 = -1) const
    {
        if (j1 < 0)
            j1 = dstW;
        if (j0 >= j1)
            return;
        work.resize(size_t(srcW) * 3);
        float* p1 = work.data();
        float* p2 = p1 + srcW;
        float* p3 = p2 + srcW;
        const cv::Range source = sourceColumns(j0, j1);
        const int from = std::max(j0, regularFrom), to = std::min(j1, regularTo);
        const int stride = regularTo - regularFrom;
        // A range with no regular column (a narrow level has none) names no weights.
        const int at = to > from ? from - regularFrom : 0;
        const Regular regular{to - from, step * from + base, step, kEnd, wC.data() + at, wA.data() + at, wD.data() + at,
                              stride};
        for (int r = r0; r < r1; ++r) {
            combine(rowP1[size_t(r)], row, source, p1);
            combine(rowP2[size_t(r)], row, source, p2);
            combine(rowP3[size_t(r)], row, source, p3);
            float* o = dst.ptr<float>(r);
            if (to > from)
                kernels.regularColumns(regular, p1, p2, p3, o + from);
            for (int j = j0; j < j1; ++j) {
                if (j == from && to > from) {
                    j = to - 1;
                    continue;
                }
                const Taps& c = colC[size_t(j)];
                const Taps& a = colA[size_t(j)];
                const Taps& d = colD[size_t(j)];
                float s = 0.0f;
                for (int k = 0; k < c.n; ++k)
                    s += c.w[k] * p1[c.idx[k]];
                for (int k = 0; k < a.n; ++k)
                    s += a.w[k] * p2[a.idx[k]];
                for (int k = 0; k < d.n; ++k)
                    s += d.w[k] * p3[d.idx[k]];
                o[j] = s;
            }
        }
    }

private:
    // The build of the row loops this processor runs, chosen once.
    RowKernels kernels = rowKernels();

    // out = sum of w[k] x row(idx[k]) over the source columns cols.
    template <typename RowFn>
    void combine(const Taps& t, RowFn& row, cv::Range cols, float* out) const
    {
        const float* s[kMaxTaps];
        for (int k = 0; k < t.n; ++k)
            s[k] = row(t.idx[k]) + cols.start;
        kernels.combine(s, t.w, t.n, cols.size(), out + cols.start);
    }
};

// Row strips of a parallel loop: fn(r0, r1, work) with a scratch vector per
// thread's range.
template <typename Fn>
void forStrips(int rows, int stripRows, Fn fn)
{
    const int strips = (rows + stripRows - 1) / stripRows;
    auto body = [&](const cv::Range& range) {
        std::vector<float> work;
        for (int s = range.start; s < range.end; ++s)
            fn(s * stripRows, std::min(rows, (s + 1) * stripRows), work);
    };
    if (strips <= 1)
        body(cv::Range(0, strips));
    else
        cv::parallel_for_(cv::Range(0, strips), body);
}

}
