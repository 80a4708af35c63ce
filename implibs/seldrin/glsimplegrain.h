#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Procedural film grain overlaid on the picture, then softened with a small
// Gaussian that scales with the grain.
class SELDRIN_EXPORT GLSimpleGrain
{
public:
    // grainSize in pixels at the image's scale; randomizer picks the pattern.
    // Strength up to 1e-4 returns the image handle itself; an empty image gives an
    // empty image.
    static TSFbo simpleGrain(const TSFbo& image, float grainSize, float strength, float randomizer,
                             bool luminanceOnly);
};
