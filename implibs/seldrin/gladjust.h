#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Colour rebuilt from an adjusted luma (weights 0.299, 0.518, 0.183 on the
// gamma-encoded colour).
class SELDRIN_EXPORT GLAdjust
{
public:
    // A new image of the colour image's size and format: the colour scaled to the
    // adjusted luma, its saturation times satFactor (with compensation, darkened
    // pixels keep up to four times more), overflow pulled toward grey. Empty colour
    // or luma gives an empty image.
    static TSFbo adjustRGBfromY(const TSFbo& colour, const TSFbo& adjustedY, float satFactor, bool satCompensation);
};
