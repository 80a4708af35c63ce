#include "imageio/matrixshapertable.h"
#include <opencv2/core.hpp>
#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const cmsTagSignature kTrc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

bool isRgbMatrixShaper(cmsHPROFILE p)
{
    return p && cmsGetColorSpace(p) == cmsSigRgbData && cmsIsMatrixShaper(p);
}

// A grey profile whose tone curve gives the luminance Y (an XYZ connection
// space): it is a matrix-shaper of one channel.
bool isGreyShaper(cmsHPROFILE p)
{
    return p && cmsGetColorSpace(p) == cmsSigGrayData && cmsGetPCS(p) == cmsSigXYZData && cmsIsMatrixShaper(p);
}

} // namespace

std::shared_ptr<const MatrixShaperTable> MatrixShaperTable::make(cmsHPROFILE from, cmsHPROFILE to,
                                                                 cmsUInt32Number intent)
{
    const bool toGrey = isGreyShaper(to);
    if (!isRgbMatrixShaper(from) || (!isRgbMatrixShaper(to) && !toGrey))
        return nullptr;
    std::shared_ptr<MatrixShaperTable> t(new MatrixShaperTable);
    // Into grey, every channel carries the grey: its curve, and its answer.
    const cmsTagSignature* outTrc = kTrc;
    const cmsTagSignature greyTrc[3] = {cmsSigGrayTRCTag, cmsSigGrayTRCTag, cmsSigGrayTRCTag};
    if (toGrey)
        outTrc = greyTrc;
    const cmsUInt32Number outFloat = toGrey ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    const cmsUInt32Number out16 = toGrey ? TYPE_GRAY_16 : TYPE_RGB_16;
    const int outChannels = toGrey ? 1 : 3;

    // The curves, sampled through Little CMS: decoding every 16-bit code of the
    // source, and encoding the target's linear values on a square-root scale,
    // which keeps steep gamma curves near black smooth between entries.
    for (int c = 0; c < 3; ++c) {
        auto* in = static_cast<cmsToneCurve*>(cmsReadTag(from, kTrc[c]));
        auto* out = static_cast<cmsToneCurve*>(cmsReadTag(to, outTrc[c]));
        if (!in || !out)
            return nullptr;
        cmsToneCurve* inverse = cmsReverseToneCurve(out);
        if (!inverse)
            return nullptr;
        t->m_decode[size_t(c)].resize(65536);
        for (int v = 0; v < 65536; ++v)
            t->m_decode[size_t(c)][size_t(v)] = cmsEvalToneCurveFloat(in, cmsFloat32Number(v / 65535.0));
        t->m_encode[size_t(c)].resize(kEncodeSize + 1);
        for (int i = 0; i <= kEncodeSize; ++i) {
            const double u = double(i) / kEncodeSize;
            const double code = cmsEvalToneCurveFloat(inverse, cmsFloat32Number(u * u)) * 65535.0;
            t->m_encode[size_t(c)][size_t(i)] = float(std::clamp(code, 0.0, 65535.0));
        }
        cmsFreeToneCurve(inverse);
    }
    for (int c = 0; c < 3; ++c) {
        t->m_decodeOf[c] = t->m_decode[size_t(c)].data();
        t->m_encodeOf[c] = t->m_encode[size_t(c)].data();
        for (int o = 0; o < c; ++o) {
            if (t->m_decode[size_t(o)] == t->m_decode[size_t(c)])
                t->m_decodeOf[c] = t->m_decodeOf[o];
            if (t->m_encode[size_t(o)] == t->m_encode[size_t(c)])
                t->m_encodeOf[c] = t->m_encodeOf[o];
        }
    }

    // The affine map between the two linear spaces, fitted to Little CMS's
    // exact float answers for colours well inside both gamuts.
    cmsHTRANSFORM exactFloat = cmsCreateTransform(from, TYPE_RGB_FLT, to, outFloat, intent, cmsFLAGS_NOOPTIMIZE);
    if (!exactFloat)
        return nullptr;
    std::vector<float> samples = {0.0f, 0.0f, 0.0f}; // black first: it pins the offset below
    for (float r : {0.35f, 0.5f, 0.65f})
        for (float g : {0.35f, 0.5f, 0.65f})
            for (float b : {0.35f, 0.5f, 0.65f})
                samples.insert(samples.end(), {r, g, b});
    const int n = int(samples.size() / 3);
    std::vector<float> answers(size_t(n) * size_t(outChannels));
    cmsDoTransform(exactFloat, samples.data(), answers.data(), cmsUInt32Number(n));
    cmsDeleteTransform(exactFloat);
    cv::Mat a(n, 4, CV_64F), y(n, 3, CV_64F);
    for (int c = 0; c < 3; ++c) {
        auto* in = static_cast<cmsToneCurve*>(cmsReadTag(from, kTrc[c]));
        auto* out = static_cast<cmsToneCurve*>(cmsReadTag(to, outTrc[c]));
        for (int i = 0; i < n; ++i) {
            a.at<double>(i, c) = cmsEvalToneCurveFloat(in, samples[size_t(i * 3 + c)]);
            y.at<double>(i, c) = cmsEvalToneCurveFloat(out, answers[size_t(i * outChannels + c % outChannels)]);
        }
    }
    a.col(3).setTo(1.0);
    cv::Mat m;
    if (!cv::solve(a, y, m, cv::DECOMP_SVD))
        return nullptr;
    // Black is where the encoding curves are steepest: its offset is taken
    // from black's own answer, not from the fit.
    for (int r = 0; r < 3; ++r) {
        double atBlack = y.at<double>(0, r);
        for (int c = 0; c < 3; ++c) {
            t->m_affine[r][c] = float(m.at<double>(c, r));
            atBlack -= m.at<double>(c, r) * a.at<double>(0, c);
        }
        t->m_affine[r][3] = float(atBlack);
    }

    // The check: a grid through the whole cube, extremes included, against
    // Little CMS's exact 16-bit transform. Little CMS looks a sampled target
    // curve up at linear values rounded to 16 bits, so where that curve is
    // steeper than its codes (a grey's dot gain near black) an answer may
    // differ by more codes while it holds the same linear value.
    cmsHTRANSFORM exact16 = cmsCreateTransform(from, TYPE_RGB_16, to, out16, intent, cmsFLAGS_NOOPTIMIZE);
    if (!exact16)
        return nullptr;
    std::vector<uint16_t> probe;
    // Levels spaced quadratically, so the shadows, where the curves are
    // steepest, are probed most densely.
    const int steps = 18;
    auto level = [&](int i) { return uint16_t((i * i * 65535) / ((steps - 1) * (steps - 1))); };
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                probe.insert(probe.end(), {level(r), level(g), level(b)});
    const size_t count = probe.size() / 3;
    std::vector<uint16_t> expected(count * size_t(outChannels));
    cmsDoTransform(exact16, probe.data(), expected.data(), cmsUInt32Number(count));
    cmsDeleteTransform(exact16);
    t->apply(probe.data(), int(count), 3);
    for (size_t i = 0; i < probe.size(); ++i) {
        const int got = probe[i], want = expected[toGrey ? i / 3 : i];
        if (std::abs(got - want) <= kTolerance)
            continue;
        auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(to, outTrc[i % 3]));
        const double linear = std::abs(double(cmsEvalToneCurveFloat(curve, cmsFloat32Number(got / 65535.0)))
                                       - double(cmsEvalToneCurveFloat(curve, cmsFloat32Number(want / 65535.0))));
        if (linear * 65535.0 > kLinearTolerance)
            return nullptr;
    }
    return t;
}

