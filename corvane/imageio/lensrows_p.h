#pragma once
// The row loops of the lens correction's coordinates, built twice: at the
// baseline (lensgrid.cpp) and for processors with AVX2 (lensrows_avx2.cpp,
// vl_avx2_source()), on OpenCV's universal intrinsics, whose lanes compute the
// same bits in both builds (neither contracts a multiply-add). Internal
// linkage: each build keeps its own copy.
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace LensRows {

// What every row of one image's coordinates shares, in lensfun's normalized
// units: the columns' x, the distortion's factors and the way back to pixels.
struct Model
{
    enum class Distortion { None, Poly3, PTLens };
    enum class Tca { None, Linear, Poly3, Poly3Root };

    // Each column's x.
    const float* x = nullptr;
    // Per channel, the x of the column whose distortion factor the channel's
    // x (factorX) or y (factorY) is multiplied by.
    const float* factorX[3] = {};
    const float* factorY[3] = {};
    // The scale applied before the distortion (1 for none).
    float scale = 1.0f;
    // The distortion's factor of a point at radius r: k1 r^2 + k0 (Poly3,
    // k0 = 1 - k1) or a r^3 + b r^2 + c r + d (PTLens). lensfun's four-lane
    // form takes r as the approximate reciprocal of the approximate reciprocal
    // square root of r^2 and d as 1 - (b + c + a) in float (dFour), its
    // one-lane form the square root and 1 - a - b - c in double (dOne).
    Distortion distortion = Distortion::None;
    float k1 = 0.0f, k0 = 1.0f;
    float a = 0.0f, b = 0.0f, c = 0.0f, dFour = 1.0f, dOne = 1.0f;
    // The samples [0, fourLane) of a row, in storage order (red, green, blue
    // of each pixel), are those lensfun's four-lane form takes.
    int fourLane = 0;
    // The lateral chromatic aberration of red and blue (channels 0 and 2):
    // a factor v (Linear), or v + b r^2 (Poly3), or v + c r + b r^2 with r
    // the square root (Poly3Root), r^2 from the sample's own coordinates.
    Tca tca = Tca::None;
    float tcaV[3] = {1.0f, 1.0f, 1.0f}, tcaC[3] = {}, tcaB[3] = {};
    // Back to pixels: (v + centre) * unscale, in double precision.
    double centerX = 0.0, centerY = 0.0, unscale = 1.0;
};

struct Kernels
{
    // Columns [j0, j1) of the row whose normalized y is y: each channel's
    // pixel coordinates, x and y interleaved, into rows[c].
    void (*coordinates)(const Model& m, float y, int j0, int j1, float* const* rows);
    // Pixel coordinates (x and y interleaved) of [j0, j1) into cv::remap's
    // fixed-point maps, as remap converts floating-point ones itself: the
    // whole pixel (CV_16SC2) and the fraction in 1/32ths (CV_16UC1).
    void (*fixed)(const float* xy, short* whole, ushort* fraction, int j0, int j1);
};

// The AVX2 build's kernels, a constant table (made without running any of
// its code); run only where OpenCV's detection finds AVX2.
extern const Kernels avx2;

// The table a row runs here: avx2 where OpenCV's detection finds AVX2 (so
// OPENCV_CPU_DISABLE and cv::setUseOptimized reach it), else the baseline
// build's; both give the same bits.
const Kernels& chosen();

// Whether this build gives the four-lane form's approximate roots (x86's
// reciprocal square root and reciprocal, as lensfun's form uses them).
#if defined(__SSE__)
constexpr bool kFourLaneRoots = true;
#else
constexpr bool kFourLaneRoots = false;
#endif

} // namespace LensRows

namespace {

using LensModel = LensRows::Model;

#if defined(__SSE__)
// r from r^2 as lensfun's four-lane form takes it: one lane of rcpps over
// rsqrtps, which give the same approximation in every width.
[[maybe_unused]] inline float lensFourLaneRoot(float rr)
{
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(rr))));
}
#endif

// The distortion's factor for a point of scaled coordinates whose squares
// sum to rr, in the form lensfun gives that point.
[[maybe_unused]] inline float lensFactor(const LensModel& m, float rr, bool fourLane)
{
    if (m.distortion == LensModel::Distortion::Poly3)
        return rr * m.k1 + m.k0;
#if defined(__SSE__)
    if (fourLane) {
        const float r = lensFourLaneRoot(rr);
        return ((rr * m.a) * r + m.dFour) + (rr * m.b + r * m.c);
    }
#endif
    const float r = std::sqrt(rr);
    return (((rr * m.a) * r + rr * m.b) + r * m.c) + m.dOne;
}

