#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QSizeF>

// Bicubic resampling at positions displaced along the local gradient, in
// proportion to the Laplacian of a smoothed copy and at most maxShift input
// pixels long, so that edges come out steeper than with plain bicubic
// enlargement. The signed intermediates need a floating-point input format.
class CORVANE_EXPORT GLEdgeDirectedFilter
{
public:
    void proc(const TSFbo& in, TSFbo& out, QSizeF scale, float sigma, float maxShift, QSizeF uvLeftUpmatchOffset,
              QSizeF uvLeftUpmatchScale);
    void procUp2X(const TSFbo& in, TSFbo& out, float sigma, float maxShift);
};
