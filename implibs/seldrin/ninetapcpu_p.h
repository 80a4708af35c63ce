#pragma once
// The CPU form of the nine-fetch kernels of the GPU shaders (a centre fetch,
// four axis fetches and four diagonal ones, all bilinear with clamped edges),
// used by the CPU forms of the pyramid down-step and the deblur. Internal to
// Seldrin.
#include "cpuvectormath.h"
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace NineTapCpu {

// The 256-bit loops run where CpuVector::hasAvx2() (OpenCV's detection, so
// OPENCV_CPU_DISABLE can run the narrower ones here too). They add and
// multiply in the same order as the narrower loops, and without fused
// multiply-adds, so every path gives the same values.
using CpuVector::hasAvx2;

// out = sum of w[k] x s[k] over n values, the sum taken from k = 0 up, for
// a fixed number of taps (the loop over them unrolled).
template <int Taps>
__attribute__((target("avx2"))) inline int combineAvx2Taps(const float* const* s, const float* w, int n, float* out)
{
    __m256 wk[Taps];
    for (int k = 0; k < Taps; ++k)
        wk[k] = _mm256_set1_ps(w[k]);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        __m256 v = _mm256_mul_ps(wk[0], _mm256_loadu_ps(s[0] + c));
        for (int k = 1; k < Taps; ++k)
            v = _mm256_add_ps(v, _mm256_mul_ps(wk[k], _mm256_loadu_ps(s[k] + c)));
        _mm256_storeu_ps(out + c, v);
    }
    return c;
}

// The same for one to six taps; returns how many values were done.
inline int combineAvx2(const float* const* s, const float* w, int taps, int n, float* out)
{
    switch (taps) {
    case 1: return combineAvx2Taps<1>(s, w, n, out);
    case 2: return combineAvx2Taps<2>(s, w, n, out);
    case 3: return combineAvx2Taps<3>(s, w, n, out);
    case 4: return combineAvx2Taps<4>(s, w, n, out);
    case 5: return combineAvx2Taps<5>(s, w, n, out);
    case 6: return combineAvx2Taps<6>(s, w, n, out);
    default: return 0;
    }
}

// Eight even and eight odd values from p[0..15].
__attribute__((target("avx2"))) inline void deinterleaveAvx2(const float* p, __m256& even, __m256& odd)
{
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
    odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
}

// Up to six weighted source indices along one axis.
struct Taps
{
    int n = 0;
    int idx[6];
    float w[6];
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

