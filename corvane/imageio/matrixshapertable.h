#pragma once
#include "corvane_global.h"
#include <lcms2.h>
#include <array>
#include <memory>
#include <vector>

// A fast, exact stand-in for a 16-bit Little CMS transform between two RGB
// matrix-shaper profiles (sRGB, the working space, Adobe RGB, most embedded
// camera and display profiles). Such a transform is per-channel curves, one
// affine map and per-channel inverse curves; Little CMS's own 16-bit
// optimisation replaces that by an interpolated table that is off by
// thousands of levels in the shadows and at the edge of the gamut, while its
// exact evaluation costs several times as much. Here the curves are sampled
// from the profiles through Little CMS once, the affine map is fitted to Little
// CMS's exact answers, and the result is checked against the exact transform
// before it is used: make() gives null whenever it would differ by more than
// a few LSB16 (of the codes, or of linear light where the target's curve is
// sampled). The target may also be a grey profile whose tone curve gives
// the luminance (an XYZ connection space): every colour channel then carries
// the grey. Immutable after make(); apply() may run on many threads at once.
class CORVANE_EXPORT MatrixShaperTable
{
public:
    // Null unless both profiles are matrix-shapers (RGB, or grey as the
    // target) and the table agrees with Little CMS's exact transform on a
    // probe of colours: within kTolerance codes, or within kLinearTolerance of
    // the linear value the target's curve gives the expected code.
    static std::shared_ptr<const MatrixShaperTable> make(cmsHPROFILE from, cmsHPROFILE to,
                                                         cmsUInt32Number intent = INTENT_PERCEPTUAL);
    // 16-bit pixels of `channels` samples (3, or 4 with alpha left alone), in place.
    void apply(uint16_t* pixels, int count, int channels) const;
    // The same from `src` into `dst` (alpha copied), which saves copying a
    // row first when the source must stay as it is.
    void apply(const uint16_t* src, uint16_t* dst, int count, int channels) const;

    static constexpr int kTolerance = 4;       // LSB16
    static constexpr int kLinearTolerance = 4; // LSB16 of linear light

private:
    MatrixShaperTable() = default;
    static constexpr int kEncodeSize = 16384;
    std::array<std::vector<float>, 3> m_decode;  // 65536 linear values per channel
    float m_affine[3][4] = {};                   // linear in -> linear out
    std::array<std::vector<float>, 3> m_encode;  // kEncodeSize + 1 codes over sqrt(linear)
    // The tables apply() reads: channels with the same curve share one, which
    // keeps the lookups in cache.
    const float* m_decodeOf[3] = {};
    const float* m_encodeOf[3] = {};
};
