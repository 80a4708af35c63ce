#pragma once
#include "seldrin_global.h"
#include "corvane/tsmat.h"
#include <opencv2/core.hpp>

// Splits a four-channel image into colour and alpha before processing and joins
// them again afterwards, the alpha resized to the processed colour image.
class SELDRIN_EXPORT TAlphaChannel
{
public:
    // Four channels: colour and alpha planes. Otherwise colour is the image itself and
    // alpha is left as it was.
    void separateChannels(const TSMat& image, cv::Mat& alpha, TSMat& colour) const;
    // channels 4: the alpha resized (bilinear, in place) to the colour and joined to
    // it; any other count returns the colour handle.
    TSMat mergeChannels(int channels, const TSMat& colour, cv::Mat& alpha) const;
};