    // Destination rows [r0, r1) into dst (CV_32F) from the source rows that
    // row(i) gives; work holds three source-wide rows. The sums run in the
    // same order in the vector and the scalar loops, so a pixel's value does
    // not depend on which of them computed it.
    template <typename RowFn>
    void run(int r0, int r1, RowFn row, cv::Mat& dst, std::vector<float>& work) const
    {
        work.resize(size_t(srcW) * 3);
        float* p1 = work.data();
        float* p2 = p1 + srcW;
        float* p3 = p2 + srcW;
        for (int r = r0; r < r1; ++r) {
            combine(rowP1[size_t(r)], row, p1);
            combine(rowP2[size_t(r)], row, p2);
            combine(rowP3[size_t(r)], row, p3);
            float* o = dst.ptr<float>(r);
            if (regularTo > regularFrom)
                regularColumns(p1, p2, p3, o);
            for (int j = 0; j < dstW; ++j) {
                if (j == regularFrom && regularTo > regularFrom) {
                    j = regularTo - 1;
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
    // out = sum of w[k] x row(idx[k]) over a source-wide row.
    template <typename RowFn>
    void combine(const Taps& t, RowFn& row, float* out) const
    {
        const float* s[6];
        for (int k = 0; k < t.n; ++k)
            s[k] = row(t.idx[k]);
        int c = 0;
        if (hasAvx2())
            c = combineAvx2(s, t.w, t.n, srcW, out);
#if CV_SIMD
        const int L = cv::v_float32::nlanes;
        cv::v_float32 w[6];
        for (int k = 0; k < t.n; ++k)
            w[k] = cv::vx_setall_f32(t.w[k]);
        for (; c + L <= srcW; c += L) {
            cv::v_float32 v = w[0] * cv::vx_load(s[0] + c);
            for (int k = 1; k < t.n; ++k)
                v = v + w[k] * cv::vx_load(s[k] + c);
            cv::v_store(out + c, v);
        }
#endif
        for (; c < srcW; ++c) {
            float v = t.w[0] * s[0][c];
            for (int k = 1; k < t.n; ++k)
                v += t.w[k] * s[k][c];
            out[c] = v;
        }
    }

    // The step-2 columns eight at a time; returns how many were done.
    __attribute__((target("avx2"))) int regularColumnsAvx2(const float* p1, const float* p2, const float* p3,
                                                           float* out, int n, int first) const
    {
        const int kPairs = (kEnd + 1) / 2;
        int j = 0;
        for (; j + 8 <= n && first + 2 * (j + 7) + 2 * kPairs - 1 < srcW; j += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (int kp = 0; kp < kPairs; ++kp) {
                const int at = first + 2 * j + 2 * kp;
                __m256 e1, o1, e2, o2, e3, o3;
                deinterleaveAvx2(p1 + at, e1, o1);
                deinterleaveAvx2(p2 + at, e2, o2);
                deinterleaveAvx2(p3 + at, e3, o3);
                const size_t k = size_t(2 * kp) * size_t(n) + size_t(j);
                acc = _mm256_add_ps(acc, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(&wC[k]), e1),
                                                                     _mm256_mul_ps(_mm256_loadu_ps(&wA[k]), e2)),
                                                       _mm256_mul_ps(_mm256_loadu_ps(&wD[k]), e3)));
                if (2 * kp + 1 < kEnd) {
                    const size_t k1 = k + size_t(n);
                    acc = _mm256_add_ps(acc,
                                        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(&wC[k1]), o1),
                                                                    _mm256_mul_ps(_mm256_loadu_ps(&wA[k1]), o2)),
                                                      _mm256_mul_ps(_mm256_loadu_ps(&wD[k1]), o3)));
                }
            }
            _mm256_storeu_ps(out + j, acc);
        }
        return j;
    }

    // The columns whose kernels lie at a fixed step.
    void regularColumns(const float* p1, const float* p2, const float* p3, float* o) const
    {
        const int n = regularTo - regularFrom;
        float* out = o + regularFrom;
        const int first = step * regularFrom + base;
        int j = 0;
        if (step == 2 && hasAvx2())
            j = regularColumnsAvx2(p1, p2, p3, out, n, first);
#if CV_SIMD
        const int L = cv::v_float32::nlanes;
        if (step == 2) {
            // Even and odd source columns apart: offsets o and o + 1 of a
            // pair come from one deinterleaving load of each row.
            const int kPairs = (kEnd + 1) / 2;
            // The last source column a vector of outputs from j0 reads.
            auto lastRead = [&](int j0) { return first + 2 * (j0 + L - 1) + 2 * kPairs - 1; };
            for (; j + L <= n && lastRead(j) < srcW; j += L) {
                cv::v_float32 acc = cv::vx_setzero_f32();
                for (int kp = 0; kp < kPairs; ++kp) {
                    const int at = first + 2 * j + 2 * kp;
                    cv::v_float32 e1, o1, e2, o2, e3, o3;
                    cv::v_load_deinterleave(p1 + at, e1, o1);
                    cv::v_load_deinterleave(p2 + at, e2, o2);
                    cv::v_load_deinterleave(p3 + at, e3, o3);
                    const size_t k = size_t(2 * kp) * size_t(n) + size_t(j);
                    acc = acc + (cv::vx_load(&wC[k]) * e1 + cv::vx_load(&wA[k]) * e2 + cv::vx_load(&wD[k]) * e3);
                    if (2 * kp + 1 < kEnd) {
                        const size_t k1 = k + size_t(n);
                        acc = acc + (cv::vx_load(&wC[k1]) * o1 + cv::vx_load(&wA[k1]) * o2
                                     + cv::vx_load(&wD[k1]) * o3);
                    }
                }
                cv::v_store(out + j, acc);
            }
        }
#endif
        for (; j < n; ++j) {
            float s = 0.0f;
            for (int k = 0; k < kEnd; ++k) {
                const size_t w = size_t(k) * size_t(n) + size_t(j);
                const int at = first + step * j + k;
                s += wC[w] * p1[at] + wA[w] * p2[at] + wD[w] * p3[at];
            }
            out[j] = s;
        }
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
