/*
 * Builds a Gaussian pyramid, blurs its reduced levels a little more, and adds all levels into one
 * cleared target. Each level gets a range of sigmas, and the mask decides at each pixel how much
 * the level contributes.
 */
#include "glspatialvariantblur.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glpyrgaussian.h"
#include "seldrinpass_p.h"
#include <QtGui/QColor>
#include <QtGui/QVector3D>
#include <algorithm>
#include <cmath>

using namespace SeldrinPass;

TSFbo GLSpatialVariantBlur::blurWithMask(const TSFbo& in, const TSFbo& mask, float maxSigma)
{
    if (isEmpty(in) || !(maxSigma >= 0.3f) || !std::isfinite(maxSigma) || isEmpty(mask))
        return in;
    // The smallest level keeps at least one pixel a side.
    const int minSize = std::max(1, int(float(std::max(in.width(), in.height())) / maxSigma * 0.3f));
    // A larger maxSigma lowers the limit: a 1000 pixel side with maxSigma 7 gives 42.
    GLPyrGaussian pyr(in.size(), int(in.internalFormat()), minSize);
    pyr.create(in);
    for (int i = 1; i < pyr.numLevels(); ++i)
        pyr.level(i) = GLGausianBlur::lowpass5x5(pyr.level(i), 1.0f);

    // Must start at zero, since additive blending sums every level into it.
    TSFbo out(in.size(), GL_RGBA16, QColor(0, 0, 0, 0));
    GLProg::pushBlending();
    GLProg::enableGlBlending(GL_FUNC_ADD, GL_ONE, GL_ONE);
    for (int i = 0; i < pyr.numLevels(); ++i) {
        // Lower bound, peak and upper bound of the level's sigma range. Level 2 gets (1, 2, 4) and
        // level 3 gets (2, 4, 8), so neighbours overlap and each range ends at the next one's
        // peak. Level 0 starts just below 0 to keep its lower bound apart from its peak.
        QVector3D sigmas(-0.01f, 0.0f, 1.0f);
        if (i == 1)
            sigmas = QVector3D(0.0f, 1.0f, 2.0f);
        else if (i >= 2) {
            const float c = std::ldexp(1.0f, i - 1);
            sigmas = QVector3D(0.5f * c, c, 2.0f * c);
        }
        draw(shader("shaders/spatialvariantblurblend.frag"), out, {{"gaussPyr", pyr.level(i)}, {"mask", mask}},
             [&](QOpenGLShaderProgram* p) {
                 p->setUniformValue("maxSigma", maxSigma);
                 p->setUniformValue("sigmas", sigmas);
             });
    }
    GLProg::popBlending();
    return out;
}
