/*
 * Smooths the brightness of an image while keeping its edges, working from a coarse pyramid level
 * up to full size. setup builds the pyramid, EASmooth turns one sigma and strength into a starting
 * level and filter settings, and proc does the filtering. Only luminance is filtered; colour is
 * taken from level 0 at the end.
 */
#include "glpyramidedgeawaresmooth.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "corvane/glimfilters/glpyrgaussian.h"
#include "seldrinpass_p.h"
#include <algorithm>
#include <cmath>

using namespace SeldrinPass;

GLPyramidEdgeAwareSmooth::GLPyramidEdgeAwareSmooth(const TSFbo& image, int minSize, uint format)
{
    setup(image, minSize, format);
}

// Defaulted here because the header only forward-declares GLPyrGaussian, and unique_ptr needs the
// complete type to delete it.
GLPyramidEdgeAwareSmooth::~GLPyramidEdgeAwareSmooth() = default;

void GLPyramidEdgeAwareSmooth::setup(const TSFbo& image, int minSize, uint format)
{
    m_pyr.reset();
    m_image = image;
    if (isEmpty(image))
        return;
    m_pyr = std::make_unique<GLPyrGaussian>(image.size(), int(format ? format : image.internalFormat()), minSize);
    m_pyr->create(image);
}

TSFbo GLPyramidEdgeAwareSmooth::EASmooth(float sigma, float strength)
{
    if (!m_pyr)
        return TSFbo();
    if (!(sigma > 0.0f) || !std::isfinite(sigma))
        return m_image;
    // Picks the level where the remaining sigma is between 1.5 and 3, so the filter radius stays
    // small. Sigma 7 gives log2(4.67) = 2.2, so level 2 with 7 / 4 = 1.75; anything under 3 stays
    // at level 0.
    const int level = std::max(0, int(std::floor(std::log(sigma / 1.5f) / std::log(2.0f))));
    return proc(level, sigma / std::ldexp(1.0f, level), strength, 0.75f * strength, 3,
                float(0.5 * double(strength) + 0.002), float(0.35 * double(strength) + 0.001));
}

TSFbo GLPyramidEdgeAwareSmooth::proc(int level, float sigma, float coarseRange, float coarseEpsilon, int fineRadius,
                                     float fineRange, float fineEpsilon) const
{
    if (!m_pyr)
        return TSFbo();
    const int n = std::min(std::max(level, 0), m_pyr->numLevels() - 1);
    const TSFbo& coarse = m_pyr->level(n);
    TSFbo y = newImage(coarse.size(), GL_R16);
    GlColorSpace::RGB2Y(coarse, y);
    // Sigma 1.75 gives floor(3.56) = 3.
    const int r = std::max(1, int(std::floor(1.75f * sigma + 0.5f)));
    TSFbo result = GLGuidedFilterFast::procRGBSepAdaptive(y, coarse, sigma, r, coarseRange, coarseEpsilon);
    const TSFbo& full = m_pyr->level(0);
    // Each step enlarges the result with the next finer level as guide, then filters it against
    // that level to pull edges back into place. With n = 0 the loop is skipped and the first
    // filter pass is final.
    for (int i = n - 1; i >= 0; --i) {
        const TSFbo& li = m_pyr->level(i);
        TSFbo up = newImage(li.size(), full.internalFormat());
        m_pyr->expandGuidedNN(result, li, up);
        result = GLGuidedFilterFast::procRGBSepAdaptive(up, li, fineRadius, fineRange, fineEpsilon);
    }
    TSFbo out = newImage(full.size(), full.internalFormat());
    GlColorSpace::YModifyRGB(result, full, out);
    return out;
}
