#pragma once
#include "corvane_global.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QtCore/QPointF>
#include <QtGui/QTransform>

// Blends a layer into a canvas in place, in one of the layer blend modes,
// under a mask with a minimum alpha.
class CORVANE_EXPORT GLMaskBlend : public GLProg
{
public:
    GLMaskBlend();
    GLMaskBlend(const GLMaskBlend&) = default;
    GLMaskBlend(GLMaskBlend&&) = default;
    GLMaskBlend& operator=(const GLMaskBlend&) = default;
    GLMaskBlend& operator=(GLMaskBlend&&) = default;
    ~GLMaskBlend() override;

    QTransform& transform() { return m_transform; }
    // Does nothing for strength below 0.005; otherwise the canvas gets new
    // pixels (and a new uid) while other handles keep the old ones.
    void proc(TSFbo& canvas, const TSFbo& layer, const TSFbo& mask, int mode, float strength, float minAlpha,
              const QPointF& offset, float scale, float rotationDegrees);

private:
    QTransform m_transform;
};
