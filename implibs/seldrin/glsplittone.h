#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Split toning: highlights and shadows tinted with two hues (0..1 around the
// colour wheel); the luma between the two thresholds blends from one to the other.
class SELDRIN_EXPORT GLSplitTone
{
public:
    // A new image of the input's size and format; an empty input gives an empty image.
    static TSFbo dualTone(const TSFbo& image, float highlightHue, float highlightStrength, float shadowHue,
                          float shadowStrength, float lowThreshold, float highThreshold);
};
