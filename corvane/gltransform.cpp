#include "gltransform.h"
#include "gldrawtexture.h"
#include <QtGui/QOpenGLShaderProgram>

GLTransform::GLTransform() : GLProg(":/corvane/glshaders/copy2.frag", ":/corvane/glshaders/transform.vert") {}

GLTransform::~GLTransform() = default;

void GLTransform::proc(const TSFbo& src, const QPointF& offset, float scale, float rotationDegrees, TSFbo& dst)
{
    const float aspect = float(dst.width()) / float(dst.height());
    const float s = float(src.width()) * scale / float(dst.width());
    m_transform = GLDrawTexture::placement(aspect, offset, s, rotationDegrees,
                                           float(src.width()) / float(src.height()));
    dst.bindViewport();
    program()->bind();
    program()->setUniformValue("vTransform", m_transform);
    setTexture2D("inputTexture0", src.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    GLVertices::stdRect().draw();
    program()->release();
    dst.release();
}