[[maybe_unused]] inline void lensTca(const LensModel& m, int c, float& x, float& y)
{
    switch (m.tca) {
    case LensModel::Tca::None:
        return;
    case LensModel::Tca::Linear:
        x = x * m.tcaV[c];
        y = y * m.tcaV[c];
        return;
    case LensModel::Tca::Poly3:
    case LensModel::Tca::Poly3Root: {
        const float rr = x * x + y * y;
        const float p = m.tca == LensModel::Tca::Poly3 ? rr * m.tcaB[c] + m.tcaV[c]
                                                       : (std::sqrt(rr) * m.tcaC[c] + m.tcaB[c] * rr) + m.tcaV[c];
        x = x * p;
        y = y * p;
        return;
    }
    }
}

[[maybe_unused]] inline float lensToPixels(float v, double center, double unscale)
{
    return float((double(v) + center) * unscale);
}

#if CV_SIMD && CV_SIMD_64F
// The vector forms of the above, lane for lane the same operations.
struct LensLanes
{
    using VF = cv::v_float32;
    using VD = cv::v_float64;

    const LensModel& m;
    VF scale, yy, k1, k0, a, b, c, dFour, dOne;
    VD cx, cy, unscale;

    explicit LensLanes(const LensModel& model, float yys)
        : m(model), scale(cv::vx_setall_f32(model.scale)), yy(cv::vx_setall_f32(yys)), k1(cv::vx_setall_f32(model.k1))
        , k0(cv::vx_setall_f32(model.k0)), a(cv::vx_setall_f32(model.a)), b(cv::vx_setall_f32(model.b))
        , c(cv::vx_setall_f32(model.c)), dFour(cv::vx_setall_f32(model.dFour)), dOne(cv::vx_setall_f32(model.dOne))
        , cx(cv::vx_setall_f64(model.centerX)), cy(cv::vx_setall_f64(model.centerY))
        , unscale(cv::vx_setall_f64(model.unscale))
    {
    }

    // Whether the four-lane form's roots have a vector form in this build.
    static constexpr bool fourLaneRoots()
    {
#if defined(__SSE__) && (CV_SIMD_WIDTH == 16 || CV_SIMD_WIDTH == 32)
        return true;
#else
        return false;
#endif
    }

    static VF fourLaneRoot(const VF& rr)
    {
#if defined(__SSE__) && CV_SIMD_WIDTH == 32
        return VF(_mm256_rcp_ps(_mm256_rsqrt_ps(rr.val)));
#elif defined(__SSE__) && CV_SIMD_WIDTH == 16
        return VF(_mm_rcp_ps(_mm_rsqrt_ps(rr.val)));
#else
        return rr;
#endif
    }

    VF factor(const float* x, bool fourLane) const
    {
        const VF xs = cv::vx_load(x) * scale;
        const VF rr = xs * xs + yy;
        if (m.distortion == LensModel::Distortion::Poly3)
            return rr * k1 + k0;
        if (fourLane) {
            const VF r = fourLaneRoot(rr);
            return ((rr * a) * r + dFour) + (rr * b + r * c);
        }
        const VF r = cv::v_sqrt(rr);
        return (((rr * a) * r + rr * b) + r * c) + dOne;
    }

    void tca(int ch, VF& x, VF& y) const
    {
        if (m.tca == LensModel::Tca::None)
            return;
        const VF v = cv::vx_setall_f32(m.tcaV[ch]);
        if (m.tca == LensModel::Tca::Linear) {
            x = x * v;
            y = y * v;
            return;
        }
        const VF rr = x * x + y * y;
        const VF bb = cv::vx_setall_f32(m.tcaB[ch]);
        const VF p = m.tca == LensModel::Tca::Poly3 ? rr * bb + v
                                                     : (cv::v_sqrt(rr) * cv::vx_setall_f32(m.tcaC[ch]) + bb * rr) + v;
        x = x * p;
        y = y * p;
    }

    VF toPixels(const VF& v, const VD& center) const
    {
        return cv::v_cvt_f32((cv::v_cvt_f64(v) + center) * unscale, (cv::v_cvt_f64_high(v) + center) * unscale);
    }

