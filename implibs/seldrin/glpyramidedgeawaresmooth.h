#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"
#include <memory>

class GLPyrGaussian;

// Edge-aware smoothing of an image's luminance, coarse to fine over a Gaussian
// pyramid with locally adaptive guided filters. Owns its pyramid: not copyable.
class SELDRIN_EXPORT GLPyramidEdgeAwareSmooth
{
public:
    explicit GLPyramidEdgeAwareSmooth(const TSFbo& image = TSFbo(), int minSize = 8, uint format = 0);
    ~GLPyramidEdgeAwareSmooth();
    GLPyramidEdgeAwareSmooth(const GLPyramidEdgeAwareSmooth&) = delete;
    GLPyramidEdgeAwareSmooth& operator=(const GLPyramidEdgeAwareSmooth&) = delete;

    // Replaces the pyramid; format 0 keeps the image's. An empty image leaves none.
    void setup(const TSFbo& image, int minSize, uint format);
    // Smoothing of about sigma pixels; strength sets the range and regularisation.
    // A sigma of 0 or below (or not finite) returns the image. Empty without pyramid.
    TSFbo EASmooth(float sigma, float strength);
    // Starts at a pyramid level (the last when level is beyond it).
    TSFbo proc(int level, float sigma, float coarseRange, float coarseEpsilon, int fineRadius, float fineRange,
               float fineEpsilon) const;

private:
    std::unique_ptr<GLPyrGaussian> m_pyr;
    TSFbo m_image;
};
