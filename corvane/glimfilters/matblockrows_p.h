#pragma once
// The row loops of MatBlockProcessing's merge, built twice: at the baseline
// (matblockprocessing.cpp) and for processors with AVX2
// (matblockprocessing_avx2.cpp, vl_avx2_source()), on OpenCV's universal
// intrinsics (and each build's own shuffle to repeat a weight), whose lanes
// compute the same bits in both builds (that build contracts no
// multiply-add). Internal linkage: each build keeps its own copy.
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
    // A pixel two blocks cover, at the second: `earlier` holds the first
    // block's samples (in the output itself, or where they waited), whose
    // sums (sample * weight, and the weight) are what store gave them. The
    // mean of the two into the output, the same bits as store and then
    // finish.
    void (*pair)(const ushort* samples, const float* weights, const float* earlierWeights, const ushort* earlier,
                 ushort* output, int j0, int j1);
};

// The AVX2 build's kernels, a constant table (made without running any of
// its code); run only where OpenCV's detection finds AVX2.
extern const Kernels avx2;

// The table a loop runs here: avx2 where OpenCV's detection finds AVX2 (so
// OPENCV_CPU_DISABLE and cv::setUseOptimized reach it), else the baseline
// build's; both give the same bits. Asked once per loop, before it.
const Kernels& chosen();

} // namespace MatBlockRows

namespace {

#if CV_SIMD
// 2n pixels (n float lanes) of a row, 6n samples in memory order (three to a
// pixel), as six float vectors. Every sample is worked on where it lies:
// taking the channels apart and back together costs more shuffles than the
// arithmetic, whereas a pixel's weight is cheap to repeat for its samples.
struct MatBlockGroup
{
    cv::v_float32 v[6];
};

inline MatBlockGroup matBlockSamples(const ushort* p)
{
    MatBlockGroup g;
    const int m = cv::v_uint16::nlanes;
    for (int k = 0; k < 3; ++k) {
        cv::v_uint32 lo, hi;
        cv::v_expand(cv::vx_load(p + k * m), lo, hi);
        g.v[2 * k] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo));
        g.v[2 * k + 1] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi));
    }
    return g;
}

inline MatBlockGroup matBlockSums(const float* c)
{
    MatBlockGroup g;
    const int n = cv::v_float32::nlanes;
    for (int k = 0; k < 6; ++k)
        g.v[k] = cv::vx_load(c + k * n);
    return g;
}

// The weights of 2n pixels (a, then b), each repeated for the pixel's three
// samples.
inline MatBlockGroup matBlockTripled(const cv::v_float32& a, const cv::v_float32& b)
{
    MatBlockGroup g;
    const cv::v_float32* from[2] = {&a, &b};
#if CV_SIMD_WIDTH == 32 && CV_AVX2
    const __m256i i0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i i1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i i2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    for (int h = 0; h < 2; ++h) {
        g.v[3 * h] = cv::v_float32(_mm256_permutevar8x32_ps(from[h]->val, i0));
        g.v[3 * h + 1] = cv::v_float32(_mm256_permutevar8x32_ps(from[h]->val, i1));
        g.v[3 * h + 2] = cv::v_float32(_mm256_permutevar8x32_ps(from[h]->val, i2));
    }
#elif CV_SIMD_WIDTH == 16 && CV_SSE2
    for (int h = 0; h < 2; ++h) {
        const __m128 x = from[h]->val;
        g.v[3 * h] = cv::v_float32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 0, 0)));
        g.v[3 * h + 1] = cv::v_float32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 1, 1)));
        g.v[3 * h + 2] = cv::v_float32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 2)));
    }
#else
    const int n = cv::v_float32::nlanes;
    float in[cv::v_float32::nlanes], out[3 * cv::v_float32::nlanes];
    for (int h = 0; h < 2; ++h) {
        cv::v_store(in, *from[h]);
        for (int s = 0; s < 3 * n; ++s)
            out[s] = in[s / 3];
        for (int k = 0; k < 3; ++k)
            g.v[3 * h + k] = cv::vx_load(out + k * n);
    }
#endif
    return g;
}

// Colour sums of 2n pixels over their weight sums (repeated per sample) into
// the output, rounded half to even and saturated, 0 where no weight arrived.
inline void matBlockStoreMeans(ushort* o, const MatBlockGroup& sums, const MatBlockGroup& t)
{
    const cv::v_float32 zero = cv::vx_setzero_f32();
    const int m = cv::v_uint16::nlanes;
    auto mean = [&](int k) { return cv::v_round(cv::v_select(t.v[k] > zero, sums.v[k] / t.v[k], zero)); };
    for (int k = 0; k < 3; ++k)
        cv::v_store(o + k * m, cv::v_pack_u(mean(2 * k), mean(2 * k + 1)));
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
        matBlockStoreMeans(o + 3 * j, matBlockSums(c + 3 * j),
                           matBlockTripled(cv::vx_load(w + j), cv::vx_load(w + j + n)));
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
        const MatBlockGroup q = matBlockSamples(p + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        const MatBlockGroup w3 = matBlockTripled(w0, w1);
        for (int k = 0; k < 6; ++k) {
            float* c = cs + 3 * j + k * n;
            const cv::v_float32 product = q.v[k] * w3.v[k];
            cv::v_store(c, First ? product : cv::vx_load(c) + product);
        }
        cv::v_store(ws + j, First ? w0 : cv::vx_load(ws + j) + w0);
        cv::v_store(ws + j + n, First ? w1 : cv::vx_load(ws + j + n) + w1);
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
        const MatBlockGroup q = matBlockSamples(p + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        const MatBlockGroup w3 = matBlockTripled(w0, w1);
        MatBlockGroup sums = matBlockSums(cs + 3 * j);
        for (int k = 0; k < 6; ++k)
            sums.v[k] = sums.v[k] + q.v[k] * w3.v[k];
        matBlockStoreMeans(o + 3 * j, sums, matBlockTripled(cv::vx_load(ws + j) + w0, cv::vx_load(ws + j + n) + w1));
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

// The earlier block's samples times their weights plus the block's, over the
// two weights, into the output: the sums store would have kept are
// recomputed from the samples, product for product.
[[maybe_unused]] void matBlockPairRow(const ushort* p, const float* w, const float* we, const ushort* es, ushort* o,
                                      int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        const MatBlockGroup q = matBlockSamples(p + 3 * j);
        const MatBlockGroup e = matBlockSamples(es + 3 * j);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        const cv::v_float32 e0 = cv::vx_load(we + j), e1 = cv::vx_load(we + j + n);
        const MatBlockGroup w3 = matBlockTripled(w0, w1), e3 = matBlockTripled(e0, e1);
        MatBlockGroup sums;
        for (int k = 0; k < 6; ++k)
            sums.v[k] = e.v[k] * e3.v[k] + q.v[k] * w3.v[k];
        matBlockStoreMeans(o + 3 * j, sums, matBlockTripled(e0 + w0, e1 + w1));
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j], ej = we[j];
        const float t = ej + wj;
        if (t > 0.0f) {
            for (int k = 0; k < 3; ++k)
                o[3 * j + k] = cv::saturate_cast<ushort>((float(es[3 * j + k]) * ej + float(p[3 * j + k]) * wj) / t);
        } else {
            o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
        }
    }
}

} // namespace
