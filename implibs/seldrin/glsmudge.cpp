#include "glsmudge.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "seldrinpass_p.h"

using namespace SeldrinPass;

TSFbo GLSmudge::smudge(const TSFbo& flowImage, const TSFbo& source, float flowSigma, float tensorSigma,
                       float smudgeSigma)
{
    if (isEmpty(flowImage) || isEmpty(source))
        return TSFbo();
    const TSFbo guide =
        GLGausianBlur::lowpass(flowImage, flowSigma, true, true, GL_RGB16F, 2.5f, 0.5f, GL_MIRRORED_REPEAT);
    TSFbo tensor = drawNew(shader("shaders/sst.frag"), guide, GL_RGB16F, {{"inputTexture0", guide}},
                           [&](QOpenGLShaderProgram* p) { p->setUniformValue("uDxDy", texelSize(guide)); });
    TSFbo smoothed = GLGausianBlur::lowpass(tensor, tensorSigma, true, true, tensor.internalFormat(), 2.5f, 0.5f,
                                            GL_MIRRORED_REPEAT);
    if (smoothed.texture() == tensor.texture()) // a sigma below 0.3 hands the tensor back
        smoothed = smoothed.clone();
    // The flow goes into the tensor's image, which is not needed any more.
    draw(shader("shaders/tfm.frag"), tensor, {{"img", smoothed}});
    GLProg::yield();
    // Streamlines that leave the image read the flow clamped to its edge.
    draw(shader("shaders/glowlic.frag"), smoothed, {{"inputTexture0", tensor}, {"inputTexture1", source}},
         [&](QOpenGLShaderProgram* p) {
             p->setUniformValue("uDxDy", texelSize(source));
             p->setUniformValue("sigma", smudgeSigma);
         });
    return smoothed;
}
