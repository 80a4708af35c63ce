#pragma once
#include "seldrin_global.h"
#include <opencv2/core.hpp>

// CPU twins of the one-pass finishing stages: GLBasicImageAdjustment's
// simulateLightRoom, GLSplitTone::dualTone and GLSimpleGrain::simpleGrain,
// computing what their shaders compute (grain: the same noise functions at
// the same places, so the pattern is the GPU's). Each pixel is read and
// written once, on OpenCV's pool.
//
// Inputs are three-channel, CV_16UC3 (0..65535 as 0..1) or CV_32FC3. The
// result takes outDepth: CV_16U stores as the GPU's 16-bit targets do
// (clamped to 0..1, rounded), CV_32F keeps the floats unclamped as its float
// targets do.
class SELDRIN_EXPORT CpuFinishing
{
public:
    // Every parameter 0 is the identity; the parameters are simulateLightRoom's.
    static cv::Mat simulateLightRoom(const cv::Mat& in, float temperature, float tint, float saturation,
                                     float exposure, float contrast, float shadow, float highlight, float black,
                                     float white, int outDepth);
    static cv::Mat dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                            float shadowStrength, float lowThreshold, float highThreshold, int outDepth);
    // scale is the image's scale (the GPU image's TSFbo::scale()); strength up
    // to 1e-4 returns the input unchanged.
    static cv::Mat simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer,
                               bool luminanceOnly, float scale, int outDepth);
};
