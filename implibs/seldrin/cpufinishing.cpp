#include "cpufinishing.h"
#include "cpufinishingkernels_p.h"
#include "glbasicimageadjustment.h"
#include "corvane/imageio/workspace.h"

// The eight-lane build of the same kernels (cpufinishing_avx2.cpp).
namespace CpuFinishing8 {
cv::Mat simulateLightRoom(const cv::Mat& in, const ToneSettings& t, int outDepth);
cv::Mat dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                 float shadowStrength, float lowThreshold, float highThreshold, int outDepth);
cv::Mat simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer, bool luminanceOnly,
                    float scale, int outDepth);
}

void CpuVectorCheck::failed(const char* expression, const char* function, const char* file, int line)
{
    cv::error(cv::Error::StsAssert, expression, function, file, line);
}

// Eight pixels at a time where the processor has AVX2, else four; both give
// the same bits.
cv::Mat CpuFinishing::simulateLightRoom(const cv::Mat& in, float temperature, float tint, float saturation,
                                        float exposure, float contrast, float shadow, float highlight, float black,
                                        float white, int outDepth)
{
    const auto k = GLBasicImageAdjustment::lightRoomCurve(exposure, contrast, shadow, highlight, black, white);
    const QMatrix3x3 m = GLBasicImageAdjustment::adaptationMatrixSRGB(temperature, tint);
    ToneSettings t{{k.ex, k.ct, k.sh, k.hl, k.a, k.b}, {}, saturation, Workspace::m_workingGamma};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.adaptation[r][c] = m(r, c);
    if (CpuVector::hasAvx2())
        return CpuFinishing8::simulateLightRoom(in, t, outDepth);
    return CpuFinishing4::simulateLightRoom(in, t, outDepth);
}

cv::Mat CpuFinishing::dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                               float shadowStrength, float lowThreshold, float highThreshold, int outDepth)
{
    if (CpuVector::hasAvx2())
        return CpuFinishing8::dualTone(in, highlightHue, highlightStrength, shadowHue, shadowStrength, lowThreshold,
                                       highThreshold, outDepth);
    return CpuFinishing4::dualTone(in, highlightHue, highlightStrength, shadowHue, shadowStrength, lowThreshold,
                                   highThreshold, outDepth);
}

cv::Mat CpuFinishing::simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer,
                                  bool luminanceOnly, float scale, int outDepth)
{
    if (CpuVector::hasAvx2())
        return CpuFinishing8::simpleGrain(in, grainSize, strength, randomizer, luminanceOnly, scale, outDepth);
    return CpuFinishing4::simpleGrain(in, grainSize, strength, randomizer, luminanceOnly, scale, outDepth);
}
