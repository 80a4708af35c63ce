#pragma once
// The local Laplacian filter's remap tabulated over the luma's 16-bit steps
// (llfcpu.cpp), built once for each vector width: llfcpu.cpp includes this
// for four lanes, llfcpu_avx2.cpp for eight, llfcpu_avx512.cpp for sixteen
// (cpuvectormath.h), each in a namespace of its own. Every lane computes what the filter's
// scalar remap (Remap in llfcpu.cpp) computes, in the same order and without
// fused multiply-adds, so both builds give its values.
#include "seldrin/cpuvectormath.h"

namespace LLFCpu {
// The remap curve's samples (LLFProc::curveSamples).
constexpr int kCurveSize = 128;

// References whose bands one call of mergeRow adds, at most.
constexpr int kMaxGroup = 8;

// One row of a level's band merge (mergeLevel in llfcpu.cpp): for each pixel,
// the references within one spacing of its Gaussian value g add their band
// w (Q - up(Qcoarse)), w = 1 - min(|g - ref| n, 1), in passes of passRefs
// references, each pass's sum stored as a half-float image stores it. A
// reference counts on a tile (tileCols columns) only where it lies within
// reach of the tile's Gaussian values (tileLo, tileHi: the strip's tiles).
struct MergeRow
{
    int width = 0;
    const float* g = nullptr;
    float* l = nullptr; // the luma's band, added to
    int count = 0, passRefs = 0;
    const float* ref = nullptr;
    float n = 0.0f, lowest = 0.0f, highest = 0.0f, reach = 0.0f;
    const float* tileLo = nullptr;
    const float* tileHi = nullptr;
    int tileCols = 0;
    // The coarser level's bilinear fetch: each reference's coarse rows
    // blended for this row (Expand::rowBlend), then each column's two texels
    // i0, i1 of them with weights w0, w1. A reference that no tile of the row
    // lets count may have none.
    const float* blended[kMaxGroup] = {};
    const int* i0 = nullptr;
    const int* i1 = nullptr;
    const float* w0 = nullptr;
    const float* w1 = nullptr;
    // Each reference's Q at this level: its row, or at the finest level the
    // luma's 16-bit steps remapped around the reference by the curve lut.
    const float* fine[kMaxGroup] = {};
    const unsigned short* steps = nullptr;
    const float* lut = nullptr;
};

// One width's build of the filter's vector kernels.
struct Kernels
{
    void (*remapTable)(const float* lut, float ref, int first, int n, float* out);
    // out[i] = table[steps[i] - first] for i < n.
    void (*lookup)(const float* table, int first, const unsigned short* steps, int n, float* out);
    void (*mergeRow)(const MergeRow& row);
};
}

