#pragma once
#include "corvane_global.h"
#include "tsfbo.h"

// Edge-preserving smoothing of GPU images: the classic bilateral filter, an iterated
// directional joint bilateral filter and a cross bilateral filter.
class CORVANE_EXPORT GLBilateralFilter
{
public:
    // Largest kernel size of proc, and the length of its shader's kernel array.
    static const int MAXSIZE = 35;

    GLBilateralFilter() {}
    GLBilateralFilter& operator=(const GLBilateralFilter&) { return *this; }

    // size: kernel side, 1..MAXSIZE. Output alpha is 1.
    static TSFbo proc(const TSFbo& in, float sigmaSpace, float sigmaRange, int size, uint format = 0);
    static TSFbo iterativeFilter(const TSFbo& in, const TSFbo& ref, float sigmaSpace, int radius, float sigmaRange,
                                 float chainWeight, float centreWeight, int iterations);
    // Result has the guide's size and format; alpha is the input's.
    static TSFbo procRGBCross(const TSFbo& in, const TSFbo& guide, float sigmaSpace, int radius, float sigmaRange);
};
