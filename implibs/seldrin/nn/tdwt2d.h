#pragma once
// One-level two-dimensional Haar wavelet transform of one channel on the GPU,
// and RGB to and from a YUV space whose colour differences are offset by 0.5.
// Sub-band image: RGBA16F, (W + 1) / 2 x (H + 1) / 2 texels for a W x H input,
// r = A (2x2 average), g = H (upper pair minus lower pair), b = V (left pair
// minus right pair), a = D (diagonal). Band column i pairs input columns 2i - 1
// and 2i (column -1 mirrors column 0), rows alike, so odd sizes keep every
// pixel and the inverse rebuilds input column I from band column (I + 1) / 2.
// With input1to1 false the data lie in 0..1 and the detail bands are scaled
// by 1/4 and offset by 0.5; with true the data lie in -1..1, the details are
// scaled by 1/2 and the reconstruction is clamped to -1..1.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/seldrin_global.h"
#include "corvane/tsfbo.h"

class SELDRIN_EXPORT TDWT2D
{
public:
    // The four sub-bands of the image's red channel; the null image for an empty input.
    static TSFbo dwt2d(const TSFbo& image, bool input1to1);
    // A one-channel (R16F) image twice the sub-band image's size.
    static TSFbo idwt2d(const TSFbo& bands, bool input1to1);
    // Drawn over the whole result, which the caller sizes; alpha unchanged.
    static void RGB2YUV(const TSFbo& image, TSFbo& result);
    static void YUV2RGB(const TSFbo& image, TSFbo& result);
};
