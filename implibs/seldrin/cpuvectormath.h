#pragma once
#include <opencv2/core/hal/intrin.hpp>
#include <algorithm>
#include <initializer_list>
#include <type_traits>

// Float arithmetic four pixels at a time for the CPU road's per-pixel stages,
// on OpenCV's universal intrinsics at the build's baseline instruction set:
// the shaders' built-ins (floor, fract, clamp, mix, step, smoothstep, pow)
// without a call or a branch per pixel.
//
// A file built by vl_avx2_source() (cmake) that defines VL_CPU_VECTOR_256
// before including this gets the same helpers eight pixels at a time in
// namespace CpuVector256, one built by vl_avx512_source() that defines
// VL_CPU_VECTOR_512 sixteen at a time in CpuVector512; their functions may
// run only where CpuVector::widest() says so. Each lane computes exactly what
// the four-lane form computes (those builds contract no multiply-add), so
// every form gives the same bits.
//
// A set of kernels is one body in a private header, built once per form in a
// namespace of its own, VL_CPU_FORM(Name): Name4, Name8 or Name16 (the
// header's includer sets the width, see above). Each form defines one table
// of its kernels (a struct of function pointers, `kernels`), and the set's
// entry picks the table this processor runs with CpuVector::byLanes, once,
// before its loops: a new kernel is a new member of its set's table.

// The kernels' input checks. A failed one reports through a function built
// for every processor: CV_Assert would build its message's std::string in
// the AVX2 objects, whose weak copy of that constructor the linker may keep
// for the whole library.
namespace CpuVectorCheck {
[[noreturn]] void failed(const char* expression, const char* function, const char* file, int line);
}
#define VL_KERNEL_CHECK(expression)                                                                               \
    do {                                                                                                          \
        if (!(expression))                                                                                        \
            CpuVectorCheck::failed(#expression, __func__, __FILE__, __LINE__);                                    \
    } while (false)

#if defined(VL_CPU_VECTOR_512)
#define VL_CPU_LANES 16
#define VL_CPU_VECTOR CpuVector512
#elif defined(VL_CPU_VECTOR_256)
#define VL_CPU_LANES 8
#define VL_CPU_VECTOR CpuVector256
#else
#define VL_CPU_LANES 4
#define VL_CPU_VECTOR CpuVector
#endif
#define VL_CPU_FORM_JOIN(name, lanes) name##lanes
#define VL_CPU_FORM_OF(name, lanes) VL_CPU_FORM_JOIN(name, lanes)
#define VL_CPU_FORM(name) VL_CPU_FORM_OF(name, VL_CPU_LANES)

#if VL_CPU_LANES == 4
#include <opencv2/core/utility.hpp>
namespace CpuVector {

// The forms of the kernels, by the pixels they take at a time.
enum class Lanes { Four = 4, Eight = 8, Sixteen = 16 };

// The widest form this processor runs, by OpenCV's detection: sixteen lanes
// with AVX-512 (Skylake's server set), eight with AVX2, else four.
// OPENCV_CPU_DISABLE reaches it (AVX512-SKX for eight lanes; AVX2 as well for
// four), so every form can be tested on a machine that has the widest.
inline Lanes widest()
{
    static const Lanes lanes = cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? Lanes::Sixteen
                               : cv::checkHardwareSupport(CV_CPU_AVX2)     ? Lanes::Eight
                                                                           : Lanes::Four;
    return lanes;
}

// The form of a table of kernels this processor runs. A caller picks once,
// before its loops.
template <typename Table>
inline const Table& byLanes(const Table& four, const Table& eight, const Table& sixteen)
{
    switch (widest()) {
    case Lanes::Sixteen: return sixteen;
    case Lanes::Eight: return eight;
    default: return four;
    }
}

using VF = cv::v_float32x4;
using VI = cv::v_int32x4;

inline VF vf(float v)
{
    return cv::v_setall_f32(v);
}

inline VI vi(int v)
{
    return cv::v_setall_s32(v);
}

inline VF vload(const float* p)
{
    return cv::v_load(p);
}

inline cv::v_uint32x4 loadExpandQ(const uchar* p)
{
    return cv::v_load_expand_q(p);
}

inline cv::v_uint32x4 loadExpand(const ushort* p)
{
    return cv::v_load_expand(p);
}

inline VI vloadInts(const int* p)
{
    return cv::v_load(p);
}

inline void vload2(const float* p, VF& even, VF& odd)
{
    cv::v_load_deinterleave(p, even, odd);
}

// A group cut short by a row's end: count < kLanes lanes from memory, the
// rest zero, and back; nothing past count is read or written.
inline VF vloadShort(const float* p, int count)
{
    float t[VF::nlanes] = {};
    for (int i = 0; i < count; ++i)
        t[i] = p[i];
    return vload(t);
}

inline void vstoreShort(float* p, const VF& v, int count)
{
    float t[VF::nlanes];
    cv::v_store(t, v);
    for (int i = 0; i < count; ++i)
        p[i] = t[i];
}

inline void vload2Short(const float* p, int count, VF& even, VF& odd)
{
    float t[2 * VF::nlanes] = {};
    for (int i = 0; i < 2 * count; ++i)
        t[i] = p[i];
    vload2(t, even, odd);
}
#elif VL_CPU_LANES == 8
#if !CV_SIMD256
#error "VL_CPU_VECTOR_256 needs a file built by vl_avx2_source()"
#endif
namespace CpuVector256 {

using VF = cv::v_float32x8;
using VI = cv::v_int32x8;

inline VF vf(float v)
{
    return cv::v256_setall_f32(v);
}

inline VI vi(int v)
{
    return cv::v256_setall_s32(v);
}

inline VF vload(const float* p)
{
    return cv::v256_load(p);
}

inline cv::v_uint32x8 loadExpandQ(const uchar* p)
{
    return cv::v256_load_expand_q(p);
}

inline cv::v_uint32x8 loadExpand(const ushort* p)
{
    return cv::v256_load_expand(p);
}

inline VI vloadInts(const int* p)
{
    return cv::v256_load(p);
}

// The even and the odd values of 16 floats: one in-lane shuffle and one
// cross-lane permute for each, two instructions fewer than OpenCV's general
// deinterleave, which shows in the nine-fetch filter's every-other-column
// loop.
inline void deinterleave2(__m256 a, __m256 b, VF& even, VF& odd)
{
    even = VF(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8)));
    odd = VF(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8)));
}

