#include "glmaskblend.h"
#include "gldrawtexture.h"
#include "glpass.h"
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
    GLPass::draw(*this, canvas, {{"inputTexture0", layer}, {"inputTexture1", source}, {"mask", mask}},
                 [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("vTransform", m_transform);
                     sp->setUniformValue("strength", strength);
                     sp->setUniformValue("mode", mode);
                     sp->setUniformValue("minAlpha", minAlpha);
                 });
}
