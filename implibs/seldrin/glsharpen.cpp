/*
 * Sharpens images by three routes: a Gaussian unsharp mask, a push toward local extremes, and an
 * iterative deblur. The last two work on a 16-bit luma plane and then rebuild the colour image
 * around the changed luma, so the colour is carried over from the input. Deblurring alternates
 * between two luma buffers while the unmodified luma stays available to every pass.
 */
#include "glsharpen.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glmorphfilter.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>

using namespace SeldrinPass;

namespace {

// The plane is R16 whatever the image's own format, so an 8-bit input does not limit the precision
// of the luma steps.
TSFbo luma16(const TSFbo& image)
{
    TSFbo y = newImage(image.size(), GL_R16);
    GlColorSpace::RGB2Y(image, y);
    return y;
}

TSFbo withLuma(const TSFbo& y, const TSFbo& image)
{
    TSFbo out = newImage(image.size(), image.internalFormat());
    GlColorSpace::YModifyRGB(y, image, out);
    return out;
}

}

// Apart from the empty check there is no early return: a non-empty image is blurred and drawn
// whatever power, sigma and threshold are.
TSFbo GLSharpen::unsharpMask(const TSFbo& image, float power, float sigma, float threshold)
{
    if (isEmpty(image))
        return TSFbo();
    const TSFbo lpf = GLGausianBlur::lowpass(image, sigma, true, true, image.internalFormat(), 2.5f, 0.5f,
                                             GL_MIRRORED_REPEAT, nullptr);
    return drawNew(shader("shaders/unsharpmask.frag"), image, 0, {{"origImage", image}, {"lpfImage", lpf}},
                   [&](QOpenGLShaderProgram* p) {
                       p->setUniformValue("power", power);
                       p->setUniformValue("threshold", threshold);
                   });
}

TSFbo GLSharpen::extreme(const TSFbo& image, float gain, int radius, float threshold)
{
    if (isEmpty(image))
        return TSFbo();
    // These cases return the caller's own handle, not a copy, so drawing into the result would
    // also change the input.
    if (gain < 0.001f || radius < 1)
        return image;
    return withLuma(extremeY(luma16(image), gain, radius, threshold), image);
}

TSFbo GLSharpen::extremeY(const TSFbo& luma, float gain, int radius, float threshold)
{
    const TSFbo maxMin = GLMorphFilter::dilateEroseC1(luma, radius);
    TSFbo out = drawNew(shader("shaders/extremesharp_c1.frag"), luma, 0, {{"origY", luma}, {"maxMinY", maxMin}},
                        [&](QOpenGLShaderProgram* p) {
                            p->setUniformValue("gain", gain);
                            p->setUniformValue("uTh", threshold);
                        });
    return out;
}

TSFbo GLSharpen::extremeRGB(const TSFbo& image, float gain, int radius, float)
{
    const TSFbo maxImage = GLMorphFilter::dilate(image, radius);
    const TSFbo minImage = GLMorphFilter::erose(image, radius);
    return drawNew(shader("shaders/extremesharp.frag"), image, 0,
                   {{"origImage", image}, {"maxImage", maxImage}, {"minImage", minImage}},
                   [&](QOpenGLShaderProgram* p) { p->setUniformValue("gain", gain); });
}

TSFbo GLSharpen::deblur(const TSFbo& image, float sigma, float threshold, float K, int iterations)
{
    if (isEmpty(image))
        return image;
    // A single-channel image is its own luma and needs no colour rebuild. It can come back as the
    // input handle when deblur5x5C1 has nothing to do and the threshold is 0.001 or less; a colour
    // image goes through withLuma and is new either way.
    if (image.channels() == 1) {
        const TSFbo y = deblur5x5C1(image, sigma, K, iterations);
        return threshold > 0.001f ? thresholdC1(image, y, threshold) : y;
    }
    const TSFbo Y = luma16(image);
    TSFbo y = deblur5x5C1(Y, sigma, K, iterations);
    // The comparison needs the luma from before deblurring, which is why Y and y are kept apart.
    // At 0.001 or below the pass is skipped and the deblurred luma is used as it is.
    if (threshold > 0.001f)
        y = thresholdC1(Y, y, threshold);
    return withLuma(y, image);
}

TSFbo GLSharpen::deblur5x5C1(const TSFbo& Y, float sigma, float K, int iterations)
{
    if (iterations <= 0 || K < 0.001f || sigma < 0.1f)
        return Y;
    float cOffset, cWt, dOffset, dWt, totalWt;
    GLGausianBlur::compute5x5BlurParams(sigma, cOffset, cWt, dOffset, dWt, totalWt);
    // The loop writes into X0, so the starting estimate has to be a copy: Y is read again in every
    // pass and must keep its original values.
    TSFbo X0 = newImage(Y.size(), GL_R16);
    TSFbo::blitFramebuffer(&X0, &Y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    TSFbo X1 = newImage(Y.size(), GL_R16);

    GLProg p(shader("shaders/deblur5x5c1.frag"), defaultVert());
    // Runs for each draw. X0 and X1 have the size of Y, so one texel step fits both directions.
    auto uniforms = [&](QOpenGLShaderProgram* sp) {
        sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / Y.width(), 1.0f / Y.height()));
        sp->setUniformValue("cOffset", cOffset);
        sp->setUniformValue("cWt", cWt);
        sp->setUniformValue("dOffset", dOffset);
        sp->setUniformValue("dWt", dWt);
        sp->setUniformValue("totalWt", totalWt);
        sp->setUniformValue("K", K);
    };

    // Passes run in pairs so that the newest estimate ends in X0. An odd count is rounded down, 5
    // giving 2 cycles or 4 passes, but a count of 1 is raised to one cycle of 2 passes.
    const int cycles = iterations >= 2 ? iterations / 2 : 1;
    // Yielding starts at 3 cycles, that is from 6 iterations; begin, step and end all test the
    // same flag so the calls stay paired.
    const bool yielding = cycles > 2;
    if (yielding)
        GLProg::yieldLoopBegin();
    auto pass = [&](const TSFbo& from, TSFbo& to) {
        GLPass::draw(p, to, {{"inputY", from}, {"bluredY", Y, GL_MIRRORED_REPEAT}}, uniforms);
    };
    for (int r = 0; r < cycles; ++r) {
        pass(X0, X1);
        pass(X1, X0);
        if (yielding)
            GLProg::yieldLoop();
    }
    if (yielding)
        GLProg::yieldLoopEnd();
    return X0;
}

// Compares the two planes pixel for pixel and takes its output size from orig, so both should have
// the same size.
TSFbo GLSharpen::thresholdC1(const TSFbo& orig, const TSFbo& sharp, float threshold)
{
    return drawNew(shader("shaders/sharpthreshold_c1.frag"), orig, 0, {{"origY", orig}, {"sharpY", sharp}},
                   [&](QOpenGLShaderProgram* p) { p->setUniformValue("uTh", threshold); });
}
