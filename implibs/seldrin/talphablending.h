#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Blends the luma of a processed ("clean") image with that of its unprocessed
// ("noisy") input: the input's luma comes back wherever the two differ little
// against a signal level set by the strength; the colour stays the clean image's.
class SELDRIN_EXPORT TAlphaBlending
{
public:
    void setup(float strength);
    // A new image of the clean image's size and format; strength 0 (or below)
    // returns the clean handle.
    TSFbo alphaBlending(TSFbo& clean, const TSFbo& noisy) const;

private:
    float m_strength = 0.0f;
};
