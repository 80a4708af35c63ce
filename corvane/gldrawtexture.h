#pragma once
#include "corvane_global.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QtCore/QPointF>
#include <QtCore/QSize>
#include <QtGui/QTransform>

// Draws a texture with sRGB-to-linear conversion and an opacity into the
// framebuffer and viewport the caller has set.
class CORVANE_EXPORT GLDrawTexture : public GLProg
{
public:
    GLDrawTexture();
    GLDrawTexture(const QString& frag, const QString& vert);
    GLDrawTexture(const GLDrawTexture&) = default;
    GLDrawTexture(GLDrawTexture&&) = default;
    GLDrawTexture& operator=(const GLDrawTexture&) = default;
    GLDrawTexture& operator=(GLDrawTexture&&) = default;
    ~GLDrawTexture() override;

    QTransform& transform() { return m_transform; }

    // On the program the caller has bound.
    void draw(const uint& textureId, float opacity);
    void draw(const uint& textureId, const QSize& textureSize, float opacity, float viewAspect, const QPointF& offset,
              float scale, float rotationDegrees);
    void draw(const TSFbo& image, float opacity, float viewAspect, const QPointF& offset, float scale,
              float rotationDegrees);

    // The placement shared by the drawing programs: view aspect, offset (y up),
    // uniform scale, rotation, then the placed image's own aspect.
    static QTransform placement(float viewAspect, const QPointF& offset, float scale, float rotationDegrees,
                                float imageAspect);

private:
    QTransform m_transform;
};
