#pragma once
// Internal to the filter library's CPU twins of GPU passes: where a pass's
// fragments read their textures. Linear reads between two texels, borders
// clamped or mirrored as the pass's sampler has them, and the positions the
// uv-scaled passes map their output pixels to (GLPyramidBase::uvXY0Scale).
#include "corvane_global.h"
#include <vector>

namespace CpuGpuSampling {

inline int clampIndex(int i, int n)
{
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// GL_MIRRORED_REPEAT on texel indices: -1 reads 0, n reads n - 1.
inline int mirrorIndex(int i, int n)
{
    const int period = 2 * n;
    int m = i % period;
    if (m < 0)
        m += period;
    return m < n ? m : period - 1 - m;
}

// Per output pixel along one axis: the texel below the read position and
// the fraction toward the next one.
struct TapTable
{
    std::vector<int> base;
    std::vector<float> frac;
};

// The reads of one direction of a decimating box pass (the horizontal pass
// scales x by 1/s, the vertical y) from a srcW x srcH image into dstW x dstH.
CORVANE_EXPORT TapTable decimatingBoxTaps(int srcW, int srcH, int dstW, int dstH, bool horizontal, int s);
// The source row each row of such a horizontal pass reads (nearest).
CORVANE_EXPORT std::vector<int> nearestRows(int srcW, int srcH, int dstW, int dstH, int s);

// A full-screen pass's linear read of a src-pixel axis at the centres of dst
// pixels (vUV = (i + 0.5) / dst), borders clamped.
struct LinearAxis
{
    std::vector<int> i0, i1;
    std::vector<float> f;
};
CORVANE_EXPORT LinearAxis linearAxis(int src, int dst);

}
