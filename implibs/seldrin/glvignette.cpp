/*
 * Turns a handful of user settings into the uniforms of one fragment shader pass, which draws the
 * result as a new image. Empty input and a negligible amount return before any colour conversion
 * or drawing.
 */
#include "glvignette.h"
#include "corvane/imageio/workspace.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>
#include <QtGui/QVector4D>

using namespace SeldrinPass;

TSFbo GLVignette::vignette(const TSFbo& image, const QPointF& centre, float amount, float softness, float size,
                           float roundness, const QColor& colour)
{
    if (isEmpty(image))
        return TSFbo();
    if (std::abs(amount) < 0.01f)
        return image;
    const QColor working = Workspace::sRGB2WorkingRGB(colour, true);
    const float r = 0.6f * (0.9f * size + 0.1f);
    // The falloff band is centred on r and runs from (1 - softness) * r to (1 + softness) * r.
    // Size 1 gives r = 0.6, so softness 0.5 spans 0.3 to 0.9.
    const float amin = (1.0f - softness) * r;
    return drawNew(shader("shaders/glvignette.frag"), image, 0, {{"inputTexture0", image}},
                   [&](QOpenGLShaderProgram* p) {
                       p->setUniformValue("toFullOffset", QVector2D(0.0f, 0.0f));
                       p->setUniformValue("toFullScale", QVector2D(1.0f, 1.0f));
                       p->setUniformValue("fullCenter", QVector2D(float(centre.x()), float(centre.y())));
                       p->setUniformValue("amount", amount);
                       p->setUniformValue("selectedColor", QVector4D(working.redF(), working.greenF(),
                                                                     working.blueF(), working.alphaF()));
                       // The exponent falls from 8 at roundness 0, nearly a rectangle, to 2 at
                       // roundness 1, a plain ellipse.
                       p->setUniformValue("vpower", 6.0f * (1.0f - roundness) * (1.0f - roundness) + 2.0f);
                       p->setUniformValue("amin", amin);
                       p->setUniformValue("amax", 2.0f * r - amin);
                   });
}
