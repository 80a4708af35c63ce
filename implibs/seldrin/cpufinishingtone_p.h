#pragma once
// The finishing stages' settings as their kernels take them, shared by every
// vector width's build (cpufinishingkernels_p.h), and the kernels' table.
#include "cpufinishing.h"
#include <opencv2/core.hpp>

// simulateLightRoom's settings: the tone curve's constants (ex, ct, sh, hl,
// a, b), the white adaptation, the saturation, the working gamma.
struct ToneSettings
{
    float curve[6];
    float adaptation[3][3];
    float saturation;
    float gamma;
};

using SplitSettings = CpuFinishing::Split;
using GrainSettings = CpuFinishing::Grain;

// The stages of one finishing pass over rows, in this order; a null stage is
// skipped. steps16: each stage stores into 16-bit steps (the chain before its
// suppression); otherwise floats between the stages, the end rounded into 16
// bits as OpenCV's conversion rounds.
struct FinishPlan
{
    const ToneSettings* tone;
    const SplitSettings* split;
    const GrainSettings* grain;
    bool steps16;
};

// Where the pass reads row y: width interleaved R G B floats into rgb, or,
// where image16 is set, that CV_16UC3 image's row. Plain function pointers,
// so that no shared template is built into the kernels' wider builds.
struct FinishSource
{
    void (*read)(const void* context, int y, float* rgb);
    const void* context;
    const cv::Mat* image16 = nullptr;
};

// What sees each finished 16-bit row (3 x width values) while it is in cache;
// read may be null.
struct FinishDone
{
    void (*row)(const void* context, int y, ushort* rgb);
    const void* context;
};

// One width's build of the kernels (cpufinishingkernels_p.h).
struct FinishingKernels
{
    cv::Mat (*simulateLightRoom)(const cv::Mat& in, const ToneSettings& t, int outDepth);
    cv::Mat (*dualTone)(const cv::Mat& in, const SplitSettings& s, int outDepth);
    cv::Mat (*simpleGrain)(const cv::Mat& in, const GrainSettings& g, int outDepth);
    // The plan's stages over rows of size from source into a CV_16UC3 image.
    cv::Mat (*finish)(cv::Size size, const FinishPlan& plan, const FinishSource& source, const FinishDone& done);
    // The tone stage on n interleaved R G B floats in place, stored into
    // 16-bit steps (k / 65535 as the product k x (1 / 65535)).
    void (*toneRow)(const ToneSettings& t, float* rgb, int n);
};
