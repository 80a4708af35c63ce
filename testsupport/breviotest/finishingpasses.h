#pragma once
// The CPU road's finishing stages as separate passes over the whole image,
// one stage after another: the stage functions CpuFinishing keeps, the
// suppression's filter on whole images in the GPU's half-float storage, the
// conversion into 16 bits and ParallelAlphaBlend's fade. BrevioCpu::finish
// gives these bits in one pass; the tests and bench_finishing hold it to them.
#include "Brevio/breviochain.h"
#include "Brevio/breviocpu.h"
#include "Brevio/parallelalphablend.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include "seldrin/cpufinishing.h"
#include "corvane/largemat.h"
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <algorithm>
#include <cstdint>

namespace vltest {

// An image as the GPU's half-float targets hold it (the mantissa's 13 lowest
// bits dropped), as float: a float image the caller hands over is cut in
// place, another converted into a new image first, row by row on OpenCV's
// pool, as the chain did.
inline cv::Mat halfFloatImage(cv::Mat m)
{
    const bool inPlace = m.depth() == CV_32F && m.u && m.u->refcount == 1;
    cv::Mat f = inPlace ? m : largeMat(m.size(), CV_MAKETYPE(CV_32F, m.channels()));
    const double scale = m.depth() == CV_16U ? 1.0 / 65535.0 : 1.0;
    const int n = f.cols * f.channels();
    const cv::v_uint32x4 keep = cv::v_setall_u32(0xFFFFE000u);
    cv::parallel_for_(cv::Range(0, f.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            if (!inPlace) {
                cv::Mat row = f.row(y);
                m.row(y).convertTo(row, CV_32F, scale);
            }
            uint32_t* p = f.ptr<uint32_t>(y);
            int x = 0;
            for (; x + 4 <= n; x += 4)
                cv::v_store(p + x, cv::v_load(p + x) & keep);
            for (; x < n; ++x)
                p[x] &= 0xFFFFE000u;
        }
    }, std::max(1, f.rows / 8));
    return f;
}

// BrevioCpu::finish's arguments, stage by stage.
inline cv::Mat finishingInPasses(const cv::Mat& image, const cv::Mat& guide,
                                 const BrevioChain::Suppression* suppression, const BrevioChain::Settings& s,
                                 float imageScale, const cv::Mat& before)
{
    const BrevioChain::Tone& t = s.tone;
    const cv::Mat image16 = image.depth() == CV_16U ? image : BrevioCpu::to16U(image);
    cv::Mat finished = CpuFinishing::simulateLightRoom(image16, t.temperature, t.tint, t.saturation, t.brightness,
                                                       t.contrast, t.shadow, t.highlight, t.black, t.white, CV_16U);
    if (suppression) {
        CpuGuidedFilterFast filter;
        filter.rgbGuidedImageSetup(guide, suppression->radius);
        finished = halfFloatImage(filter.rgbGuidedImageProc(halfFloatImage(finished), suppression->eps));
    }
    const int depth = finished.depth();
    if (s.splitToneOn)
        finished = CpuFinishing::dualTone(finished, s.hlHue, s.hlSat, s.sdHue, s.sdSat, s.splitTone.low,
                                          s.splitTone.high, depth);
    finished =
        CpuFinishing::simpleGrain(finished, s.grainSize, s.grainStrength, 0.5f, s.grainLumOnly, imageScale, depth);
    if (finished.depth() != CV_16U)
        finished = BrevioCpu::to16U(finished);
    if (s.opacity < 1.0f && !before.empty())
        finished = ParallelAlphaBlend::blend(finished, before, s.opacity);
    return finished;
}

}
