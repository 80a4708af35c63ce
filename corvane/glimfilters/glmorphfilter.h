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

    // Defined by the enhancement filters (Seldrin), which carry their shaders. Each
    // returns a new image; an empty input gives an empty image.
    // Maximum (dilate) or minimum (erose) over the (2n+1)^2 square, every channel,
    // as two one-direction passes.
    static TSFbo dilate(const TSFbo& image, int n);
    static TSFbo erose(const TSFbo& image, int n);
    // GL_RG16: the square maximum of the red channel in red, its minimum in green.
    static TSFbo dilateEroseC1(const TSFbo& image, int n);
    // Mode 1 mirrors left-right, 2 top-bottom, 3 both; other modes copy.
    static TSFbo rotate(const TSFbo& image, int mode);

private:
    static TSFbo window(const TSFbo& src, int radius, const char* frag);
};
