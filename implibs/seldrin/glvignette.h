#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtCore/QPointF>
#include <QtGui/QColor>

// A colour blended in toward the image border along a superellipse around a centre.
class SELDRIN_EXPORT GLVignette
{
public:
    // centre in 0..1 image coordinates; amount in -1..1 (negative moves colours away
    // from the vignette colour); softness, size and roundness in 0..1; the colour is
    // sRGB. |amount| below 0.01 returns the image handle; empty gives empty.
    static TSFbo vignette(const TSFbo& image, const QPointF& centre, float amount, float softness, float size,
                          float roundness, const QColor& colour);
};