inline void vload2(const float* p, VF& even, VF& odd)
{
    deinterleave2(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), even, odd);
}

// A group cut short by a row's end, in masked loads and stores: count < 8
// lanes from memory, the rest zero, and back; nothing past count is read or
// written. Copying through a stack array instead costs a library call per
// load, which a kernel's short group at the end of every row notices.
inline __m256i laneMask(int count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

inline VF vloadShort(const float* p, int count)
{
    return VF(_mm256_maskload_ps(p, laneMask(count)));
}

inline void vstoreShort(float* p, const VF& v, int count)
{
    _mm256_maskstore_ps(p, laneMask(count), v.val);
}

inline void vload2Short(const float* p, int count, VF& even, VF& odd)
{
    deinterleave2(vloadShort(p, 2 * count).val, vloadShort(p + 8, 2 * count - 8).val, even, odd);
}
#else
#if !CV_SIMD512
#error "VL_CPU_VECTOR_512 needs a file built by vl_avx512_source()"
#endif
namespace CpuVector512 {

using VF = cv::v_float32x16;
using VI = cv::v_int32x16;

inline VF vf(float v)
{
    return cv::v512_setall_f32(v);
}

inline VI vi(int v)
{
    return cv::v512_setall_s32(v);
}

inline VF vload(const float* p)
{
    return cv::v512_load(p);
}

inline cv::v_uint32x16 loadExpandQ(const uchar* p)
{
    return cv::v512_load_expand_q(p);
}

inline cv::v_uint32x16 loadExpand(const ushort* p)
{
    return cv::v512_load_expand(p);
}

inline VI vloadInts(const int* p)
{
    return cv::v512_load(p);
}

// The even and the odd values of 32 floats: one two-source permute each.
inline void deinterleave2(__m512 a, __m512 b, VF& even, VF& odd)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    even = VF(_mm512_permutex2var_ps(a, evens, b));
    odd = VF(_mm512_permutex2var_ps(a, odds, b));
}

inline void vload2(const float* p, VF& even, VF& odd)
{
    deinterleave2(_mm512_loadu_ps(p), _mm512_loadu_ps(p + 16), even, odd);
}

// A group cut short by a row's end, in masked loads and stores: count < 16
// lanes from memory (none for count <= 0), the rest zero, and back; nothing
// past count is read or written.
inline __mmask16 laneMask(int count)
{
    return count <= 0 ? __mmask16(0) : count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1u);
}

