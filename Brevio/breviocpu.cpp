#include "breviocpu.h"
#include "breviocpukernels_p.h"
#include "parallelalphablend.h"
#include "seldrin/cpufinishing.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include <cstdint>
#include <memory>

// The wider builds of the same kernels (breviocpu_avx2.cpp, breviocpu_avx512.cpp).
namespace BrevioCpu8 {
extern const BrevioKernels kernels;
}
namespace BrevioCpu16 {
extern const BrevioKernels kernels;
}

namespace {

Band band(const QVector3D& gain, const QVector4D& boost)
{
    return Band{{gain.x(), gain.y(), gain.z()}, {boost.x(), boost.y(), boost.z(), boost.w()}};
}

// The build of the kernels this processor runs (CpuVector::byLanes); every
// build gives the same bits.
const BrevioKernels& kernels()
{
    return CpuVector::byLanes(BrevioCpu4::kernels, BrevioCpu8::kernels, BrevioCpu16::kernels);
}

}

cv::Mat BrevioCpu::luma(const cv::Mat& rgb)
{
    return kernels().luma(rgb);
}

cv::Mat BrevioCpu::rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation)
{
    return kernels().rgbFromLuma(rgb, adjustedY, satFactor, satCompensation);
}

cv::Mat BrevioCpu::withLuma(const cv::Mat& y, const cv::Mat& rgb)
{
    return kernels().withLuma(y, rgb);
}

cv::Mat BrevioCpu::detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
                          const BrevioChain::DetailUniforms& u)
{
    const DetailBands b{band(u.sgain, u.sboost), band(u.mgain, u.mboost), band(u.lgain, u.lboost),
                        {u.midxyKsKh.x(), u.midxyKsKh.y(), u.midxyKsKh.z(), u.midxyKsKh.w()},
                        {u.bwPoint.x(), u.bwPoint.y(), u.bwPoint.z(), u.bwPoint.w()}};
    return kernels().detail(y, small, medium, large, b);
}

cv::Mat BrevioCpu::toFloat(const cv::Mat& rgb16)
{
    cv::Mat f = largeMat(rgb16.size(), CV_MAKETYPE(CV_32F, rgb16.channels()));
    if (rgb16.depth() != CV_16U) {
        rgb16.convertTo(f, CV_32F);
        return f;
    }
    // Each step k as k / 65535, the float the passes round to (stored16): a
    // product with 1 / 65535 is now and then one unit of the last place
    // off, enough to move a later rounding, so that a preview whose stage
    // comes from the cache would differ from one computed from nothing.
    const int n = rgb16.cols * rgb16.channels();
    BrevioCpu4::rows(rgb16.rows, [&](int y) {
        const ushort* s = rgb16.ptr<ushort>(y);
        float* o = f.ptr<float>(y);
        const cv::v_float32x4 d = cv::v_setall_f32(65535.0f);
        int x = 0;
        for (; x + 8 <= n; x += 8) {
            cv::v_uint32x4 a, b;
            cv::v_expand(cv::v_load(s + x), a, b);
            cv::v_store(o + x, cv::v_cvt_f32(cv::v_reinterpret_as_s32(a)) / d);
            cv::v_store(o + x + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(b)) / d);
        }
        for (; x < n; ++x)
            o[x] = float(s[x]) / 65535.0f;
    });
    return f;
}

cv::Mat BrevioCpu::to16U(const cv::Mat& rgb)
{
    cv::Mat m = largeMat(rgb.size(), CV_MAKETYPE(CV_16U, rgb.channels()));
    rgb.convertTo(m, CV_16U, 65535.0);
    return m;
}

