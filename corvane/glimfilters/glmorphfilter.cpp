/*
 * Runs a square-window shader over an image in a single pass; expand and erode differ only in the
 * shader they hand to window(), which checks the source, makes the output and draws.
 */
#include "glimfilters/glmorphfilter.h"
#include "glpass.h"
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
    // An unusable source leaves by the same exit as radius 0, so the caller gets src back and no
    // new image is made.
    if (radius <= 0 || !src.fbo() || src.width() < 1 || src.height() < 1)
        return src;
    TSFbo out(src.size(), src.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(frag, ":/corvane/glshaders/default.vert", out, {{"inputTexture0", src}},
                 [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("radius", float(radius));
                     // One texel in texture coordinates, for example 0.01 across an image 100
                     // wide.
                     sp->setUniformValue("offset", QVector2D(1.0f / src.width(), 1.0f / src.height()));
                 });
    return out;
}
