/*
 * Does per-pixel arithmetic on one or two GPU images. Each method picks a fragment shader and
 * packs its factors into uniforms, then pointwise makes the output, binds the inputs under the
 * names the shader expects and draws once. The inputs are left unchanged and the result is a new
 * image.
 */
#include "glimfilters/glops.h"
#include "glimfilters/glimfilters_p.h"
#include "glprog.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector2D>
#include <QVector3D>

using namespace GLFilterPasses;

namespace {
// One pass of a per-pixel shader over one or two inputs, both read at the output's
// own coordinates; setUniforms fills the shader's own values.
template <typename F>
TSFbo pointwise(const char* frag, const TSFbo& first, const char* firstName, const TSFbo* second,
                const char* secondName, uint format, uint wrap, F setUniforms)
{
    // Size and default format both come from the first input, so swapping the operands can change
    // the shape of the result as well as its sign.
    TSFbo out = newImage(first.size(), formatOr(format, first));
    std::vector<GLPass::Input> inputs = {{firstName, first, wrap}};
    // The second input shares the first one's wrap mode.
    if (second)
        inputs.emplace_back(secondName, *second, wrap);
    GLPass::draw(shader(frag), defaultVert(), out, inputs, setUniforms);
    return out;
}
}

TSFbo GLOps::convertTo(const TSFbo& in, float k, float b, uint format)
{
    if (in.isEmpty())
        return TSFbo();
    return pointwise("linearkb_rgb.frag", in, "inputTexture0", nullptr, nullptr, format, GL_CLAMP_TO_EDGE,
                     [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("uKB", QVector2D(k, b)); });
}

TSFbo GLOps::convertTo(const TSFbo& in, const QVector4D& k, const QVector4D& b, uint format)
{
    if (in.isEmpty())
        return TSFbo();
    return pointwise("linearkb_4ch.frag", in, "inputTexture0", nullptr, nullptr, format, GL_CLAMP_TO_EDGE,
                     [&](QOpenGLShaderProgram* sp) {
                         // Separate factors per channel let the caller scale or shift alpha
                         // independently of the colours.
                         sp->setUniformValue("uKRGBA", k);
                         sp->setUniformValue("uBRGBA", b);
                     });
}

TSFbo GLOps::mulAdd(const TSFbo& x, const TSFbo& y, float kx, float ky, float b, uint format)
{
    if (x.isEmpty())
        return TSFbo();
    // The three scalars travel as one vector in the order kx, ky, b.
    return pointwise("glmuladd2.frag", x, "tX", &y, "tY", format, GL_CLAMP_TO_EDGE,
                     [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("kXYB", QVector3D(kx, ky, b)); });
}

TSFbo GLOps::pow(const TSFbo& in, float p, uint format)
{
    if (in.isEmpty())
        return TSFbo();
    // The shader takes an exponent per channel; the same p goes to all four, alpha's slot
    // included.
    return pointwise("glpow1.frag", in, "inputTexture0", nullptr, nullptr, format, GL_CLAMP_TO_EDGE,
                     [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("power", QVector4D(p, p, p, p)); });
}

TSFbo GLOps::diffFbo(const TSFbo& a, const TSFbo& b, bool doAbs)
{
    // Half floats keep negative differences, such as 0.2 - 0.5 = -0.3, which a normalised format
    // would clip to 0 when doAbs is false. The channel count of a alone decides between one and
    // four channels.
    const uint format = (a.channels() == 1) ? GL_R16F : GL_RGBA16F;
    return pointwise("subFbo.frag", a, "A", &b, "B", format, GL_MIRRORED_REPEAT,
                     [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("doabs", GLint(doAbs ? 1 : 0)); });
}

TSFbo GLOps::aFbobFbo(const TSFbo& a, const TSFbo& b, const QVector4D& ka, const QVector4D& kb, const QVector4D& kc,
                      uint format)
{
    // Either operand being empty gives an empty image, before anything is allocated.
    if (a.isEmpty() || b.isEmpty())
        return TSFbo();
    return pointwise("aFbob.frag", a, "A", &b, "B", format, GL_CLAMP_TO_EDGE, [&](QOpenGLShaderProgram* sp) {
        sp->setUniformValue("Ka", ka);
        sp->setUniformValue("Kb", kb);
        sp->setUniformValue("Kc", kc);
    });
}
