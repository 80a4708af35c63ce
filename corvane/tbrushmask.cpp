#include "tbrushmask.h"

QVector2D TBrushMask::radiusSoftnessToinRadiusOutRadius(float radius, float softness)
{
    const float inner = ((1.0f - softness) * 0.8f + 0.2f) * radius;
    const float outer = (softness * 0.8f + 1.0f) * radius;
    return QVector2D(inner, outer);
}
