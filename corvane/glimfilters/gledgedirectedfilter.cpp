/*
 * Enlarges an image with sharper edges by moving the points at which a bicubic pass samples it. A
 * smoothed copy yields gradients and a Laplacian, these give a displacement for each pixel, the
 * displacement is limited in length, and the last pass resamples the unsmoothed input with it.
 * Smoothing therefore steers the result without blurring it. The intermediate images keep the
 * input size; only the final render uses the output size.
 */
#include "glimfilters/gledgedirectedfilter.h"
#include "glimfilters/glbicubicfilter.h"
#include "glimfilter.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector3D>

namespace {
// Every texture of these passes mirrors at the border.
void bindInput(GLImFilter& filter, const char* name, const TSFbo& image)
{
    // Only the texture id is handed over, so the image has to stay alive until the render that
    // reads it. Linear filtering is required, because the smoothing passes sample between pixel
    // centres.
    filter.setTexture(name, int(image.texture()), "2D", GL_LINEAR, GL_MIRRORED_REPEAT);
}
}

void GLEdgeDirectedFilter::proc(const TSFbo& in, TSFbo& out, QSizeF scale, float sigma, float maxShift,
                                QSizeF uvLeftUpmatchOffset, QSizeF uvLeftUpmatchScale)
{
    QSize outSize;
    // A scale that yields no usable output size leaves a null image in out, not its former
    // content.
    if (!GLBicubicFilter::outputSize(in, scale, outSize)) {
        out = TSFbo();
        return;
    }
    const int W = in.width();
    const int H = in.height();
    const QSize size(W, H);
    const uint format = in.internalFormat();
    const QSizeF halfStep(0.5 / W, 0.5 / H);
    const QSizeF halfBack(-0.5 / W, -0.5 / H);

    GLImFilter offsetPass(":/corvane/glshaders/gledgedirected_xyoffset.frag", ":/corvane/glshaders/default.vert");
    // Averages neighbouring pixels by sampling half a pixel away. The result is itself displaced,
    // which is why calls come in pairs with opposite steps: the second brings the image back into
    // place.
    auto shifted = [&](const TSFbo& src, const QSizeF& by) {
        bindInput(offsetPass, "inputTexture0", src);
        offsetPass.setUniformValue("inXYOffset", by);
        offsetPass.setUniformValue("inScale", 1.0f);
        return offsetPass.render(size, format, 1.0f);
    };
    GLImFilter gradientPass(":/corvane/glshaders/gledgedirected_gradientonedir.frag",
                            ":/corvane/glshaders/default.vert");
    auto gradient = [&](const TSFbo& src, const QSizeF& step) {
        bindInput(gradientPass, "inputTexture0", src);
        gradientPass.setUniformValue("inXYOffset", step);
        return gradientPass.render(size, format, 1.0f);
    };
    GLImFilter productPass(":/corvane/glshaders/guidedfilter/glelementwisemultishader.frag",
                           ":/corvane/glshaders/default.vert");
    auto product = [&](const TSFbo& a, const TSFbo& b) {
        bindInput(productPass, "inputTexture0", a);
        bindInput(productPass, "inputTexture1", b);
        return productPass.render(size, format, 1.0f);
    };

    // Two bilinear reads half a pixel apart filter with the 3 x 3 binomial kernel.
    TSFbo S = shifted(shifted(in, halfStep), halfBack);
    const TSFbo Gx = gradient(S, QSizeF(1.0 / W, 0.0));
    const TSFbo Gy = gradient(S, QSizeF(0.0, 1.0 / H));
    TSFbo L;
    {
        const TSFbo D = shifted(shifted(S, halfStep), halfBack);
        GLImFilter difference(":/corvane/glshaders/gl2rgblinearop.frag", ":/corvane/glshaders/default.vert");
        bindInput(difference, "inputTexture0", D);
        bindInput(difference, "inputTexture1", S);
        // GLImFilter keeps no vec3 values; a program keeps its uniforms between binds.
        difference.program()->bind();
        difference.program()->setUniformValue("k0k1b", QVector3D(1.0f, -1.0f, 0.0f));
        const TSFbo C = difference.render(size, format, 1.0f);
        // The gradients and C are already rendered, so the smoothed copy can be released before
        // the next images are allocated.
        S = TSFbo();
        // (binomial - identity) x 4 is the Laplacian stencil (1 2 1; 2 -12 2; 1 2 1) / 4.
        GLImFilter laplacian(":/corvane/glshaders/linearkb_rgb.frag", ":/corvane/glshaders/default.vert");
        bindInput(laplacian, "inputTexture0", C);
        // The centre weight of the binomial is 4/16, and 4 x (4/16 - 1) = -3, which is the -12/4
        // of the stencil; a corner gives 4 x 1/16 = 1/4.
        laplacian.setUniformValue("uKB", QSizeF(4.0, 0.0));
        L = laplacian.render(size, format, 1.0f);
    }
    TSFbo Dx, Dy;
    {
        GLImFilter coefficient(":/corvane/glshaders/gledgedirected_dxcoeff.frag", ":/corvane/glshaders/default.vert");
        bindInput(coefficient, "inLapacian", L);
        bindInput(coefficient, "inGradient_x", Gx);
        bindInput(coefficient, "inGradient_y", Gy);
        coefficient.setUniformValue("inSigma_sqr", sigma * sigma);
        const TSFbo Kc = coefficient.render(size, format, 1.0f);
        L = TSFbo();
        // Scaling both gradient components by the same coefficient image gives a displacement
        // along the gradient.
        Dx = product(Kc, Gx);
        Dy = product(Kc, Gy);
    }
    TSFbo Ex, Ey;
    {
        GLImFilter clampPass(":/corvane/glshaders/gledgedirected_dxclampcoeff_1ch.frag",
                             ":/corvane/glshaders/default.vert");
        bindInput(clampPass, "in_dx_x", Dx);
        bindInput(clampPass, "in_dx_y", Dy);
        clampPass.setUniformValue("in_m", maxShift);
        const TSFbo F = clampPass.render(size, format, 1.0f);
        // The limiting factor multiplies x and y alike, so it shortens a displacement without
        // turning it.
        Ex = product(F, Dx);
        Ey = product(F, Dy);
    }
    GLImFilter resample(":/corvane/glshaders/glbicubicfiltershader_edgedirected.frag",
                        ":/corvane/glshaders/default.vert");
    bindInput(resample, "inputTexture0", in);
    bindInput(resample, "in_dx_clamp_x", Ex);
    bindInput(resample, "in_dx_clamp_y", Ey);
    GLBicubicFilter::setUniforms(resample, W, H, uvLeftUpmatchOffset, uvLeftUpmatchScale);
    out = resample.render(outSize, format, 1.0f);
}

void GLEdgeDirectedFilter::procUp2X(const TSFbo& in, TSFbo& out, float sigma, float maxShift)
{
    const double W = in.fbo() ? in.width() : 0;
    const double H = in.fbo() ? in.height() : 0;
    // A quarter of an input pixel is half an output pixel at twice the size. The centre of output
    // pixel 0 lies at 0.25 input pixels, that of input pixel 0 at 0.5, and the offset equals this
    // difference.
    proc(in, out, QSizeF(2, 2), sigma, maxShift, QSizeF(0.25 / W, 0.25 / H), QSizeF(1, 1));
}
