// CvUtils's 16-to-8-bit dither (declared in cvutils.h), apart from its other helpers.
#include "cvutils.h"
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>
// x86's AVX-512 step of four rows (below) beside the portable one.
#if CV_SSE2 && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VL_DITHER_AVX512 1
#endif

namespace {

// The integer Floyd-Steinberg diffusion below, row by row. A pixel's value is
// its source value plus the error that reached it (saturated once: every share
// is non-negative, so saturating each addition in turn gives the same); a
// diffusing pixel keeps its high byte and pushes its low byte e on: 7e/16 to
// the right, 3e/16, 5e/16 and e/16 (each rounded down) to the row below. The
// first and last columns do not diffuse. The row below's error at column j is
// gathered whole once the low bytes of columns j - 1, j and j + 1 are known,
// and stored once; it is at most 47 + 79 + 15, so a byte holds it.
//
// The three colour channels of a pixel are lanes of one vector of eight 16-bit
// values (saturating adds; a high multiply by n << 12 gives ne >> 4 exactly),
// the fourth lane is alpha or the next pixel's first sample. Each pixel's
// stores write four bytes, the last of which the next pixel overwrites; the
// last column is done on its own, so nothing is written past a row.
template <int Cn, int OutCn>
struct RowDither
{
    const ushort* src;
    uchar* dst;
    const uchar* in;  // the errors reaching this row
    uchar* next;      // the errors this row pushes to the one below
    int cols;
    cv::v_uint16x8 carry = cv::v_setzero_u16();    // from the column before, lanes 0-2
    cv::v_uint16x8 shares1 = cv::v_setzero_u16();  // 5e >> 4 and e >> 4 of the column before
    cv::v_uint16x8 shares2 = cv::v_setzero_u16();  // e >> 4 of the column two before, lanes 0-2

