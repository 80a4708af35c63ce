#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// A painterly smudge: the source smeared along the edge flow of a guide image by
// line integral convolution.
class SELDRIN_EXPORT GLSmudge
{
public:
    // flowSigma blurs the guide, tensorSigma its structure tensor; smudgeSigma is
    // the streamline length (2 x sigma steps each way; 0 or below: no steps).
    // RGB16F of the flow image's size, alpha 1.
    static TSFbo smudge(const TSFbo& flowImage, const TSFbo& source, float flowSigma, float tensorSigma,
                        float smudgeSigma);
};
