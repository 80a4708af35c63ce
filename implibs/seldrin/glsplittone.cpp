/*
 * Tints highlights and shadows in a single shader pass, with both hue and strength pairs packed
 * into one vector and the two luma thresholds into another.
 */
#include "glsplittone.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>
#include <QtGui/QVector4D>

using namespace SeldrinPass;

TSFbo GLSplitTone::dualTone(const TSFbo& image, float highlightHue, float highlightStrength, float shadowHue,
                            float shadowStrength, float lowThreshold, float highThreshold)
{
    if (isEmpty(image))
        return TSFbo();
    return drawNew(shader("shaders/glsplittone.frag"), image, 0, {{"inputTexture0", image}},
                   [&](QOpenGLShaderProgram* p) {
                       // Order is highlight hue, highlight saturation, shadow hue, shadow
                       // saturation. Strength 1 becomes a saturation of 0.8.
                       p->setUniformValue("uHSHueSat", QVector4D(highlightHue, 0.8f * highlightStrength, shadowHue,
                                                                 0.8f * shadowStrength));
                       p->setUniformValue("transition", QVector2D(lowThreshold, highThreshold));
                   });
}
