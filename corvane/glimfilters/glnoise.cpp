#include "glimfilters/glnoise.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>

void GLNoise::gaussianC1(const TSFbo& in, float sigma, TSFbo& out)
{
    if (!in.fbo() || in.width() < 1 || in.height() < 1 || !out.fbo() || out.width() < 1 || out.height() < 1)
        return;
    GLProg prog(":/corvane/glshaders/noise/gaussianc1.frag", ":/corvane/glshaders/default.vert");
    prog.bindProgramOutFbo(out);
    prog.setTexture2D("inputTexture0", in.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    prog.program()->setUniformValue("sigma", sigma);
    prog.renderOutFbo(true, false);
}
