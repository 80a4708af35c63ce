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

// One width's build of the filter's vector kernels.
struct Kernels
{
    void (*remapTable)(const float* lut, float ref, int first, int n, float* out);
};
}

namespace VL_CPU_FORM(LLFCpu) {

namespace {

// out[i] = the remap around ref of the luma value (first + i) / 65535, for
// i < n: the curve lut's detail for the difference's magnitude, linear
// between its samples, with the difference's sign, offset by 0.5 and held in
// 0..1.
void remapTable(const float* lut, float ref, int first, int n, float* out)
{
    using namespace VL_CPU_VECTOR;
    static constexpr float kLane[16] = {0.0f, 1.0f, 2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f,
                                        8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f};
    static_assert(kLanes <= 16, "a lane index per lane");
    const VF lane = vload(kLane);
    auto sample = [&](const VI& i) {
        return cv::v_lut(lut, cv::v_min(cv::v_max(i, vi(0)), vi(LLFCpu::kCurveSize - 1)));
    };
    forGroups(n, [&](int i, auto count) {
        // The step's number is exact in float: first + i + lane < 2^24.
        const VF y = (vf(float(first + i)) + lane) / vf(65535.0f);
        const VF d = y - vf(ref);
        const VF u = cv::v_abs(d) * vf(float(LLFCpu::kCurveSize)) - vf(0.5f);
        const VI k = cv::v_floor(u);
        const VF f = u - cv::v_cvt_f32(k);
        const VF a = sample(k);
        const VF b = sample(k + vi(1));
        const VF v = a + f * (b - a);
        const VF sign = cv::v_select(d > vf(0.0f), vf(1.0f), cv::v_select(d < vf(0.0f), vf(-1.0f), vf(0.0f)));
        store(out + i, clamp(vf(2.0f) * sign * (v - vf(0.5f)) + vf(0.5f), 0.0f, 1.0f), count);
    });
}

}

// Declared extern first: a constant at namespace scope is otherwise seen in
// its own file only.
extern const LLFCpu::Kernels kernels;
const LLFCpu::Kernels kernels{remapTable};

}
