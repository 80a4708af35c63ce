#pragma once
#include "corvane_global.h"
#include <QtGui/QVector2D>

// The brush mask of a layer. For now it holds only the brush geometry that the
// stroke drawing, the spot edge and the brush cursor share.
// Threads: any (no state).
class CORVANE_EXPORT TBrushMask
{
public:
    // The sure-inside and sure-outside radii of a brush (x inner, y outer), in
    // the unit of radius. A hard brush (softness 0) has both equal to radius; a
    // fully soft one (softness 1) has 0.2 and 1.8 times it.
    static QVector2D radiusSoftnessToinRadiusOutRadius(float radius, float softness);
};
