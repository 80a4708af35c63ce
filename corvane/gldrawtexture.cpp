/*
 * Draws one texture as a scaled, rotated and shifted rectangle by setting uniforms on a program
 * that is already bound. The longer draw overloads compute a placement and store it; the short one
 * uploads whatever transform is stored.
 */
#include "gldrawtexture.h"
#include <QtGui/QOpenGLShaderProgram>

GLDrawTexture::GLDrawTexture()
    : GLProg(":/corvane/glshaders/drawtexture.frag", ":/corvane/glshaders/transform.vert")
{
}

GLDrawTexture::GLDrawTexture(const QString& frag, const QString& vert) : GLProg(frag, vert) {}

GLDrawTexture::~GLDrawTexture() = default;

QTransform GLDrawTexture::placement(float viewAspect, const QPointF& offset, float scale, float rotationDegrees,
                                    float imageAspect)
{
    // QTransform applies the last call to a point first: image aspect, rotation, scale, offset,
    // view aspect. Rotating before the view aspect keeps the image from shearing. Dividing the
    // offset by viewAspect cancels the final stretch: offset y 0.25 with viewAspect 2 gives
    // -0.125, then -0.25.
    QTransform t;
    t.scale(1.0, double(viewAspect));
    t.translate(offset.x(), -offset.y() / double(viewAspect));
    t.scale(double(scale), double(scale));
    t.rotate(double(rotationDegrees));
    t.scale(1.0, 1.0 / double(imageAspect));
    return t;
}

// Not a GLPass: it draws into the target and program the caller has bound (a
// view's framebuffer), which it must leave bound for the caller's next draws.
void GLDrawTexture::draw(const uint& textureId, float opacity)
{
    program()->setUniformValue("vTransform", m_transform);
    program()->setUniformValue("opacity", opacity);
    QOpenGLFunctions_3_3_Core* gl = GLProg::funcs();
    // Unit 0 matches the sampler value set below, and the texture stays bound to it afterwards.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, textureId);
    program()->setUniformValue("inputTexture0", 0);
    GLVertices::stdRect().draw();
}

void GLDrawTexture::draw(const uint& textureId, const QSize& textureSize, float opacity, float viewAspect,
                         const QPointF& offset, float scale, float rotationDegrees)
{
    m_transform = placement(viewAspect, offset, scale, rotationDegrees,
                            float(textureSize.width()) / float(textureSize.height()));
    draw(textureId, opacity);
}

void GLDrawTexture::draw(const TSFbo& image, float opacity, float viewAspect, const QPointF& offset, float scale,
                         float rotationDegrees)
{
    const QSize size = image.fbo() ? image.size() : QSize(0, 0);
    draw(image.texture(), size, opacity, viewAspect, offset, scale, rotationDegrees);
}
