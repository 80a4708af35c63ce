#pragma once
// The detail and luma passes' kernels (see breviocpu.h), built once for each
// vector width: breviocpu.cpp includes this for four lanes, breviocpu_avx2.cpp
// for eight, breviocpu_avx512.cpp for sixteen (seldrin/cpuvectormath.h), each
// in a namespace of its own.
#include "breviocpubands_p.h"
#include "seldrin/cpuvectormath.h"
#include "corvane/largemat.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cmath>

namespace VL_CPU_FORM(BrevioCpu) {

// Every pass is a map from a pixel to a pixel, run a vector of pixels at a time
// (cpuvectormath.h) over rows spread on OpenCV's pool, into images whose
// memory is kept from one block to the next (largemat.h: a fresh image's page
// faults otherwise cost more than the pass).
namespace {

using namespace VL_CPU_VECTOR;

// This file's mix, a (1 - t) + b t, as the detail shader writes it.
inline VF blend(const VF& a, const VF& b, const VF& t)
{
    return a * (vf(1.0f) - t) + b * t;
}

inline VF smoothstep(float e0, float e1, const VF& x)
{
    const VF t = clamp((x - vf(e0)) / vf(e1 - e0), 0.0f, 1.0f);
    return t * t * (vf(3.0f) - vf(2.0f) * t);
}

// -1, 0 or 1 as x is below, at or above 0.
inline VF sign(const VF& x)
{
    return cv::v_select(x > vf(0.0f), vf(1.0f), cv::v_select(x < vf(0.0f), vf(-1.0f), vf(0.0f)));
}

// Rows of an image in parallel, a few per task.
template <typename Fn>
void rows(int n, Fn fn)
{
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            fn(y);
    }, std::max(1, n / 8));
}

constexpr float kR = 0.2126f, kG = 0.7152f, kB = 0.0722f;

}

namespace {


// dadj() of detailadj.frag: one band difference amplified or flattened, the
// three forms (overall, shadow, highlight) blended by the base's level.
VF adjust(const VF& value, const VF& base, const Band& b, float gl)
{
    const VF d = value - base;
    const VF n = cv::v_abs(d);
    const VF tw = smoothstep(0.0f, b.g[3], n);
    const VF tl = smoothstep(0.0f, gl, n);
    // |n k|^g as 2^(g (log2 n + log2 |k|)): one logarithm for the three
    // gains; 0 where n is.
    const VF log2n = vlog2(n);
    const VF positive = n >= vf(1.17549435e-38f);
    VF r[3];
    for (int i = 0; i < 3; ++i) {
        const VF nl = n * vf(b.k[i]);
        // A negative gain inverts the difference; the power keeps that sign.
        const VF ng = b.k[i] == 0.0f
                          ? vf(0.0f)
                          : sign(nl) * cv::v_select(positive,
                                                    vexp2(vf(b.g[i]) * (log2n + vf(std::log2(std::fabs(b.k[i]))))),
                                                    vf(0.0f));
        const VF nb = blend(ng, nl, tw);
        r[i] = blend(cv::v_min(ng, cv::v_min(nl, n)), nb, tl);
    }
    VF o = blend(r[1], r[0], smoothstep(0.1f, 0.6f, base));
    o = blend(o, r[2], smoothstep(0.4f, 0.9f, base));
    return o * sign(d);
}


}

cv::Mat luma(const cv::Mat& rgb)
{
    VL_KERNEL_CHECK(rgb.type() == CV_32FC3);
    cv::Mat y = largeMat(rgb.size(), CV_32F);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        float* o = y.ptr<float>(r);
        forGroups(rgb.cols, [&](int x, int n) {
            VF cr, cg, cb;
            load3(s + 3 * x, n, cr, cg, cb);
            store(o + x, stored16(vf(kR) * cr + vf(kG) * cg + vf(kB) * cb), n);
        });
    });
    return y;
}

