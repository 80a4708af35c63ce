#pragma once
// The row loops of the lens correction's coordinates, built twice: at the
// baseline (lensgrid.cpp) and for processors with AVX2 (lensrows_avx2.cpp,
// vl_avx2_source()), on OpenCV's universal intrinsics, whose lanes compute the
// same bits in both builds (neither contracts a multiply-add). Internal
// linkage: each build keeps its own copy.
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace LensRows {

// What every row of one image's coordinates shares, in lensfun's normalized
// units: the columns' x, the distortion's factors and the way back to pixels.
struct Model
{
    // Each column's x.
    const float* x = nullptr;
    // Per channel, the x of the column whose distortion factor the channel's
    // x (factorX) or y (factorY) is multiplied by.
    const float* factorX[3] = {};
    const float* factorY[3] = {};
    // The scale applied before the distortion (1 for none).
    float scale = 1.0f;
    // The distortion's factor is k1 * r^2 + k0 (k0 = 1 - k1), when distort.
    bool distort = false;
    float k1 = 0.0f, k0 = 1.0f;
    // Each channel's lateral chromatic factor (1 for none).
    float tca[3] = {1.0f, 1.0f, 1.0f};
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

// The AVX2 build's kernels; only where the processor has AVX2.
Kernels avx2Kernels();

} // namespace LensRows

namespace {

// The distortion's factor of a point whose normalized coordinates are (x, y),
// y^2 already squared: k1 * (x^2 + y^2) + k0, rounded step by step.
[[maybe_unused]] inline float lensFactor(float x, float yy, float k1, float k0)
{
    return (x * x + yy) * k1 + k0;
}

[[maybe_unused]] inline float lensToPixels(float v, double center, double unscale)
{
    return float((double(v) + center) * unscale);
}

[[maybe_unused]] void lensCoordinatesRow(const LensRows::Model& m, float y, int j0, int j1, float* const* rows)
{
    const float ys = y * m.scale;
    const float yy = ys * ys;
    int j = j0;
#if CV_SIMD && CV_SIMD_64F
    const int n = cv::v_float32::nlanes;
    const cv::v_float32 scale = cv::vx_setall_f32(m.scale), k1 = cv::vx_setall_f32(m.k1),
                        k0 = cv::vx_setall_f32(m.k0), vys = cv::vx_setall_f32(ys), vyy = cv::vx_setall_f32(yy);
    const cv::v_float64 cx = cv::vx_setall_f64(m.centerX), cy = cv::vx_setall_f64(m.centerY),
                        unscale = cv::vx_setall_f64(m.unscale);
    auto factor = [&](const float* x) {
        const cv::v_float32 xs = cv::vx_load(x) * scale;
        return (xs * xs + vyy) * k1 + k0;
    };
    auto toPixels = [&](const cv::v_float32& v, const cv::v_float64& center) {
        return cv::v_cvt_f32((cv::v_cvt_f64(v) + center) * unscale, (cv::v_cvt_f64_high(v) + center) * unscale);
    };
    for (; j + n <= j1; j += n) {
        const cv::v_float32 xs = cv::vx_load(m.x + j) * scale;
        for (int c = 0; c < 3; ++c) {
            cv::v_float32 px = xs, py = vys;
            if (m.distort) {
                px = px * factor(m.factorX[c] + j);
                py = py * factor(m.factorY[c] + j);
            }
            if (m.tca[c] != 1.0f) {
                const cv::v_float32 t = cv::vx_setall_f32(m.tca[c]);
                px = px * t;
                py = py * t;
            }
            cv::v_store_interleave(rows[c] + 2 * j, toPixels(px, cx), toPixels(py, cy));
        }
    }
#endif
    for (; j < j1; ++j) {
        const float xs = m.x[j] * m.scale;
        for (int c = 0; c < 3; ++c) {
            float px = xs, py = ys;
            if (m.distort) {
                px = px * lensFactor(m.factorX[c][j] * m.scale, yy, m.k1, m.k0);
                py = py * lensFactor(m.factorY[c][j] * m.scale, yy, m.k1, m.k0);
            }
            if (m.tca[c] != 1.0f) {
                px = px * m.tca[c];
                py = py * m.tca[c];
            }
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
