#include "glimfilters/glmorphfilter.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QVector2D>

TSFbo GLMorphFilter::expand(const TSFbo& src, int radius)
{
    return window(src, radius, ":/corvane/glshaders/morph_open.frag");
}

TSFbo GLMorphFilter::erode(const TSFbo& src, int radius)
{
    return window(src, radius, ":/corvane/glshaders/morph_close.frag");
}

TSFbo GLMorphFilter::window(const TSFbo& src, int radius, const char* frag)
{
    if (radius <= 0 || !src.fbo() || src.width() < 1 || src.height() < 1)
        return src;
    TSFbo out(src.size(), src.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    GLProg prog(frag, ":/corvane/glshaders/default.vert");
    prog.bindProgramOutFbo(out);
    prog.setTexture2D("inputTexture0", src.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
    prog.program()->setUniformValue("radius", float(radius));
    prog.program()->setUniformValue("offset", QVector2D(1.0f / src.width(), 1.0f / src.height()));
    prog.renderOutFbo(true, false);
    GLProg::unbindTexture(0, -1, -1, -1);
    return out;
}
