#pragma once
// The nine-fetch filter's loops across a row (NineTapCpu::RowKernels), built
// once for each vector width: ninetapcpu.cpp includes this for four lanes,
// ninetapcpu_avx2.cpp for eight, ninetapcpu_avx512.cpp for sixteen
// (cpuvectormath.h). Each build lives in a namespace of its own. Every lane adds and multiplies in the
// order of the filter's sums, without fused multiply-adds, so both builds,
// and a row's short group at its end, give the same values.
#include "cpuvectormath.h"
#include "ninetapcpu_p.h"

namespace VL_CPU_FORM(NineTapCpu) {

namespace {

using namespace VL_CPU_VECTOR;
using NineTapCpu::Regular;

// out = sum of w[k] x rows[k] over n values, the sum taken from k = 0 up, for
// a fixed number of taps (the loop over them unrolled).
template <int Taps>
void combineTaps(const float* const* rows, const float* weights, int n, float* out)
{
    VF w[Taps];
    for (int k = 0; k < Taps; ++k)
        w[k] = vf(weights[k]);
    forGroups(n, [&](int c, auto count) {
        VF v = w[0] * load(rows[0] + c, count);
        for (int k = 1; k < Taps; ++k)
            v = v + w[k] * load(rows[k] + c, count);
        store(out + c, v, count);
    });
}

void combine(const float* const* rows, const float* weights, int taps, int n, float* out)
{
    VL_KERNEL_CHECK(taps >= 1 && taps <= NineTapCpu::kMaxTaps);
    switch (taps) {
    case 1: return combineTaps<1>(rows, weights, n, out);
    case 2: return combineTaps<2>(rows, weights, n, out);
    case 3: return combineTaps<3>(rows, weights, n, out);
    case 4: return combineTaps<4>(rows, weights, n, out);
    case 5: return combineTaps<5>(rows, weights, n, out);
    default: return combineTaps<6>(rows, weights, n, out);
    }
}

// The values a group of count outputs reads at offsets o and o + 1 of their
// windows, which start step source columns apart (Step 0: r.step, known at
// run time): one deinterleaving load at step 2, two loads at step 1.
template <int Step>
void offsetPair(const float* p, [[maybe_unused]] int step, int count, VF& at0, VF& at1)
{
    if constexpr (Step == 2) {
        load2(p, count, at0, at1);
    } else if constexpr (Step == 1) {
        at0 = load(p, count);
        at1 = load(p + 1, count);
    } else {
        float t0[kLanes] = {}, t1[kLanes] = {};
        for (int i = 0; i < count; ++i) {
            t0[i] = p[step * i];
            t1[i] = p[step * i + 1];
        }
        at0 = vload(t0);
        at1 = vload(t1);
    }
}

// Output j = sum over offsets o < r.taps of c[o] p1 + a[o] p2 + d[o] p3 at
// source column r.first + r.step j + o, the offsets from 0 up, two at a time
// (the weights of offset o at c + o r.stride).
template <int Step>
void regularColumnsAt(const Regular& r, const float* p1, const float* p2, const float* p3, float* out)
{
    const int pairs = (r.taps + 1) / 2;
    const int n = r.n, taps = r.taps, step = r.step, stride = r.stride;
    forGroups(n, [&](int j, auto count) {
        VF acc = vf(0.0f);
        const float* c = r.c + j;
        const float* a = r.a + j;
        const float* d = r.d + j;
        const int first = r.first + step * j;
        for (int kp = 0; kp < pairs; ++kp) {
            VF c0, c1, a0, a1, d0, d1;
            offsetPair<Step>(p1 + first + 2 * kp, step, count, c0, c1);
            offsetPair<Step>(p2 + first + 2 * kp, step, count, a0, a1);
            offsetPair<Step>(p3 + first + 2 * kp, step, count, d0, d1);
            acc = acc + (load(c, count) * c0 + load(a, count) * a0 + load(d, count) * d0);
            c += stride, a += stride, d += stride;
            if (2 * kp + 1 < taps) {
                acc = acc + (load(c, count) * c1 + load(a, count) * a1 + load(d, count) * d1);
                c += stride, a += stride, d += stride;
            }
        }
        store(out + j, acc, count);
    });
}

void regularColumns(const Regular& r, const float* p1, const float* p2, const float* p3, float* out)
{
    switch (r.step) {
    case 1: return regularColumnsAt<1>(r, p1, p2, p3, out);
    case 2: return regularColumnsAt<2>(r, p1, p2, p3, out);
    default: return regularColumnsAt<0>(r, p1, p2, p3, out);
    }
}

}

// Declared extern first: a constant at namespace scope is otherwise seen in
// its own file only.
extern const NineTapCpu::RowKernels kernels;
const NineTapCpu::RowKernels kernels{combine, regularColumns};

}
