#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Tone mapping by base and detail layers: split an image into an edge-preserving
// base and its details, let the caller change the base, then add the details
// back with a gain that follows the brightening. Copies share the two images.
class SELDRIN_EXPORT GLTMR
{
public:
    // radius = min(width, height) * radiusFactor + 6.
    GLTMR(const TSFbo& image, float radiusFactor = 0.01f, float epsilon = 0.02f);

    // The base; the details are kept for postFilterAddBackDetails.
    TSFbo preFilterBaseDetail();
    // The image rebuilt from a modified base and the kept details (empty, with a
    // warning, before preFilterBaseDetail). refine re-filters the first result
    // guided by the image before the details go on with detailGain.
    TSFbo postFilterAddBackDetails(const TSFbo& modifiedBase, float detailGain, bool refine);

    // Per-channel guided filtering in YUV (three values per array: Y, U, V); the
    // result has the guide's size.
    static TSFbo guidedFilterYUV(const TSFbo& image, const TSFbo& guide, const float* radii, const float* epsilons,
                                 const int* iterations);
    // guidedFilterYUV with settings from one strength; 0.01 or less returns the image.
    static TSFbo suppressColorArtifact(const TSFbo& image, const TSFbo& guide, float strength);

private:
    float m_radius;
    float m_epsilon;
    TSFbo m_image;
    TSFbo m_details;
};
