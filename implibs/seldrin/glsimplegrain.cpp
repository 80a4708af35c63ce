/*
 * Draws procedural grain over the picture in one shader pass, then softens the result with a small
 * Gaussian whose sigma follows the grain size. The blur covers the grained picture as a whole, not
 * a separate grain layer.
 */
#include "glsimplegrain.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>

using namespace SeldrinPass;

TSFbo GLSimpleGrain::simpleGrain(const TSFbo& image, float grainSize, float strength, float randomizer,
                                 bool luminanceOnly)
{
    if (isEmpty(image))
        return TSFbo();
    // Written as a negated comparison so that a NaN strength also returns the input.
    if (!(strength > 1e-4f))
        return image;
    const TSFbo grained = drawNew(shader("shaders/simplegrain.frag"), image, 0, {{"src", image}},
                                  [&](QOpenGLShaderProgram* p) {
                                      p->setUniformValue("imgSize", QVector2D(image.width(), image.height()));
                                      // Grain size 2 on an image of scale 0.5 becomes 0.5 * 2 +
                                      // 0.5 = 1.5 pixels; the added half keeps the size above zero
                                      // for tiny grains.
                                      p->setUniformValue("grainSize", image.scale() * grainSize + 0.5f);
                                      p->setUniformValue("strength", strength);
                                      p->setUniformValue("randomizer", randomizer);
                                      p->setUniformValue("isLumOnly", int(luminanceOnly));
                                  });
    TSFbo out = GLGausianBlur::lowpass5x5(grained, 0.2f * grainSize, image.internalFormat());
    out.setScale(image.scale());
    return out;
}
