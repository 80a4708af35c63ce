#pragma once
#include "corvane_global.h"
#include "tsfbo.h"

class CORVANE_EXPORT GLNoise
{
public:
    // out = the input's first channel plus noise uniform in +-sigma/2, the same
    // for the same value at the same place; nothing happens when either image
    // is empty.
    static void gaussianC1(const TSFbo& in, float sigma, TSFbo& out);
};
