#include "glimfilters/glimfilters_p.h"
#include "glimfilters/glpyramidbase.h"

void GLFilterPasses::bindSamplers(GLProg& p, std::initializer_list<Sampler> samplers)
{
    int unit = 0;
    for (const Sampler& s : samplers)
        p.setTexture2D(s.name, s.image->texture(), unit++, GL_CLAMP_TO_EDGE, GL_LINEAR, nullptr);
}

void GLFilterPasses::unbindSamplers(int count)
{
    GLProg::unbindTexture(count > 1 ? 1 : -1, count > 2 ? 2 : -1, count > 3 ? 3 : -1, -1);
}

void GLFilterPasses::uvScaledPass(const QString& frag, std::initializer_list<Sampler> samplers, TSFbo& out,
                                  const QSize& texSource, float radius, const QVector2D& scale,
                                  const QVector2D& offset)
{
    GLProg p(frag, uvScaleVert());
    p.bindProgramOutFbo(out);
    bindSamplers(p, samplers);
    QOpenGLShaderProgram* sp = p.program();
    sp->setUniformValue("radius", radius);
    sp->setUniformValue("offset", offset);
    sp->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(texSource, scale, out.size()));
    p.renderOutFbo(true, false);
}

void GLFilterPasses::boxPass(const TSFbo& in, TSFbo& out, int radius, const QVector2D& scale,
                             const QVector2D& offset)
{
    uvScaledPass(shader("lpfhpf/box1d.frag"), {{"inputTexture0", &in}}, out, in.size(), float(radius), scale, offset);
}

TSFbo GLFilterPasses::gaussianPass(const TSFbo& in, const QSize& outSize, uint format, float sigma, float radius,
                                   const QVector2D& offset, bool rgba, uint wrap, float* borderColor)
{
    TSFbo out = newImage(outSize, format);
    GLProg p(shader(rgba ? "lpfhpf/gaussian1d_rgba.frag" : "lpfhpf/gaussian1d.frag"), defaultVert());
    p.bindProgramOutFbo(out);
    p.setTexture2D("inputTexture0", in.texture(), 0, wrap, GL_LINEAR, borderColor);
    p.program()->setUniformValue("radiusLen2", QVector2D(sigma, radius));
    p.program()->setUniformValue("offset", offset);
    p.renderOutFbo(true, false);
    return out;
}
