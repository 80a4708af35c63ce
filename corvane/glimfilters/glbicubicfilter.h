#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QSizeF>

class GLImFilter;

// Keys cubic-convolution resampling (A = -0.75) of a GPU image.
class CORVANE_EXPORT GLBicubicFilter
{
public:
    // out becomes (int)(W x scale.width) by (int)(H x scale.height); an output
    // pixel at vUV reads the input at vUV x uvLeftUpmatchScale + uvLeftUpmatchOffset.
    static void proc(const TSFbo& in, TSFbo& out, QSizeF scale, QSizeF uvLeftUpmatchOffset,
                     QSizeF uvLeftUpmatchScale);
    // Twice the size, top-left pixels aligned: output pixel p reads input p / 2.
    static void procUp2X(const TSFbo& in, TSFbo& out);

private:
    friend class GLEdgeDirectedFilter;
    // The output size for a scale; false (nothing to draw) for an empty input or output.
    static bool outputSize(const TSFbo& in, const QSizeF& scale, QSize& size);
    // Uniforms shared by both cubic resampling shaders.
    static void setUniforms(GLImFilter& filter, int W, int H, const QSizeF& offset, const QSizeF& uvScale);
};
