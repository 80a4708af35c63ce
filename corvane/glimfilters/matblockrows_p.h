#pragma once
// The row loops of MatBlockProcessing's merge, built twice: at the baseline
// (matblockprocessing.cpp) and for processors with AVX2
// (matblockprocessing_avx2.cpp, vl_avx2_source()), on OpenCV's universal
// intrinsics, whose lanes compute the same bits in both builds (that build
// contracts no multiply-add). Internal linkage: each build keeps its own copy.
#include <opencv2/core/hal/intrin.hpp>

namespace MatBlockRows {

// Each works on samples [j0, j1) of one row; a sum of a pixel is a colour
// triple and a weight.
struct Kernels
{
    // Sums over weight sum into the output, rounded half to even and saturated.
    void (*divide)(const float* colourSums, const float* weightSums, ushort* output, int j0, int j1);
    // Sums += samples * weights.
    void (*accumulate)(const ushort* samples, const float* weights, float* colourSums, float* weightSums, int j0,
                       int j1);
    // Sums = samples * weights: the first block over those pixels, whose
    // 0 + sample * weight is exactly the product.
    void (*store)(const ushort* samples, const float* weights, float* colourSums, float* weightSums, int j0, int j1);
    // The last block over those pixels: (sums + samples * weights) over
    // (weight sums + weights) into the output, the same bits as accumulate
    // and then divide, without storing the sums.
    void (*finish)(const ushort* samples, const float* weights, const float* colourSums, const float* weightSums,
                   ushort* output, int j0, int j1);
    // A pixel two blocks cover, at the second: the output holds the first
    // block's samples, whose sums (sample * weight, and the weight) are
    // what store gave them. The mean of the two into the output, the same
    // bits as store and then finish.
    void (*pair)(const ushort* samples, const float* weights, const float* earlierWeights, ushort* output, int j0,
                 int j1);
};

// The AVX2 build's kernels; only where the processor has AVX2.
Kernels avx2Kernels();

} // namespace MatBlockRows

namespace {

#if CV_SIMD
// The samples of two groups of pixels as floats, channel by channel.
struct MatBlockSamples
{
    cv::v_float32 r0, g0, b0, r1, g1, b1;
};

inline MatBlockSamples matBlockSamples(const ushort* p)
{
    cv::v_uint16 r, g, b;
    cv::v_load_deinterleave(p, r, g, b);
    cv::v_uint32 r0, r1, g0, g1, b0, b1;
    cv::v_expand(r, r0, r1);
    cv::v_expand(g, g0, g1);
    cv::v_expand(b, b0, b1);
    auto f = [](const cv::v_uint32& v) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(v)); };
    return MatBlockSamples{f(r0), f(g0), f(b0), f(r1), f(g1), f(b1)};
}

// Colour sums of two groups of pixels over their weight sums t0 and t1 into
// the output, rounded half to even and saturated, 0 where no weight arrived.
inline void matBlockStoreMeans(ushort* o, const cv::v_float32& t0, const cv::v_float32& t1, const cv::v_float32& r0,
                               const cv::v_float32& r1, const cv::v_float32& g0, const cv::v_float32& g1,
                               const cv::v_float32& b0, const cv::v_float32& b1)
{
    const cv::v_float32 zero = cv::vx_setzero_f32();
    const cv::v_float32 m0 = t0 > zero, m1 = t1 > zero;
    auto mean = [&](const cv::v_float32& a, const cv::v_float32& b) {
        return cv::v_pack_u(cv::v_round(cv::v_select(m0, a / t0, zero)), cv::v_round(cv::v_select(m1, b / t1, zero)));
    };
    cv::v_store_interleave(o, mean(r0, r1), mean(g0, g1), mean(b0, b1));
}
#endif

// Output samples [j0, j1) of one row: colour sum over weight sum, rounded half
// to even and saturated (cv::saturate_cast), 0 where no weight arrived.
[[maybe_unused]] void matBlockDivideRow(const float* c, const float* w, ushort* o, int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        cv::v_float32 r0, g0, b0, r1, g1, b1;
        cv::v_load_deinterleave(c + 3 * j, r0, g0, b0);
        cv::v_load_deinterleave(c + 3 * (j + n), r1, g1, b1);
        matBlockStoreMeans(o + 3 * j, cv::vx_load(w + j), cv::vx_load(w + j + n), r0, r1, g0, g1, b0, b1);
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j];
        if (wj > 0.0f) {
            o[3 * j] = cv::saturate_cast<ushort>(c[3 * j] / wj);
            o[3 * j + 1] = cv::saturate_cast<ushort>(c[3 * j + 1] / wj);
            o[3 * j + 2] = cv::saturate_cast<ushort>(c[3 * j + 2] / wj);
        } else {
            o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
        }
    }
}

