#include "glmaskblend.h"
#include "gldrawtexture.h"
#include <QtGui/QOpenGLShaderProgram>

GLMaskBlend::GLMaskBlend() : GLProg(":/corvane/glshaders/maskblending.frag", ":/corvane/glshaders/transform.vert") {}

GLMaskBlend::~GLMaskBlend() = default;

void GLMaskBlend::proc(TSFbo& canvas, const TSFbo& layer, const TSFbo& mask, int mode, float strength,
                       float minAlpha, const QPointF& offset, float scale, float rotationDegrees)
{
    if (strength < 0.005f)
        return;
    const float aspect = float(canvas.width()) / float(canvas.height());
    const float s = float(layer.width()) * scale / float(canvas.width());
    m_transform = GLDrawTexture::placement(aspect, offset, s, rotationDegrees,
                                           float(layer.width()) / float(layer.height()));
    // While this second handle shares the canvas, binding it for writing gives
    // the canvas a copy to draw into and leaves the old pixels here to read.
    TSFbo source = canvas;
    canvas.bindViewport();
    program()->bind();
    program()->setUniformValue("vTransform", m_transform);
    program()->setUniformValue("strength", strength);
    program()->setUniformValue("mode", mode);
    program()->setUniformValue("minAlpha", minAlpha);
    setTexture2D("inputTexture0", layer.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    setTexture2D("inputTexture1", source.texture(), 1, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    setTexture2D("mask", mask.texture(), 2, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    GLVertices::stdRect().draw();
    program()->release();
    canvas.release();
    GLProg::unbindTexture(1, 2, -1, -1);
}