namespace {

// Eight pixels at a time: the table lookups are plain loads (gathers are no
// faster on some processors), the arithmetic runs on AVX registers in exactly
// the scalar order, without fused multiply-adds, so the same codes come out.
// The channel count is a constant and every loop is unrolled, so the looked-up
// values go straight into vector lanes: a vector loaded from several smaller
// stores just made waits for them to reach the cache. Returns the pixels
// done, a multiple of eight. `dst` may be `src`.
template <int Cn>
__attribute__((target("avx2"))) int applyAvx2(const uint16_t* src, uint16_t* dst, int count,
                                               const float* const decode[3],
                                               const float affine[3][4], const float* const encode[3],
                                               int encodeSize)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 scale = _mm256_set1_ps(float(encodeSize));
    const __m256i lastCell = _mm256_set1_epi32(encodeSize - 1);
    __m256 m[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = _mm256_set1_ps(affine[r][c]);
    // shuffle_ps works per 128-bit half: a0 a2 b0 b2 | a4 a6 b4 b6 -> a0 a2 a4 a6 b0 b2 b4 b6
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const float* const d0 = decode[0];
    const float* const d1 = decode[1];
    const float* const d2 = decode[2];
    alignas(32) int cell[3][8], code[3][8];
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint16_t* p = src + size_t(i) * size_t(Cn);
        const __m256 r = _mm256_setr_ps(d0[p[0]], d0[p[Cn]], d0[p[2 * Cn]], d0[p[3 * Cn]], d0[p[4 * Cn]],
                                        d0[p[5 * Cn]], d0[p[6 * Cn]], d0[p[7 * Cn]]);
        const __m256 g = _mm256_setr_ps(d1[p[1]], d1[p[Cn + 1]], d1[p[2 * Cn + 1]], d1[p[3 * Cn + 1]],
                                        d1[p[4 * Cn + 1]], d1[p[5 * Cn + 1]], d1[p[6 * Cn + 1]], d1[p[7 * Cn + 1]]);
        const __m256 b = _mm256_setr_ps(d2[p[2]], d2[p[Cn + 2]], d2[p[2 * Cn + 2]], d2[p[3 * Cn + 2]],
                                        d2[p[4 * Cn + 2]], d2[p[5 * Cn + 2]], d2[p[6 * Cn + 2]], d2[p[7 * Cn + 2]]);
        __m256 f[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m256 v = _mm256_add_ps(_mm256_mul_ps(m[c][0], r), _mm256_mul_ps(m[c][1], g));
            v = _mm256_add_ps(v, _mm256_mul_ps(m[c][2], b));
            v = _mm256_add_ps(v, m[c][3]);
            v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
            const __m256 x = _mm256_mul_ps(_mm256_sqrt_ps(v), scale);
            const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(x), lastCell);
            f[c] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(k));
            _mm256_store_si256(reinterpret_cast<__m256i*>(cell[c]), k);
        }
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            // Pairs (e[k], e[k + 1]) of eight pixels, split into two vectors.
            const float* e = encode[c];
            const int* k = cell[c];
            auto pairs = [&](int j) {
                const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + k[j]));
                return _mm_castsi128_ps(_mm_unpacklo_epi64(lo, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + k[j + 1]))));
            };
            const __m256 a = _mm256_set_m128(pairs(2), pairs(0));
            const __m256 b2 = _mm256_set_m128(pairs(6), pairs(4));
            const __m256 e0 = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b2, _MM_SHUFFLE(2, 0, 2, 0)), order);
            const __m256 e1 = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b2, _MM_SHUFFLE(3, 1, 3, 1)), order);
            const __m256 out = _mm256_add_ps(_mm256_add_ps(e0, _mm256_mul_ps(_mm256_sub_ps(e1, e0), f[c])), half);
            _mm256_store_si256(reinterpret_cast<__m256i*>(code[c]), _mm256_cvttps_epi32(out));
        }
        uint16_t* q = dst + size_t(i) * size_t(Cn);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            if (Cn == 4)
                q[j * Cn + 3] = p[j * Cn + 3];
            q[j * Cn] = uint16_t(code[0][j]);
            q[j * Cn + 1] = uint16_t(code[1][j]);
            q[j * Cn + 2] = uint16_t(code[2][j]);
        }
    }
    return i;
}