namespace VL_CPU_FORM(LLFCpu) {

namespace {

using namespace VL_CPU_VECTOR;

// The remap around ref of luma values y: the curve lut's detail for the
// difference's magnitude, linear between its samples, with the difference's
// sign, offset by 0.5 and held in 0..1.
inline VF remap(const float* lut, const VF& y, float ref)
{
    auto sample = [&](const VI& i) {
        return cv::v_lut(lut, cv::v_min(cv::v_max(i, vi(0)), vi(LLFCpu::kCurveSize - 1)));
    };
    const VF d = y - vf(ref);
    const VF u = cv::v_abs(d) * vf(float(LLFCpu::kCurveSize)) - vf(0.5f);
    const VI k = cv::v_floor(u);
    const VF f = u - cv::v_cvt_f32(k);
    const VF a = sample(k);
    const VF b = sample(k + vi(1));
    const VF v = a + f * (b - a);
    const VF sign = cv::v_select(d > vf(0.0f), vf(1.0f), cv::v_select(d < vf(0.0f), vf(-1.0f), vf(0.0f)));
    return clamp(vf(2.0f) * sign * (v - vf(0.5f)) + vf(0.5f), 0.0f, 1.0f);
}

// A value as the GPU's half-float images hold it (storeHalf in llfcpu.cpp):
// a normal half keeps 10 mantissa bits, a subnormal one is cut to steps of
// 2^-24 toward zero, its sign kept.
inline VF storeHalf(const VF& v)
{
    const VI bits = cv::v_reinterpret_as_s32(v);
    const VI exponent = (bits >> 23) & vi(0xff);
    const VF normal = cv::v_reinterpret_as_f32(bits & vi(~0x1fff));
    const VF cut = cv::v_cvt_f32(cv::v_trunc(cv::v_abs(v) * vf(16777216.0f))) / vf(16777216.0f);
    const VF subnormal = cv::v_reinterpret_as_f32(cv::v_reinterpret_as_s32(cut) | (bits & vi(int(0x80000000u))));
    return cv::v_select(cv::v_reinterpret_as_f32(exponent >= vi(113)), normal, subnormal);
}

// out[i] = the remap around ref of the luma value (first + i) / 65535, for
// i < n.
void remapTable(const float* lut, float ref, int first, int n, float* out)
{
    static constexpr float kLane[16] = {0.0f, 1.0f, 2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f,
                                        8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f};
    static_assert(kLanes <= 16, "a lane index per lane");
    const VF lane = vload(kLane);
    forGroups(n, [&](int i, auto count) {
        // The step's number is exact in float: first + i + lane < 2^24.
        const VF y = (vf(float(first + i)) + lane) / vf(65535.0f);
        store(out + i, remap(lut, y, ref), count);
    });
}

void lookup(const float* table, int first, const unsigned short* steps, int n, float* out)
{
    forGroups(n, [&](int i, auto count) {
        // A short group's missing lanes would index before the table.
        if (count < kLanes) {
            for (int j = i; j < i + count; ++j)
                out[j] = table[steps[j] - first];
            return;
        }
        store(out + i, cv::v_lut(table, load(steps + i, count) - vi(first)), count);
    });
}

// Every lane adds what the filter's per-pixel merge adds, in its order: a
// reference without weight at a lane adds nothing there, and a pass without
// any leaves the lane's band unstored, as the GPU's blending does.
void mergeRow(const LLFCpu::MergeRow& m)
{
    VL_KERNEL_CHECK(m.count <= LLFCpu::kMaxGroup && m.passRefs > 0 && m.tileCols % kLanes == 0);
    const VF low = vf(m.lowest), high = vf(m.highest), one = vf(1.0f), zero = vf(0.0f), n = vf(m.n);
    forGroups(m.width, [&](int c, auto count) {
        const VF g = load(m.g + c, count);
        // Most pixels lie outside the group's references.
        if (!cv::v_check_any((g > low) & (g < high)))
            return;
        // A group of lanes lies in one tile: tiles are whole groups wide.
        const int tile = c / m.tileCols;
        const float tileLo = m.tileLo[tile] - m.reach, tileHi = m.tileHi[tile] + m.reach;
        VF y;
        if (m.steps)
            y = cv::v_cvt_f32(load(m.steps + c, count)) / vf(65535.0f);
        VF v = load(m.l + c, count);
        bool fetch = true;
        VI i0, i1;
        VF w0, w1;
        for (int first = 0; first < m.count; first += m.passRefs) {
            VF acc = zero, any = zero;
            for (int k = first; k < std::min(m.count, first + m.passRefs); ++k) {
                if (!(m.ref[k] > tileLo && m.ref[k] < tileHi))
                    continue;
                const VF w = one - cv::v_min(cv::v_abs(g - vf(m.ref[k])) * n, one);
                const VF counts = w > zero;
                if (!cv::v_check_any(counts))
                    continue;
                if (fetch) {
                    i0 = load(m.i0 + c, count);
                    i1 = load(m.i1 + c, count);
                    w0 = load(m.w0 + c, count);
                    w1 = load(m.w1 + c, count);
                    fetch = false;
                }
                const VF u = w0 * cv::v_lut(m.blended[k], i0) + w1 * cv::v_lut(m.blended[k], i1);
                const VF q = m.steps ? remap(m.lut, y, m.ref[k]) : load(m.fine[k] + c, count);
                acc = cv::v_select(counts, acc + w * (q - u), acc);
                any = any | counts;
            }
            v = cv::v_select(any, storeHalf(v + acc), v);
        }
        store(m.l + c, v, count);
    });
}

}

// Declared extern first: a constant at namespace scope is otherwise seen in
// its own file only.
extern const LLFCpu::Kernels kernels;
const LLFCpu::Kernels kernels{remapTable, lookup, mergeRow};

}
