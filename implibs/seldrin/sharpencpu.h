#pragma once
#include "seldrin_global.h"
#include <opencv2/core.hpp>

// CPU forms of GLSharpen's passes on a one-channel luma, for the CPU road of
// machines whose OpenGL is a software rasteriser: the same fetch positions,
// weights and 16-bit storage steps as the GPU passes. Thread-safe; runs its
// loops on OpenCV's threads.
namespace SharpenCpu {

// GLSharpen::deblur on a luma (CV_32F in 0..1): Van Cittert steps against the
// nine-fetch 5x5 Gaussian of sigma, K the step, then changes below the
// threshold band dropped. Returns CV_32F in 16-bit steps.
SELDRIN_EXPORT cv::Mat deblur(const cv::Mat& luma, float sigma, float threshold, float K, int iterations);

// Clipped to 0..1 and rounded to 16-bit steps, as a GL_R16 image holds it.
SELDRIN_EXPORT void quantize16(cv::Mat& m);

}