    unsigned pixel(int c, int k, int add) const
    {
        const int v = std::min(int(src[c * Cn + k]) + int(in[c * 3 + k]) + add, 65535);
        dst[c * OutCn + k] = uchar(v >> 8);
        return unsigned(v) & 0xFFu;
    }
    void alpha(int c) const
    {
        if (OutCn == 4)
            dst[c * 4 + 3] = uchar(src[c * Cn + 3] >> 8);
    }
    // A row that does not diffuse: the last one, or one too narrow.
    void plain() const
    {
        for (int c = 0; c < cols; ++c) {
            for (int k = 0; k < 3; ++k)
                pixel(c, k, 0);
            alpha(c);
        }
    }
    void first() const
    {
        for (int k = 0; k < 3; ++k)
            pixel(0, k, 0);
        alpha(0);
    }
    // Four bytes into lanes 0-3, the other lanes 0.
    static cv::v_uint16x8 load4(const uchar* p)
    {
        unsigned w;
        std::memcpy(&w, p, 4);
        return cv::v_expand_low(cv::v_reinterpret_as_u8(cv::v_uint32x4(w, 0, 0, 0)));
    }
    // Lanes 0-3, each under 256, as four bytes.
    static void store4(uchar* p, const cv::v_uint16x8& v)
    {
        const unsigned w =
            cv::v_reinterpret_as_u32(cv::v_pack_u(cv::v_reinterpret_as_s16(v), cv::v_setzero_s16())).get0();
        std::memcpy(p, &w, 4);
    }
    // 1 <= c <= cols - 2.
    CV_ALWAYS_INLINE void step(int c)
    {
        const cv::v_uint16x8 colours(0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0);
        const cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
        // Lanes 0-2: 7e >> 4 (the carry) and 5e >> 4; lanes 4-6: 3e >> 4 and e >> 4.
        const cv::v_uint16x8 by73(7 << 12, 7 << 12, 7 << 12, 0, 3 << 12, 3 << 12, 3 << 12, 0);
        const cv::v_uint16x8 by51(5 << 12, 5 << 12, 5 << 12, 0, 1 << 12, 1 << 12, 1 << 12, 0);
        // Unsigned 16-bit + saturates.
        const cv::v_uint16x8 v = cv::v_load_low(src + c * Cn) + (load4(in + c * 3) & colours) + carry;
        store4(dst + c * OutCn, v >> 8);
        const cv::v_uint16x8 e = v & lowByte;
        const cv::v_uint16x8 ee = cv::v_combine_low(e, e);
        const cv::v_uint16x8 s73 = cv::v_mul_hi(ee, by73);
        const cv::v_uint16x8 s51 = cv::v_mul_hi(ee, by51);
        store4(next + (c - 1) * 3, cv::v_add_wrap(cv::v_add_wrap(cv::v_rotate_right<4>(s73), shares1), shares2));
        shares2 = cv::v_rotate_right<4>(shares1);
        shares1 = s51;
        carry = s73 & colours;
    }
    void last()
    {
        ushort held[3][8];
        cv::v_store(held[0], carry);
        cv::v_store(held[1], shares1);
        cv::v_store(held[2], shares2);
        for (int k = 0; k < 3; ++k) {
            pixel(cols - 1, k, held[0][k]);
            next[(cols - 2) * 3 + k] = uchar(held[1][k] + held[2][k]);
            next[(cols - 1) * 3 + k] = uchar(held[1][4 + k]);
        }
        alpha(cols - 1);
    }
    // Any column of a diffusing row (at least three columns).
    void at(int c)
    {
        if (c == 0)
            first();
        else if (c == cols - 1)
            last();
        else
            step(c);
    }
};

#ifdef VL_DITHER_AVX512
// Where AVX-512 is there, the interior steps of four rows run as the four
// 128-bit lanes of one register, each lane doing exactly what RowDither::step
// does for its row: one instruction serves four rows and only the loads and
// stores remain per row. Measured on an AMD EPYC with AVX-512 (24 MP, 16-bit
// RGB, alternating in one program): the streamed export's dither with a row
// conversion and JPEG compression took 0.74-0.79x the time of the portable
// step on 8 threads and 0.80-0.84x on 2, the whole-image dither 0.84-0.86x.

// GCC 12's AVX-512 header makes its undefined vectors by initialising a
// variable with itself, which its own -Wuninitialized then reports wherever the
// intrinsics are inlined; the values are never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw"))) inline __m512i fourLanes(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(a), b, 1), c, 2), d, 3);
}

__attribute__((target("avx512f,avx512bw"))) inline __m128i laneOf(__m512i v, int j)
{
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, v);
    return lanes[j];
}