inline VF vloadShort(const float* p, int count)
{
    return VF(_mm512_maskz_loadu_ps(laneMask(count), p));
}

inline void vstoreShort(float* p, const VF& v, int count)
{
    _mm512_mask_storeu_ps(p, laneMask(count), v.val);
}

inline void vload2Short(const float* p, int count, VF& even, VF& odd)
{
    deinterleave2(vloadShort(p, 2 * count).val, vloadShort(p + 16, 2 * count - 16).val, even, odd);
}
#endif
constexpr int kLanes = VF::nlanes;

inline VF vfloor(const VF& x)
{
    return cv::v_cvt_f32(cv::v_floor(x));
}

inline VF fract(const VF& x)
{
    return x - vfloor(x);
}

inline VF clamp(const VF& x, float lo, float hi)
{
    return cv::v_min(cv::v_max(x, vf(lo)), vf(hi));
}

inline VF mix(const VF& a, const VF& b, const VF& t)
{
    return a + t * (b - a);
}

// GLSL's step(edge, x): 0 below the edge, 1 from it on.
inline VF step(const VF& edge, const VF& x)
{
    return cv::v_select(x < edge, vf(0.0f), vf(1.0f));
}

inline VF smoothstep01(const VF& x)
{
    const VF t = clamp(x, 0.0f, 1.0f);
    return t * t * (vf(3.0f) - vf(2.0f) * t);
}

// log2 of a positive normal float: the exponent plus ln of the mantissa
// (brought to [sqrt(1/2), sqrt(2))) by Cephes' polynomial, without a
// division; relative error about 1e-7.
inline VF vlog2(const VF& x)
{
    const VI bits = cv::v_reinterpret_as_s32(x);
    VI e = (bits >> 23) - vi(127);
    VF m = cv::v_reinterpret_as_f32((bits & vi(0x007fffff)) | vi(0x3f800000));
    const VF big = m > vf(1.41421356f);
    m = cv::v_select(big, m * vf(0.5f), m);
    e = e - cv::v_reinterpret_as_s32(big);
    const VF t = m - vf(1.0f);
    const VF z = t * t;
    VF p = vf(7.0376836292e-2f);
    for (const float c : {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                          -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f})
        p = p * t + vf(c);
    const VF lnm = t + (t * z * p - vf(0.5f) * z);
    return cv::v_cvt_f32(e) + lnm * vf(1.44269504f);
}

// 2^y: the integer part into the exponent, the rest by its Taylor series to
// about 1e-8.
inline VF vexp2(const VF& y)
{
    const VF c = clamp(y, -126.0f, 127.0f);
    const VI n = cv::v_round(c);
    const VF f = c - cv::v_cvt_f32(n);
    const VF p =
        vf(1.0f) +
        f * (vf(0.693147181f) +
             f * (vf(0.240226507f) +
                  f * (vf(0.0555041087f) +
                       f * (vf(0.00961812911f) +
                            f * (vf(0.00133335581f) + f * (vf(1.54035304e-4f) + f * vf(1.52527338e-5f)))))));
    return p * cv::v_reinterpret_as_f32((n + vi(127)) << 23);
}

