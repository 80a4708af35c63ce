/*
 * Holds the one-dimensional shader passes on which the blurs and guided filters are built. The
 * offset is the step between samples in texture coordinates, so its nonzero component decides
 * whether a pass runs along rows or columns. The box and scaled passes draw into an image of the
 * caller, while the Gaussian allocates its own.
 */
#include "glimfilters/glimfilters_p.h"
#include "glimfilters/glpyramidbase.h"

void GLFilterPasses::uvScaledPass(const QString& frag, const std::vector<GLPass::Input>& inputs, TSFbo& out,
                                  const QSize& texSource, float radius, const QVector2D& scale,
                                  const QVector2D& offset)
{
    GLPass::draw(frag, uvScaleVert(), out, inputs, [&](QOpenGLShaderProgram* sp) {
        sp->setUniformValue("radius", radius);
        sp->setUniformValue("offset", offset);
        // The mapping depends on the size of out, so the caller has to allocate it at the reduced
        // size beforehand.
        sp->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(texSource, scale, out.size()));
    });
}

void GLFilterPasses::boxPass(const TSFbo& in, TSFbo& out, int radius, const QVector2D& scale,
                             const QVector2D& offset)
{
    uvScaledPass(shader("lpfhpf/box1d.frag"), {{"inputTexture0", in}}, out, in.size(), float(radius), scale, offset);
}

TSFbo GLFilterPasses::gaussianPass(const TSFbo& in, const QSize& outSize, uint format, float sigma, float radius,
                                   const QVector2D& offset, bool rgba, uint wrap, float* borderColor)
{
    TSFbo out = newImage(outSize, format);
    GLPass::draw(shader(rgba ? "lpfhpf/gaussian1d_rgba.frag" : "lpfhpf/gaussian1d.frag"), defaultVert(), out,
                 {{"inputTexture0", in, wrap, GL_LINEAR, borderColor}}, [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("radiusLen2", QVector2D(sigma, radius));
                     sp->setUniformValue("offset", offset);
                 });
    return out;
}