cv::Mat rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation)
{
    VL_KERNEL_CHECK(rgb.type() == CV_32FC3 && adjustedY.type() == CV_32F && rgb.size() == adjustedY.size());
    cv::Mat out = largeMat(rgb.size(), CV_32FC3);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        const float* ya = adjustedY.ptr<float>(r);
        float* o = out.ptr<float>(r);
        forGroups(rgb.cols, [&](int x, int n) {
            VF src[3];
            load3(s + 3 * x, n, src[0], src[1], src[2]);
            const VF yOut = clamp(load(ya + x, n), 0.0f, 1.0f);
            const VF yIn = vf(0.299f) * src[0] + vf(0.518f) * src[1] + vf(0.183f) * src[2];
            const VF gain = (yOut + vf(0.01f)) / (yIn + vf(0.01f));
            const VF k = satCompensation ? vf(satFactor) / clamp(gain, 0.25f, 1.0f) : vf(satFactor);
            VF v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = blend(yOut, gain * src[i], k);
            const VF m = cv::v_max(cv::v_max(v[0], v[1]), v[2]);
            const VF a = cv::v_select(m > vf(1.0f), clamp((m - vf(1.0f)) / (m - yOut), 0.0f, 1.0f), vf(0.0f));
            for (int i = 0; i < 3; ++i)
                v[i] = stored16(blend(v[i], yOut, a));
            store3(o + 3 * x, v[0], v[1], v[2], n);
        });
    });
    return out;
}

cv::Mat withLuma(const cv::Mat& y, const cv::Mat& rgb)
{
    VL_KERNEL_CHECK(rgb.type() == CV_32FC3 && y.type() == CV_32F && rgb.size() == y.size());
    cv::Mat out = largeMat(rgb.size(), CV_32FC3);
    rows(rgb.rows, [&](int r) {
        const float* s = rgb.ptr<float>(r);
        const float* yy = y.ptr<float>(r);
        float* o = out.ptr<float>(r);
        forGroups(rgb.cols, [&](int x, int n) {
            // The offset keeps the ratio finite on black pixels.
            VF c[3];
            load3(s + 3 * x, n, c[0], c[1], c[2]);
            for (VF& v : c)
                v = v + vf(0.02f);
            const VF old = vf(kR) * c[0] + vf(kG) * c[1] + vf(kB) * c[2];
            const VF k = (load(yy + x, n) + vf(0.02f)) / old;
            for (VF& v : c)
                v = stored16(k * v - vf(0.02f));
            store3(o + 3 * x, c[0], c[1], c[2], n);
        });
    });
    return out;
}

cv::Mat detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
               const DetailBands& u)
{
    VL_KERNEL_CHECK(y.type() == CV_32F && small.type() == CV_8U && medium.type() == CV_8U && large.type() == CV_8U);
    const Band& sb = u.small;
    const Band& mb = u.medium;
    const Band& lb = u.large;
    const float* m = u.mid;
    const float* bw = u.bw;
    cv::Mat out = largeMat(y.size(), CV_32F);
    rows(y.rows, [&](int r) {
        const float* yy = y.ptr<float>(r);
        const uchar* p1 = small.ptr<uchar>(r);
        const uchar* p2 = medium.ptr<uchar>(r);
        const uchar* p3 = large.ptr<uchar>(r);
        float* o = out.ptr<float>(r);
        forGroups(y.cols, [&](int x, int n) {
            const VF b1 = load(p1 + x, n) / vf(255.0f), b2 = load(p2 + x, n) / vf(255.0f);
            const VF b3 = load(p3 + x, n) / vf(255.0f);
            const VF dY = b3 - vf(m[0]);
            const VF k = blend(vf(m[2]), vf(m[3]), smoothstep(-0.05f, 0.05f, dY));
            VF acc = vf(m[1]) + k * dY;
            acc = acc + adjust(b2, b3, lb, 0.002f);
            acc = acc + adjust(b1, b2, mb, 0.005f);
            acc = acc + adjust(load(yy + x, n), b1, sb, 0.01f);
            VF yb = acc - vf(bw[0]);
            yb = yb * blend(vf(bw[1]), vf(1.0f), smoothstep(-0.02f, 0.02f, yb)) + vf(bw[0]);
            VF yw = acc - vf(bw[2]);
            yw = yw * blend(vf(1.0f), vf(bw[3]), smoothstep(-0.02f, 0.02f, yw)) + vf(bw[2]);
            const VF v = cv::v_select(acc < vf(bw[0]), yb, cv::v_select(acc > vf(bw[2]), yw, acc));
            store(o + x, stored16(v), n);
        });
    });
    return out;
}

// Declared extern first: a constant at namespace scope is otherwise seen in
// its own file only.
extern const BrevioKernels kernels;
const BrevioKernels kernels{luma, rgbFromLuma, withLuma, detail};

}