inline __m128i bytes4(const uchar* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// The steps tBegin <= t < tEnd of four rows, each pitch columns behind the one
// above it and inside its interior columns throughout.
template <int Cn, int OutCn>
__attribute__((target("avx512f,avx512bw"))) void stepFourRowsAvx512(RowDither<Cn, OutCn>* rows, int tBegin,
                                                                      int tEnd, int pitch)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i colours = _mm512_broadcast_i32x4(_mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1));
    const __m512i lowByte = _mm512_set1_epi16(0xFF);
    const __m512i by73 =
        _mm512_broadcast_i32x4(_mm_set_epi16(0, 3 << 12, 3 << 12, 3 << 12, 0, 7 << 12, 7 << 12, 7 << 12));
    const __m512i by51 =
        _mm512_broadcast_i32x4(_mm_set_epi16(0, 1 << 12, 1 << 12, 1 << 12, 0, 5 << 12, 5 << 12, 5 << 12));
    // The first four bytes of each lane of two registers, side by side.
    const __m512i firstDwords = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    __m512i carry = fourLanes(rows[0].carry.val, rows[1].carry.val, rows[2].carry.val, rows[3].carry.val);
    __m512i shares1 = fourLanes(rows[0].shares1.val, rows[1].shares1.val, rows[2].shares1.val, rows[3].shares1.val);
    __m512i shares2 = fourLanes(rows[0].shares2.val, rows[1].shares2.val, rows[2].shares2.val, rows[3].shares2.val);
    const ushort* src[4];
    uchar* dst[4];
    const uchar* in[4];
    uchar* next[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const int c = tBegin - pitch * i;
        src[i] = rows[i].src + size_t(c) * Cn;
        dst[i] = rows[i].dst + size_t(c) * OutCn;
        in[i] = rows[i].in + size_t(c) * 3;
        next[i] = rows[i].next + size_t(c - 1) * 3;
    }
    for (int t = tBegin; t < tEnd; ++t) {
        const __m512i s = fourLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[0])),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[1])),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[2])),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[3])));
        const __m512i reaching = fourLanes(bytes4(in[0]), bytes4(in[1]), bytes4(in[2]), bytes4(in[3]));
        const __m512i err = _mm512_and_si512(_mm512_unpacklo_epi8(reaching, zero), colours);
        const __m512i v = _mm512_adds_epu16(_mm512_adds_epu16(s, err), carry);
        const __m512i out = _mm512_packus_epi16(_mm512_srli_epi16(v, 8), zero);
        const __m512i e = _mm512_and_si512(v, lowByte);
        const __m512i ee = _mm512_unpacklo_epi64(e, e);
        const __m512i s73 = _mm512_mulhi_epu16(ee, by73);
        const __m512i s51 = _mm512_mulhi_epu16(ee, by51);
        const __m512i below = _mm512_packus_epi16(
            _mm512_add_epi16(_mm512_add_epi16(_mm512_bsrli_epi128(s73, 8), shares1), shares2), zero);
        shares2 = _mm512_bsrli_epi128(shares1, 8);
        shares1 = s51;
        carry = _mm512_and_si512(s73, colours);
        // The four bytes each row stores, its pixel's then the errors below.
        const __m256i both = _mm512_castsi512_si256(_mm512_permutex2var_epi32(out, firstDwords, below));
        const __m128i pixels = _mm256_castsi256_si128(both), errs = _mm256_extracti128_si256(both, 1);
        const int words[8] = {_mm_cvtsi128_si32(pixels), _mm_extract_epi32(pixels, 1), _mm_extract_epi32(pixels, 2),
                              _mm_extract_epi32(pixels, 3), _mm_cvtsi128_si32(errs),  _mm_extract_epi32(errs, 1),
                              _mm_extract_epi32(errs, 2),   _mm_extract_epi32(errs, 3)};
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            std::memcpy(dst[i], &words[i], 4);
            std::memcpy(next[i], &words[4 + i], 4);
            src[i] += Cn;
            dst[i] += OutCn;
            in[i] += 3;
            next[i] += 3;
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        rows[i].carry = cv::v_uint16x8(laneOf(carry, i));
        rows[i].shares1 = cv::v_uint16x8(laneOf(shares1, i));
        rows[i].shares2 = cv::v_uint16x8(laneOf(shares2, i));
    }
}
#pragma GCC diagnostic pop
#endif

// K diffusing rows at once, each row kPitch columns behind the one above it.
// A row is one chain of dependent operations (each pixel needs the carry of
// the one before), so a row alone leaves the core waiting; K independent
// chains interleaved keep it busy. Row i + 1 reads the errors of column c once
// row i is past column c + 1; the lag is much longer than that so those errors
// were stored many steps before they are loaded (a load issued right behind
// the store it depends on stalls the core). The arithmetic of every pixel is
// exactly that of a row done alone.
template <int Cn, int OutCn, int K>
void ditherBlock(RowDither<Cn, OutCn>* rowsIn)
{
    constexpr int kPitch = 32;
    // Local copies, so the running state of every row can live in registers.
    RowDither<Cn, OutCn> rows[K];
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i)
        rows[i] = rowsIn[i];
    const int cols = rows[0].cols;
    const int span = cols + kPitch * (K - 1);
    auto edgeStep = [&](int t) {
#pragma GCC unroll 8
        for (int i = 0; i < K; ++i) {
            const int c = t - kPitch * i;
            if (c >= 0 && c < cols)
                rows[i].at(c);
        }
    };
    // Steps where every row is inside its interior columns need no checks.
    const int middleBegin = kPitch * (K - 1) + 1, middleEnd = cols - 1;
    int t = 0;
    if (middleBegin < middleEnd) {
        for (; t < middleBegin; ++t)
            edgeStep(t);
#ifdef VL_DITHER_AVX512
        if constexpr (K == 4) {
            // OpenCV's detection, so OPENCV_CPU_DISABLE can test the portable step.
            static const bool avx512 = cv::checkHardwareSupport(CV_CPU_AVX512_SKX);
            if (avx512) {
                stepFourRowsAvx512<Cn, OutCn>(rows, t, middleEnd, kPitch);
                t = middleEnd;
            }
        }
#endif
        for (; t < middleEnd; ++t) {
#pragma GCC unroll 8
            for (int i = 0; i < K; ++i)
                rows[i].step(t - kPitch * i);
        }
    }
    for (; t < span; ++t)
        edgeStep(t);
}