// GCC 12's AVX-512 header makes its undefined vectors by initialising a
// variable with itself, which its own -Wuninitialized then reports wherever the
// intrinsics are inlined; the values are never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Sixteen pixels at a time where AVX-512 is there. The decode lookups stay
// plain loads; the encoding's pairs (e[k], e[k + 1]) come from 64-bit gathers
// of eight lanes each, which cost less here than the loads, unpacks and
// shuffles of the eight-pixel step (32-bit gathers of sixteen lanes do not, so
// the decoding keeps its loads). Same arithmetic in the same order, so the
// same codes: this file is built without contracting multiplies and adds into
// fused ones, which AVX-512 would otherwise allow. Returns the pixels done, a
// multiple of sixteen. `dst` may be `src`.
template <int Cn>
__attribute__((target("avx512f,avx512bw"))) int applyAvx512(const uint16_t* src, uint16_t* dst, int count,
                                                            const float* const decode[3],
                                                            const float affine[3][4], const float* const encode[3],
                                                            int encodeSize)
{
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f);
    const __m512 scale = _mm512_set1_ps(float(encodeSize));
    const __m512i lastCell = _mm512_set1_epi32(encodeSize - 1);
    __m512 m[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = _mm512_set1_ps(affine[r][c]);
    // The pairs of lanes 0-7 and 8-15 gathered as two vectors -> e[k] and e[k + 1] of all sixteen.
    const __m512i firsts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i seconds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // The codes as words, red 0-15 and green 16-31 of one vector, blue 32-47
    // (with alpha 48-63) of another, put back into pixel order.
    alignas(64) static const uint16_t rgbLow[32] = {0,  16, 32, 1,  17, 33, 2,  18, 34, 3,  19, 35, 4,  20, 36, 5,
                                                    21, 37, 6,  22, 38, 7,  23, 39, 8,  24, 40, 9,  25, 41, 10, 26};
    alignas(64) static const uint16_t rgbHigh[32] = {42, 11, 27, 43, 12, 28, 44, 13, 29, 45, 14, 30, 46, 15, 31, 47};
    alignas(64) static const uint16_t rgba[32] = {0,  16, 32, 48, 1,  17, 33, 49, 2,  18, 34, 50, 3,  19, 35, 51,
                                                  4,  20, 36, 52, 5,  21, 37, 53, 6,  22, 38, 54, 7,  23, 39, 55};
    alignas(64) static const uint16_t rgbaHigh[32] = {8,  24, 40, 56, 9,  25, 41, 57, 10, 26, 42, 58, 11, 27, 43, 59,
                                                      12, 28, 44, 60, 13, 29, 45, 61, 14, 30, 46, 62, 15, 31, 47, 63};
    const float* const d0 = decode[0];
    const float* const d1 = decode[1];
    const float* const d2 = decode[2];
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint16_t* p = src + size_t(i) * size_t(Cn);
#define VL_DECODE16(d, k)                                                                                            \
    _mm512_setr_ps(d[p[k]], d[p[Cn + k]], d[p[2 * Cn + k]], d[p[3 * Cn + k]], d[p[4 * Cn + k]], d[p[5 * Cn + k]],     \
                   d[p[6 * Cn + k]], d[p[7 * Cn + k]], d[p[8 * Cn + k]], d[p[9 * Cn + k]], d[p[10 * Cn + k]],          \
                   d[p[11 * Cn + k]], d[p[12 * Cn + k]], d[p[13 * Cn + k]], d[p[14 * Cn + k]], d[p[15 * Cn + k]])
        const __m512 r = VL_DECODE16(d0, 0);
        const __m512 g = VL_DECODE16(d1, 1);
        const __m512 b = VL_DECODE16(d2, 2);
#undef VL_DECODE16
        __m256i words[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m512 v = _mm512_add_ps(_mm512_mul_ps(m[c][0], r), _mm512_mul_ps(m[c][1], g));
            v = _mm512_add_ps(v, _mm512_mul_ps(m[c][2], b));
            v = _mm512_add_ps(v, m[c][3]);
            v = _mm512_min_ps(_mm512_max_ps(v, zero), one);
            const __m512 x = _mm512_mul_ps(_mm512_sqrt_ps(v), scale);
            const __m512i k = _mm512_min_epi32(_mm512_cvttps_epi32(x), lastCell);
            const __m512 f = _mm512_sub_ps(x, _mm512_cvtepi32_ps(k));
            const void* e = encode[c];
            const __m512 low = _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_castsi512_si256(k), e, 4));
            const __m512 high = _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_extracti64x4_epi64(k, 1), e, 4));
            const __m512 e0 = _mm512_permutex2var_ps(low, firsts, high);
            const __m512 e1 = _mm512_permutex2var_ps(low, seconds, high);
            const __m512 out = _mm512_add_ps(_mm512_add_ps(e0, _mm512_mul_ps(_mm512_sub_ps(e1, e0), f)), half);
            words[c] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(out));
        }
        const __m512i rg = _mm512_inserti64x4(_mm512_castsi256_si512(words[0]), words[1], 1);
        uint16_t* q = dst + size_t(i) * size_t(Cn);
        if (Cn == 4) {
            // Alpha: every fourth word of the source, 32 pixels' worth in two vectors.
            const __m512i a0 = _mm512_loadu_si512(p), a1 = _mm512_loadu_si512(p + 32);
            const __mmask32 alpha = 0x88888888u;
            const __m512i ba = _mm512_castsi256_si512(words[2]);
            _mm512_storeu_si512(q, _mm512_mask_blend_epi16(
                                       alpha, _mm512_permutex2var_epi16(rg, _mm512_load_si512(rgba), ba), a0));
            _mm512_storeu_si512(q + 32, _mm512_mask_blend_epi16(
                                            alpha, _mm512_permutex2var_epi16(rg, _mm512_load_si512(rgbaHigh), ba), a1));
        } else {
            const __m512i bb = _mm512_castsi256_si512(words[2]);
            _mm512_storeu_si512(q, _mm512_permutex2var_epi16(rg, _mm512_load_si512(rgbLow), bb));
            const __m512i tail = _mm512_permutex2var_epi16(rg, _mm512_load_si512(rgbHigh), bb);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32), _mm512_castsi512_si256(tail));
        }
    }
    return i;
}
#pragma GCC diagnostic pop

} // namespace

