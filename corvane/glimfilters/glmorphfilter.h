#pragma once
#include "corvane_global.h"
#include "tsfbo.h"

// Square-window minimum and maximum of the first channel, with the border
// repeated outward. The brush mask grows with expand and shrinks with erode.
class CORVANE_EXPORT GLMorphFilter
{
public:
    GLMorphFilter() = default;
    GLMorphFilter(const GLMorphFilter&) = default;
    GLMorphFilter& operator=(const GLMorphFilter&) = default;

    // Minimum over the (2 radius + 1)^2 window; radius <= 0 returns src itself.
    static TSFbo expand(const TSFbo& src, int radius);
    // Maximum over the window; radius <= 0 returns src itself.
    static TSFbo erode(const TSFbo& src, int radius);

private:
    static TSFbo window(const TSFbo& src, int radius, const char* frag);
};
