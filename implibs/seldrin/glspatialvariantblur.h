#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// A blur whose strength follows a mask: mask x maxSigma is the sigma wanted at
// each pixel, made by blending the levels of a Gaussian pyramid.
class SELDRIN_EXPORT GLSpatialVariantBlur
{
public:
    // RGBA16 of in's size; an empty input or maxSigma below 0.3 returns the input.
    static TSFbo blurWithMask(const TSFbo& in, const TSFbo& mask, float maxSigma);
};