    // Columns [j, j + lanes) with every sample in one form.
    void columns(int j, const VF& ys, bool fourLane, float* const* rows) const
    {
        const VF xs = cv::vx_load(m.x + j) * scale;
        for (int ch = 0; ch < 3; ++ch) {
            VF px = xs, py = ys;
            if (m.distortion != LensModel::Distortion::None) {
                px = px * factor(m.factorX[ch] + j, fourLane);
                py = py * factor(m.factorY[ch] + j, fourLane);
            }
            if (ch != 1)
                tca(ch, px, py);
            cv::v_store_interleave(rows[ch] + 2 * j, toPixels(px, cx), toPixels(py, cy));
        }
    }
};
#endif

[[maybe_unused]] void lensCoordinatesRow(const LensModel& m, float y, int j0, int j1, float* const* rows)
{
    const float ys = y * m.scale;
    const float yy = ys * ys;
    int j = j0;
#if CV_SIMD && CV_SIMD_64F
    const int n = cv::v_float32::nlanes;
    const LensLanes lanes(m, yy);
    const cv::v_float32 vys = cv::vx_setall_f32(ys);
    const bool ptlens = m.distortion == LensModel::Distortion::PTLens;
    // With lensfun's groups of four, the columns whose three samples all lie
    // in them (the last column or two follow one at a time); without, every
    // column in the one-lane form.
    if (m.fourLane > 0) {
        const int end = (ptlens && !LensLanes::fourLaneRoots()) ? j : std::min(j1, m.fourLane / 3);
        for (; j + n <= end; j += n)
            lanes.columns(j, vys, true, rows);
    } else {
        for (; j + n <= j1; j += n)
            lanes.columns(j, vys, false, rows);
    }
#endif
    for (; j < j1; ++j) {
        const float xs = m.x[j] * m.scale;
        for (int c = 0; c < 3; ++c) {
            float px = xs, py = ys;
            if (m.distortion != LensModel::Distortion::None) {
                const bool fourLane = 3 * j + c < m.fourLane;
                const float fx = m.factorX[c][j] * m.scale, fy = m.factorY[c][j] * m.scale;
                px = px * lensFactor(m, fx * fx + yy, fourLane);
                py = py * lensFactor(m, fy * fy + yy, fourLane);
            }
            if (c != 1)
                lensTca(m, c, px, py);
            rows[c][2 * j] = lensToPixels(px, m.centerX, m.unscale);
            rows[c][2 * j + 1] = lensToPixels(py, m.centerY, m.unscale);
        }
    }
}

[[maybe_unused]] void lensFixedRow(const float* xy, short* whole, ushort* fraction, int j0, int j1)
{
    constexpr int bits = cv::INTER_BITS, size = cv::INTER_TAB_SIZE;
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    const cv::v_float32 scale = cv::vx_setall_f32(float(size));
    const cv::v_int32 mask = cv::vx_setall_s32(size - 1);
    for (; j + 2 * n <= j1; j += 2 * n) {
        cv::v_float32 x0, y0, x1, y1;
        cv::v_load_deinterleave(xy + 2 * j, x0, y0);
        cv::v_load_deinterleave(xy + 2 * (j + n), x1, y1);
        const cv::v_int32 ix0 = cv::v_round(x0 * scale), iy0 = cv::v_round(y0 * scale);
        const cv::v_int32 ix1 = cv::v_round(x1 * scale), iy1 = cv::v_round(y1 * scale);
        const cv::v_int32 f0 = cv::v_shl<bits>(iy0 & mask) + (ix0 & mask);
        const cv::v_int32 f1 = cv::v_shl<bits>(iy1 & mask) + (ix1 & mask);
        cv::v_store_interleave(whole + 2 * j, cv::v_pack(cv::v_shr<bits>(ix0), cv::v_shr<bits>(ix1)),
                               cv::v_pack(cv::v_shr<bits>(iy0), cv::v_shr<bits>(iy1)));
        cv::v_store(fraction + j, cv::v_pack_u(f0, f1));
    }
#endif
    for (; j < j1; ++j) {
        const int ix = cvRound(xy[2 * j] * float(size)), iy = cvRound(xy[2 * j + 1] * float(size));
        whole[2 * j] = cv::saturate_cast<short>(ix >> bits);
        whole[2 * j + 1] = cv::saturate_cast<short>(iy >> bits);
        fraction[j] = ushort((iy & (size - 1)) * size + (ix & (size - 1)));
    }
}

} // namespace
