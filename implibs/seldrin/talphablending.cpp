/*
 * Both images are reduced to 16-bit luma, the difference of the two is smoothed into a local
 * level, and one shader pass draws the blend from the images and that level.
 */
#include "talphablending.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glops.h"
#include "seldrinpass_p.h"

using namespace SeldrinPass;

void TAlphaBlending::setup(float strength)
{
    m_strength = strength;
}

TSFbo TAlphaBlending::alphaBlending(TSFbo& clean, const TSFbo& noisy) const
{
    // Strength 1 gives a signal level of 0.04, strength 0.5 gives 0.02.
    const float s = 0.04f * m_strength;
    // The negated comparison also sends a NaN strength down this early return.
    if (!(s > 0.0f) || isEmpty(clean) || isEmpty(noisy))
        return clean;
    TSFbo yNoisy = newImage(clean.size(), GL_R16), yClean = newImage(clean.size(), GL_R16);
    GlColorSpace::RGB2Y(noisy, yNoisy);
    GlColorSpace::RGB2Y(clean, yClean);
    const TSFbo diff = GLOps::diffFbo(yNoisy, yClean, true);
    // The local level of the difference.
    const TSFbo level = GLGausianBlur::lowpass(diff, 3.0f, true, true, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT);
    return drawNew(shader("shaders/detaillsAdd.frag"), clean, 0,
                   {{"clean", clean, GL_MIRRORED_REPEAT}, {"noisy", noisy, GL_MIRRORED_REPEAT},
                    {"ref", level, GL_MIRRORED_REPEAT}},
                   [&](QOpenGLShaderProgram* p) {
                       p->setUniformValue("signal", s + 1e-5f);
                       p->setUniformValue("saturation", 0.0f);
                   });
}
