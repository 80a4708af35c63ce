/*
 * Places one image inside another by computing a placement matrix and drawing a single full-screen
 * pass with it.
 */
#include "gltransform.h"
#include "gldrawtexture.h"
#include "glpass.h"
#include <QtGui/QOpenGLShaderProgram>

GLTransform::GLTransform() : GLProg(":/corvane/glshaders/copy2.frag", ":/corvane/glshaders/transform.vert") {}

GLTransform::~GLTransform() = default;

void GLTransform::proc(const TSFbo& src, const QPointF& offset, float scale, float rotationDegrees, TSFbo& dst)
{
    const float aspect = float(dst.width()) / float(dst.height());
    // Width of the placed source as a share of dst's width: 500 pixels at scale 2 in a 2000 wide
    // target give 0.5.
    const float s = float(src.width()) * scale / float(dst.width());
    m_transform = GLDrawTexture::placement(aspect, offset, s, rotationDegrees,
                                           float(src.width()) / float(src.height()));
    GLPass::draw(*this, dst, {{"inputTexture0", src}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("vTransform", m_transform); });
}
