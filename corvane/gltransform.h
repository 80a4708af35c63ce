/*
 * Declares a pass that keeps the matrix of its last draw, so a caller can read the placement after
 * proc.
 */
#pragma once
#include "corvane_global.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QtCore/QPointF>
#include <QtGui/QTransform>

// Copies one image into another through a placement transform.
class CORVANE_EXPORT GLTransform : public GLProg
{
public:
    GLTransform();
    GLTransform(const GLTransform&) = default;
    GLTransform(GLTransform&&) = default;
    GLTransform& operator=(const GLTransform&) = default;
    GLTransform& operator=(GLTransform&&) = default;
    ~GLTransform() override;

    // proc assigns this matrix anew, so a value set here lasts only until the next call.
    QTransform& transform() { return m_transform; }
    void proc(const TSFbo& src, const QPointF& offset, float scale, float rotationDegrees, TSFbo& dst);

private:
    QTransform m_transform;
};