constexpr int kBlockRows = 4;

template <int Cn, int OutCn>
void ditherRowsT(const ushort* const* src, uchar* const* dst, uchar* errors, int firstRow, int n, int cols,
                 bool diffuse)
{
    constexpr int kSlots = kBlockRows + 1;
    const size_t slot = size_t(cols) * 3;
    RowDither<Cn, OutCn> rows[kBlockRows];
    for (int i = 0; i < n; ++i)
        rows[i] = RowDither<Cn, OutCn>{src[i], dst[i], errors + size_t((firstRow + i) % kSlots) * slot,
                                       errors + size_t((firstRow + i + 1) % kSlots) * slot, cols};
    if (!diffuse) {
        for (int i = 0; i < n; ++i)
            rows[i].plain();
    } else if (n == kBlockRows) {
        ditherBlock<Cn, OutCn, kBlockRows>(rows);
    } else {
        for (int i = 0; i < n; ++i)
            ditherBlock<Cn, OutCn, 1>(rows + i);
    }
}

// Diffuses n consecutive rows from firstRow (n is 1 or kBlockRows), src[i] and
// dst[i] being row firstRow + i; `errors` holds kBlockRows + 1 rows of errors
// used in turn (row r reads slot r % (kBlockRows + 1) and fills the next one).
// `diffuse` is false for rows that push no error on.
using DitherRowsFn = void (*)(const ushort* const*, uchar* const*, uchar*, int, int, int, bool);

DitherRowsFn ditherRowsFor(int cn, int outCn)
{
    if (cn == 3)
        return ditherRowsT<3, 3>;
    return outCn == 4 ? ditherRowsT<4, 4> : ditherRowsT<4, 3>;
}

// Rows go through the stages below a band at a time.
constexpr int kBandRows = 32;
static_assert(kBandRows % kBlockRows == 0, "a block of rows diffused together stays in its band");

// Runs a step's tasks on OpenCV's threads, each thread taking the next task
// no other has taken, so the first tasks start at once on threads of their own.
void runDitherTasks(const std::vector<std::function<void()>>& tasks)
{
    const int threads = std::min(int(tasks.size()), cv::getNumThreads());
    std::atomic<size_t> next(0);
    auto drain = [&](const cv::Range&) {
        for (size_t t = next++; t < tasks.size(); t = next++)
            tasks[t]();
    };
    if (threads > 1)
        cv::parallel_for_(cv::Range(0, threads), drain);
    else
        drain(cv::Range(0, 1));
}