void MatrixShaperTable::apply(uint16_t* pixels, int count, int channels) const
{
    apply(pixels, pixels, count, channels);
}

void MatrixShaperTable::apply(const uint16_t* src, uint16_t* dst, int count, int channels) const
{
    // OpenCV's detection, so OPENCV_CPU_DISABLE can run the narrower paths on
    // a processor that has the wider ones (the tests check they agree).
    static const bool avx512 = cv::checkHardwareSupport(CV_CPU_AVX512_SKX);
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    if (avx512) {
        const int done = channels == 4
            ? applyAvx512<4>(src, dst, count, m_decodeOf, m_affine, m_encodeOf, kEncodeSize)
            : applyAvx512<3>(src, dst, count, m_decodeOf, m_affine, m_encodeOf, kEncodeSize);
        src += size_t(done) * size_t(channels);
        dst += size_t(done) * size_t(channels);
        count -= done;
    }
    if (avx2) {
        const int done = channels == 4
            ? applyAvx2<4>(src, dst, count, m_decodeOf, m_affine, m_encodeOf, kEncodeSize)
            : applyAvx2<3>(src, dst, count, m_decodeOf, m_affine, m_encodeOf, kEncodeSize);
        src += size_t(done) * size_t(channels);
        dst += size_t(done) * size_t(channels);
        count -= done;
    }
    const float* d0 = m_decodeOf[0];
    const float* d1 = m_decodeOf[1];
    const float* d2 = m_decodeOf[2];
    for (int i = 0; i < count; ++i) {
        const uint16_t* p = src + size_t(i) * size_t(channels);
        uint16_t* q = dst + size_t(i) * size_t(channels);
        const float r = d0[p[0]], g = d1[p[1]], b = d2[p[2]];
        if (channels == 4)
            q[3] = p[3];
        for (int c = 0; c < 3; ++c) {
            const float* m = m_affine[c];
            const float lin = std::clamp(m[0] * r + m[1] * g + m[2] * b + m[3], 0.0f, 1.0f);
            const float x = std::sqrt(lin) * float(kEncodeSize);
            const int k = std::min(int(x), kEncodeSize - 1);
            const float f = x - float(k);
            const float* e = m_encodeOf[c];
            q[c] = uint16_t(e[k] + (e[k + 1] - e[k]) * f + 0.5f);
        }
    }
}
