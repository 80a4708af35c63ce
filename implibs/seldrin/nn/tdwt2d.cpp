/*
 * Draws each transform as a single shader pass: dwt2d packs one channel into a half-size four-band
 * image, idwt2d turns such an image back, and the colour conversions go between RGB and YUV. Both
 * wavelet directions share waveletPass, which makes its own output, while the colour passes draw
 * into an image the caller has already made.
 */
#include "nn/tdwt2d.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "nn/nnpass_p.h"
#include <QtCore/QDebug>

using namespace NNPass;

namespace {

// One pass of a wavelet shader from `in` into a new image of `size`. Texels are
// chosen by integer index in the shaders; texXY0K is set for the shared vertex shader.
TSFbo waveletPass(const char* frag, const TSFbo& in, const QSize& size, uint format, float factor,
                  const char* glError)
{
    TSFbo out = SeldrinPass::newImage(size, format);
    if (out.isEmpty())
        return out;
    // Earlier errors are dropped here so that the check after the draw reports this pass alone; a
    // failed draw is logged, yet the image is still returned.
    clearErrors();
    GLPass::draw(shader(frag), uvscaleVert(), out, {{"inImage", in, GL_MIRRORED_REPEAT, GL_NEAREST}},
                 [&](QOpenGLShaderProgram* p) {
                     p->setUniformValue("inPixelDxDy", SeldrinPass::texelSize(in));
                     p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(in.size(), factor, size));
                 });
    if (GLProg::funcs()->glGetError() != GL_NO_ERROR)
        qDebug() << glError;
    return out;
}

void colourPass(const char* frag, const TSFbo& image, TSFbo& result)
{
    // An empty source or target leaves result as it was.
    if (SeldrinPass::isEmpty(image) || SeldrinPass::isEmpty(result))
        return;
    SeldrinPass::draw(shader(frag), result, {{"inputTexture0", image}});
}

}

TSFbo TDWT2D::dwt2d(const TSFbo& image, bool input1to1)
{
    if (SeldrinPass::isEmpty(image))
        return TSFbo();
    // Rounded up, so 5 columns give 3 band columns; idwt2d then returns 6, one more than went in.
    const QSize bands((image.width() + 1) / 2, (image.height() + 1) / 2);
    return waveletPass(input1to1 ? "dwt_input1to1.frag" : "dwt.frag", image, bands, GL_RGBA16F, 0.5f,
                       "GL Error in DWT");
}

TSFbo TDWT2D::idwt2d(const TSFbo& bands, bool input1to1)
{
    if (SeldrinPass::isEmpty(bands))
        return TSFbo();
    return waveletPass(input1to1 ? "idwt_input1to1.frag" : "idwt.frag", bands, bands.size() * 2, GL_R16F, 2.0f,
                       "GL Error in IDWT");
}

void TDWT2D::RGB2YUV(const TSFbo& image, TSFbo& result)
{
    colourPass("cnn_rgb2yuv.frag", image, result);
}

void TDWT2D::YUV2RGB(const TSFbo& image, TSFbo& result)
{
    colourPass("cnn_yuv2rgb.frag", image, result);
}