namespace {

// A row as the GPU's half-float targets hold it: Mesa's software renderer
// stores a float into half precision by dropping the mantissa's 13 lowest
// bits (rounding toward zero), so this does the same.
void halfFloatStored(float* row, int n)
{
    uint32_t* p = reinterpret_cast<uint32_t*>(row);
    const cv::v_uint32x4 keep = cv::v_setall_u32(0xFFFFE000u);
    int x = 0;
    for (; x + 4 <= n; x += 4)
        cv::v_store(p + x, cv::v_load(p + x) & keep);
    for (; x < n; ++x)
        p[x] &= 0xFFFFE000u;
}

// The rows of the chain's working image as the finishing reads them: its
// 16-bit steps k as the floats k x (1 / 65535). A float image holds them as
// the CPU stages leave them; its steps are those to16U stores (rounded to
// nearest, saturated).
CpuFinishing::RowReader stepRows(const cv::Mat& image)
{
    const int n = image.cols * 3;
    if (image.depth() == CV_16U) {
        return [&image, n](int y, float* rgb) {
            const ushort* s = image.ptr<ushort>(y);
            for (int x = 0; x < n; ++x)
                rgb[x] = float(s[x]) * (1.0f / 65535.0f);
        };
    }
    return [&image, n](int y, float* rgb) {
        const float* s = image.ptr<float>(y);
        const cv::v_float32x4 scale = cv::v_setall_f32(65535.0f), inv = cv::v_setall_f32(1.0f / 65535.0f);
        const cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setall_s32(65535);
        int x = 0;
        for (; x + 4 <= n; x += 4) {
            const cv::v_int32x4 k = cv::v_min(cv::v_max(cv::v_round(cv::v_load(s + x) * scale), lo), hi);
            cv::v_store(rgb + x, cv::v_cvt_f32(k) * inv);
        }
        for (; x < n; ++x)
            rgb[x] = float(cv::saturate_cast<ushort>(s[x] * 65535.0f)) * (1.0f / 65535.0f);
    };
}

}

cv::Mat BrevioCpu::finish(const cv::Mat& image, const cv::Mat& guide, const BrevioChain::Suppression* suppression,
                          const BrevioChain::Settings& s, float imageScale, const cv::Mat& before)
{
    VL_KERNEL_CHECK(image.channels() == 3 && (image.depth() == CV_16U || image.depth() == CV_32F));
    const BrevioChain::Tone& t = s.tone;
    const CpuFinishing::Tone tone{t.temperature, t.tint,      t.saturation, t.brightness, t.contrast,
                                  t.shadow,      t.highlight, t.black,      t.white};
    const CpuFinishing::Split split{s.hlHue, s.hlSat, s.sdHue, s.sdSat, s.splitTone.low, s.splitTone.high};
    const CpuFinishing::Grain grain{s.grainSize, s.grainStrength, 0.5f, s.grainLumOnly, imageScale};
    CpuFinishing::Stages stages;
    stages.split = s.splitToneOn ? &split : nullptr;
    stages.grain = &grain;
    // Opacity: the fade back toward the image before the AI step, on each
    // finished row.
    CpuFinishing::RowDone fade;
    if (s.opacity < 1.0f && !before.empty() && before.size() == image.size() && before.type() == CV_16UC3) {
        fade = [&before, opacity = s.opacity](int y, ushort* rgb) {
            ParallelAlphaBlend::blendRow(rgb, before.ptr<ushort>(y), opacity, before.cols, rgb);
        };
    }
    const CpuFinishing::RowReader steps = stepRows(image);
    if (!suppression) {
        // The tone stage stores into the image's own 16 bits, as the GPU's
        // does, and so does every stage after it.
        stages.tone = &tone;
        if (image.depth() == CV_16U)
            return CpuFinishing::finish(image, stages, fade);
        return CpuFinishing::finish(image.size(), stages, steps, fade);
    }
    // The GPU filters half-float copies of the toned channels into half-float
    // targets; the same storage here keeps the two roads within a step
    // (rounding to nearest instead quadruples the mean difference). Float
    // channels from there on.
    const int n = 3 * image.cols;
    const CpuFinishing::RowReader toned = CpuFinishing::toned(tone, image.cols, steps);
    const CpuFinishing::RowReader tonedHalf = [&toned, n](int y, float* rgb) {
        toned(y, rgb);
        halfFloatStored(rgb, n);
    };
    stages.steps16 = false;
    CpuGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, suppression->radius);
    if (!filter.hasGuide() || guide.size() != image.size())
        return CpuFinishing::finish(image.size(), stages, tonedHalf, fade);
    const cv::Mat ab = filter.coefficients(tonedHalf, suppression->eps);
    const std::unique_ptr<CpuGuidedFilterFast::ResultRows> result = filter.resultRows(ab);
    const CpuFinishing::RowReader filtered = [&result, n](int y, float* rgb) {
        result->row(y, rgb);
        halfFloatStored(rgb, n);
    };
    return CpuFinishing::finish(image.size(), stages, filtered, fade);
}