// Samples [j0, j1) of one row of a block times their weight into the sums:
// each sum gains sample * weight, in single precision, as one multiply and one
// add (the order every merge so far has used); the first block over a pixel
// stores the product instead, which is what 0 plus it gives.
template <bool First>
void matBlockAddRow(const ushort* p, const float* w, float* cs, float* ws, int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        const MatBlockSamples q = matBlockSamples(p + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        cv::v_float32 r0 = q.r0 * w0, g0 = q.g0 * w0, b0 = q.b0 * w0, t0 = w0;
        cv::v_float32 r1 = q.r1 * w1, g1 = q.g1 * w1, b1 = q.b1 * w1, t1 = w1;
        if constexpr (!First) {
            cv::v_float32 sr, sg, sb;
            cv::v_load_deinterleave(cs + 3 * j, sr, sg, sb);
            r0 = sr + r0, g0 = sg + g0, b0 = sb + b0, t0 = cv::vx_load(ws + j) + w0;
            cv::v_load_deinterleave(cs + 3 * (j + n), sr, sg, sb);
            r1 = sr + r1, g1 = sg + g1, b1 = sb + b1, t1 = cv::vx_load(ws + j + n) + w1;
        }
        cv::v_store_interleave(cs + 3 * j, r0, g0, b0);
        cv::v_store_interleave(cs + 3 * (j + n), r1, g1, b1);
        cv::v_store(ws + j, t0);
        cv::v_store(ws + j + n, t1);
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j];
        for (int k = 0; k < 3; ++k)
            cs[3 * j + k] = First ? float(p[3 * j + k]) * wj : cs[3 * j + k] + float(p[3 * j + k]) * wj;
        ws[j] = First ? wj : ws[j] + wj;
    }
}

[[maybe_unused]] void matBlockAccumulateRow(const ushort* p, const float* w, float* cs, float* ws, int j0, int j1)
{
    matBlockAddRow<false>(p, w, cs, ws, j0, j1);
}

[[maybe_unused]] void matBlockStoreRow(const ushort* p, const float* w, float* cs, float* ws, int j0, int j1)
{
    matBlockAddRow<true>(p, w, cs, ws, j0, j1);
}

// (sums + samples * weights) / (weight sums + weights) into the output.
[[maybe_unused]] void matBlockFinishRow(const ushort* p, const float* w, const float* cs, const float* ws, ushort* o,
                                        int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        const MatBlockSamples q = matBlockSamples(p + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        cv::v_float32 sr0, sg0, sb0, sr1, sg1, sb1;
        cv::v_load_deinterleave(cs + 3 * j, sr0, sg0, sb0);
        cv::v_load_deinterleave(cs + 3 * (j + n), sr1, sg1, sb1);
        matBlockStoreMeans(o + 3 * j, cv::vx_load(ws + j) + w0, cv::vx_load(ws + j + n) + w1, sr0 + q.r0 * w0,
                           sr1 + q.r1 * w1, sg0 + q.g0 * w0, sg1 + q.g1 * w1, sb0 + q.b0 * w0, sb1 + q.b1 * w1);
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j];
        const float t = ws[j] + wj;
        if (t > 0.0f) {
            for (int k = 0; k < 3; ++k)
                o[3 * j + k] = cv::saturate_cast<ushort>((cs[3 * j + k] + float(p[3 * j + k]) * wj) / t);
        } else {
            o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
        }
    }
}

// The output's samples (the earlier block's) times their weights plus the
// block's, over the two weights, back into the output: the sums store would
// have kept are recomputed from the samples, product for product.
[[maybe_unused]] void matBlockPairRow(const ushort* p, const float* w, const float* we, ushort* o, int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        const MatBlockSamples q = matBlockSamples(p + 3 * j);
        const MatBlockSamples e = matBlockSamples(o + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        const cv::v_float32 e0 = cv::vx_load(we + j), e1 = cv::vx_load(we + j + n);
        matBlockStoreMeans(o + 3 * j, e0 + w0, e1 + w1, e.r0 * e0 + q.r0 * w0, e.r1 * e1 + q.r1 * w1,
                           e.g0 * e0 + q.g0 * w0, e.g1 * e1 + q.g1 * w1, e.b0 * e0 + q.b0 * w0, e.b1 * e1 + q.b1 * w1);
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j], ej = we[j];
        const float t = ej + wj;
        if (t > 0.0f) {
            for (int k = 0; k < 3; ++k)
                o[3 * j + k] = cv::saturate_cast<ushort>((float(o[3 * j + k]) * ej + float(p[3 * j + k]) * wj) / t);
        } else {
            o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
        }
    }
}

} // namespace
