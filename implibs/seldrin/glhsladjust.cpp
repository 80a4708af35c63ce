/*
 * Keeps the hue band settings and uploads them with the caller's amounts to a shader that
 * recolours an image in one pass. The setters only change members, so they take effect from the
 * next proc or convert2BW call, and both calls share the bands through setBands.
 */
#include "glhsladjust.h"
#include "seldrinpass_p.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>

using namespace SeldrinPass;

// 449.99994 is 1 / (2 * sigma * sigma) for a sigma of 1/30, the width in force until setSigma
// accepts another.
GLHSLAdjust::GLHSLAdjust()
    : m_sigma2Inv(449.99994f), m_hueCenter{0.0f, 0.100000009f, 0.158333331f, 0.305555552f, 0.5f, 0.644444466f,
                                           0.800000012f, 0.883333325f},
      m_hueCWidth{0.027777778f, 0.0f, 0.0f, 0.083333336f, 0.027777778f, 0.055555556f, 0.0f, 0.0f}
{
}

void GLHSLAdjust::setSigma(float sigma)
{
    // Negating the comparison rejects NaN too; infinity would make the inverse 0 and so weight
    // every hue alike.
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) {
        qWarning() << "GLHSLAdjust::setSigma: sigma" << sigma << "ignored; it must be above 0";
        return;
    }
    m_sigma2Inv = float(1.0 / (2.0 * double(sigma) * double(sigma)));
}

void GLHSLAdjust::setHueCenter(const float* centres)
{
    // Exactly eight floats are read, with no check on their range.
    std::copy(centres, centres + 8, m_hueCenter);
}

void GLHSLAdjust::setBands(QOpenGLShaderProgram* p, float colorT) const
{
    p->setUniformValueArray("uHueCenter", m_hueCenter, 8, 1);
    p->setUniformValueArray("uHueCWidth", m_hueCWidth, 8, 1);
    p->setUniformValue("uSigma2Inv", m_sigma2Inv);
    p->setUniformValue("uColorT", colorT);
}

TSFbo GLHSLAdjust::proc(const TSFbo& in, const float* hslAG, const float* hue, const float* sat, const float* lum,
                        float colorT) const
{
    if (isEmpty(in))
        return TSFbo();
    return drawNew(shader("shaders/hsladjust.frag"), in, 0, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        setBands(p, colorT);
        p->setUniformValueArray("uHslAG", hslAG, 6, 1);
        p->setUniformValueArray("uHue", hue, 8, 1);
        p->setUniformValueArray("uSat", sat, 8, 1);
        p->setUniformValueArray("uLum", lum, 8, 1);
    });
}

TSFbo GLHSLAdjust::convert2BW(const TSFbo& in, const float* lum, float colorT) const
{
    if (isEmpty(in))
        return TSFbo();
    // lum must hold ten floats here, two more than in proc.
    return drawNew(shader("shaders/hslblackwhite.frag"), in, GL_R16, {{"inputTexture0", in}},
                   [&](QOpenGLShaderProgram* p) {
                       setBands(p, colorT);
                       p->setUniformValueArray("uLum", lum, 10, 1);
                   });
}