// The diffusion into `full` (a whole 8-bit image) or, when it is null, into a
// ring of rows handed to `sink` in order.
//
// The diffusion is one serial pass (a row needs the finished row above it),
// and so is handing rows to the sink; converting rows is not. Rows go through
// the three stages a band at a time, and each step runs the stages of three
// consecutive bands side by side on OpenCV's threads: the diffusion of band
// s - 1, the sink's band s - 2 and the conversion of band s row by row. Two
// bands of converted and of finished rows are all the memory it needs.
bool ditherImage(const cv::Mat& mat, const CvUtils::RowTransform& prepare, int outCn, cv::Mat* full,
                 const CvUtils::RowSink* sink)
{
    const int rows = mat.rows, cols = mat.cols, cn = mat.channels();
    if (rows == 0 || cols == 0)
        return true;
    // The first and last columns and the last row keep what reached them without
    // diffusing further; images under 3 x 2 are not diffused at all.
    const bool diffuse = rows >= 2 && cols >= 3;
    const int bands = (rows + kBandRows - 1) / kBandRows;
    const int ringRows = std::min(rows, 2 * kBandRows);
    cv::Mat converted, outRing;
    if (prepare)
        converted.create(ringRows, cols, mat.type());
    if (!full)
        outRing.create(ringRows, cols, CV_MAKETYPE(CV_8U, outCn));
    auto inRow = [&](int r) { return prepare ? converted.ptr<ushort>(r % ringRows) : mat.ptr<ushort>(r); };
    auto outRow = [&](int r) { return full ? full->ptr<uchar>(r) : outRing.ptr<uchar>(r % ringRows); };
    auto bandEnd = [&](int b) { return std::min(rows, (b + 1) * kBandRows); };
    // The errors reaching the rows being diffused and the rows below them.
    std::vector<uchar> errors(size_t(cols) * 3 * (kBlockRows + 1), 0);
    const DitherRowsFn ditherRows = ditherRowsFor(cn, outCn);

    // Rows are diffused kBlockRows at a time while they push errors on, the
    // last rows one by one.
    auto ditherBand = [&](int b) {
        for (int r = b * kBandRows; r < bandEnd(b);) {
            const int n = diffuse && r + kBlockRows < rows ? kBlockRows : 1;
            const ushort* src[kBlockRows];
            uchar* dst[kBlockRows];
            for (int i = 0; i < n; ++i) {
                src[i] = inRow(r + i);
                dst[i] = outRow(r + i);
            }
            ditherRows(src, dst, errors.data(), r, n, cols, diffuse && r + n < rows);
            r += n;
        }
    };
    bool refused = false;
    auto handOnBand = [&](int b) {
        for (int r = b * kBandRows; r < bandEnd(b) && !refused; ++r)
            refused = !(*sink)(r, outRow(r));
    };

    std::vector<std::function<void()>> tasks;
    for (int s = 0; s < bands + 2 && !refused; ++s) {
        tasks.clear();
        // The serial stages first, so each starts at once on a thread of its own.
        if (s >= 1 && s - 1 < bands)
            tasks.emplace_back([&, b = s - 1] { ditherBand(b); });
        if (sink && s >= 2)
            tasks.emplace_back([&, b = s - 2] { handOnBand(b); });
        for (int r = s * kBandRows; prepare && s < bands && r < bandEnd(s); ++r)
            tasks.emplace_back([&, r] { prepare(mat.ptr<ushort>(r), converted.ptr<ushort>(r % ringRows), cols); });
        runDitherTasks(tasks);
    }
    return !refused;
}

bool ditherable(const cv::Mat& mat, int& outChannels)
{
    if (mat.type() != CV_16UC3 && mat.type() != CV_16UC4)
        return false;
    if (outChannels == 0)
        outChannels = mat.channels();
    return outChannels == 3 || outChannels == mat.channels();
}

}

cv::Mat CvUtils::dither8U(const cv::Mat& mat)
{
    return dither8U(mat, RowTransform());
}

cv::Mat CvUtils::dither8U(const cv::Mat& mat, const RowTransform& prepare, int outChannels)
{
    if (!ditherable(mat, outChannels))
        return cv::Mat();
    cv::Mat out(mat.rows, mat.cols, CV_MAKETYPE(CV_8U, outChannels));
    ditherImage(mat, prepare, outChannels, &out, nullptr);
    return out;
}

bool CvUtils::dither8URows(const cv::Mat& mat, const RowTransform& prepare, int outChannels, const RowSink& sink)
{
    return ditherable(mat, outChannels) && ditherImage(mat, prepare, outChannels, nullptr, &sink);
}
