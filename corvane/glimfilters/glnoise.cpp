/*
 * Adds noise to an image in one draw; the caller allocates the output beforehand, and it keeps its
 * contents when either image is unusable.
 */
#include "glimfilters/glnoise.h"
#include "glpass.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>

void GLNoise::gaussianC1(const TSFbo& in, float sigma, TSFbo& out)
{
    if (!in.fbo() || in.width() < 1 || in.height() < 1 || !out.fbo() || out.width() < 1 || out.height() < 1)
        return;
    GLPass::draw(":/corvane/glshaders/noise/gaussianc1.frag", ":/corvane/glshaders/default.vert", out,
                 {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("sigma", sigma); });
}
