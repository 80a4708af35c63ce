#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Sobel edge maps and a Canny-style edge detector (gradient, non-maximum
// suppression, soft double threshold, neighbourhood test), per colour channel or on
// the luma. Results have the image's size and internal format.
class SELDRIN_EXPORT GLEdgeFilter
{
public:
    // Sobel magnitude mapped by smoothstep(threshold, 1) (a step at threshold from 1 up).
    static TSFbo sobel(const TSFbo& image, float threshold);
    static TSFbo sobelMono(const TSFbo& image, float threshold);
    // blurSigma 0 works on the image itself. Crossed thresholds make a hard one at
    // the lower.
    static TSFbo canny(const TSFbo& image, float lowerThreshold, float upperThreshold, float blurSigma,
                       float blurRadiusScale);
    static TSFbo cannyMono(const TSFbo& image, float lowerThreshold, float upperThreshold, float blurSigma,
                           float blurRadiusScale);
};