// x^e for e > 0; 0 at and below 0, as the shaders' pow gives there.
inline VF vpow(const VF& x, const VF& e)
{
    const VF r = vexp2(e * vlog2(x));
    return cv::v_select(x >= vf(1.17549435e-38f), r, vf(0.0f));
}

// A value as a GL_R16 / GL_RGB16 target stores it, back in 0..1: clamped and
// rounded to the nearest of 65536 steps (ties to even, as nearbyint).
inline VF stored16(const VF& v)
{
    return cv::v_cvt_f32(cv::v_round(clamp(v, 0.0f, 1.0f) * vf(65535.0f))) / vf(65535.0f);
}

// Lanes from memory and back for a group that may be cut short by a row's
// end: count of them are real, the rest zero and never written.
inline VF load(const float* p, int count)
{
    return count == kLanes ? vload(p) : vloadShort(p, count);
}

inline VF load(const uchar* p, int count)
{
    uchar t[kLanes] = {};
    for (int i = 0; i < count; ++i)
        t[i] = p[i];
    return cv::v_cvt_f32(cv::v_reinterpret_as_s32(loadExpandQ(t)));
}

// 16-bit values and ints as int lanes, for a group that may be cut short.
inline VI load(const ushort* p, int count)
{
    if (count == kLanes)
        return cv::v_reinterpret_as_s32(loadExpand(p));
    ushort t[kLanes] = {};
    for (int i = 0; i < count; ++i)
        t[i] = p[i];
    return cv::v_reinterpret_as_s32(loadExpand(t));
}

inline VI load(const int* p, int count)
{
    if (count == kLanes)
        return vloadInts(p);
    int t[kLanes] = {};
    for (int i = 0; i < count; ++i)
        t[i] = p[i];
    return vloadInts(t);
}

inline void store(float* p, const VF& v, int count)
{
    if (count == kLanes)
        cv::v_store(p, v);
    else
        vstoreShort(p, v, count);
}

// Two interleaved channels of count pixels (the even and the odd values of
// 2 count floats) into planes.
inline void load2(const float* p, int count, VF& a, VF& b)
{
    if (count == kLanes)
        vload2(p, a, b);
    else
        vload2Short(p, count, a, b);
}

// Three interleaved channels of count pixels into planes and back.
inline void load3(const float* p, int count, VF& a, VF& b, VF& c)
{
    if (count == kLanes) {
        cv::v_load_deinterleave(p, a, b, c);
        return;
    }
    float t[3 * kLanes] = {};
    for (int i = 0; i < 3 * count; ++i)
        t[i] = p[i];
    cv::v_load_deinterleave(t, a, b, c);
}

inline void store3(float* p, const VF& a, const VF& b, const VF& c, int count)
{
    if (count == kLanes) {
        cv::v_store_interleave(p, a, b, c);
        return;
    }
    float t[3 * kLanes];
    cv::v_store_interleave(t, a, b, c);
    for (int i = 0; i < 3 * count; ++i)
        p[i] = t[i];
}

// fn(x, count) over a row of n pixels in groups of kLanes: the whole groups
// with count a compile-time kLanes, then the short group at the row's end
// with count an int. A body taking count as auto is built once for each, so
// the whole groups load and store without the short group's test even where
// the compiler keeps the body out of line or shares it between both calls.
using WholeGroup = std::integral_constant<int, kLanes>;

template <typename Fn>
inline void forGroups(int n, Fn fn)
{
    int x = 0;
    for (; x + kLanes <= n; x += kLanes)
        fn(x, WholeGroup());
    if (x < n)
        fn(x, n - x);
}

}
