#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// CPU twins of GLGausianBlur's blurs: the same taps at the same places, the
// same reduced sizes and the same 16-bit storage between passes, so the
// pictures agree with the GPU's within float rounding. Rows and columns run
// on OpenCV's pool.
class CORVANE_EXPORT CpuGaussianBlur
{
public:
    // GLGausianBlur::lowpass(in, sigma, false, true, 0, radiusScale,
    // decimationScale, GL_MIRRORED_REPEAT) of a CV_16UC3 image: the blur at
    // its reduced size (the input's for sigma below 0.3), CV_16UC3.
    static cv::Mat lowpassReduced(const cv::Mat& in, float sigma, float radiusScale = 2.5f,
                                  float decimationScale = 0.5f);
    // The same with the reduced result enlarged back linearly (restoreSize).
    static cv::Mat lowpass(const cv::Mat& in, float sigma, float radiusScale = 2.5f, float decimationScale = 0.5f);
    // GLGausianBlur::lowpass5x5 of a CV_32FC3 image into CV_32FC3, borders
    // clamped; the input itself below sigma 0.1.
    static cv::Mat lowpass5x5(const cv::Mat& in, float sigma);
    // A framebuffer blit with linear filtering of a CV_16UC3 image to size.
    static cv::Mat enlargeLinear(const cv::Mat& small, cv::Size size);
};
