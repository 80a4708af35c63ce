#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QPointF>
#include <QtCore/QSize>
#include <QtGui/QTransform>

// Composites a layer over a canvas on the GPU: places the layer with a stored
// transform, blends it in one of 28 numbered modes with an opacity, optionally
// through a mask.
class CORVANE_EXPORT GLBlendMode
{
public:
    GLBlendMode() = default;
    GLBlendMode(const GLBlendMode&) = default;
    GLBlendMode& operator=(const GLBlendMode&) = default;

    // Maps a canvas point (clip coordinates) to the layer point to sample.
    QTransform& transform() { return m_transform; }
    void setTransform(const QTransform& transform) { m_transform = transform; }
    // flipMode: 0 none, 1 horizontal, 2 vertical, 3 both. layerSize does not
    // enter the placement: scaleX and scaleY carry the layer's aspect.
    void setTransform(const QSize& layerSize, const QSize& canvasSize, const QPointF& offset, float scaleX,
                      float scaleY, float rotationDegrees, int flipMode);

    // The layer resampled through the placement onto a new canvas-size image
    // (format 0 is GL_RGBA16). wrapMode: 0 transparent border, 1 mirrored, 2 repeat, else edge.
    TSFbo proc(const TSFbo& layer, QSize canvasSize, int wrapMode, uint format);
    // The layer blended over the base in the given mode (0..27, others blend as 0).
    TSFbo proc(const TSFbo& layer, const TSFbo& base, int mode, float opacity, int wrapMode, bool photoViewerMode);
    // As above, then limited by a mask (placed like the layer when maskTransformed).
    TSFbo proc(const TSFbo& layer, const TSFbo& mask, bool maskTransformed, const TSFbo& base, int mode, float opacity,
               int wrapMode, bool maskAsAlpha);

    // src over dst in place with fixed-function blending.
    static void mix(TSFbo& dst, const TSFbo& src, float opacity);
    // "Over" compositing with alpha into a new image.
    static TSFbo alphaBlending(const TSFbo& dst, const TSFbo& src, float opacity);
    // Straight interpolation of all four channels into a new image.
    static TSFbo blendToCanvas(const TSFbo& canvas, const TSFbo& layer, float opacity);

    // The shader file name of a mode ("normal" for values outside 0..27).
    static const char* modeName(int mode);

private:
    static uint toGLWrapMode(int wrapMode);

    QTransform m_transform;
};
