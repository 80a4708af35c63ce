/*
 * Blurs, shrinks, sharpens and denoises images with fragment shader passes. The wide filters are
 * separable: a horizontal pass feeds a vertical one, and where decimation applies the image
 * shrinks along the way, which saves work on a result that holds little fine detail. The 5 x 5
 * filters and medians use a single pass at full size. Sharpening builds on the reduced low-pass
 * result. Most entry points return the input itself when there is nothing to do, so a caller must
 * not assume that the result is a separate image.
 */
#include "glimfilters/glgausianblur.h"
#include "glimfilters/glimfilters_p.h"
#include "glprog.h"
#include "glimfilters/glpyramidbase.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QtDebug>
#include <cmath>

using namespace GLFilterPasses;

namespace {

QString lpf(const char* name)
{
    return shader("lpfhpf/") + QLatin1String(name);
}

// A decimated side never collapses to nothing: tiny inputs keep one pixel.
int decimated(int side, int k)
{
    return std::max(1, side / k);
}

// Enlarges (or copies) src into a new image of size and format by a framebuffer blit.
TSFbo blitTo(const TSFbo& src, const QSize& size, uint format, uint filter)
{
    TSFbo out = newImage(size, format);
    TSFbo::blitFramebuffer(&out, &src, GL_COLOR_BUFFER_BIT, filter);
    return out;
}

TSFbo pass5x5(const TSFbo& in, float sigma, uint format, const char* frag)
{
    float cOffset, cWt, dOffset, dWt, totalWt;
    GLGausianBlur::compute5x5BlurParams(sigma, cOffset, cWt, dOffset, dWt, totalWt);
    TSFbo out = newImage(in.size(), formatOr(format, in));
    GLPass::draw(lpf(frag), defaultVert(), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* sp) {
        // One pixel in texture coordinates, which turns the offsets from compute5x5BlurParams,
        // given in pixels, into sampling distances.
        sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
        sp->setUniformValue("cOffset", cOffset);
        sp->setUniformValue("cWt", cWt);
        sp->setUniformValue("dOffset", dOffset);
        sp->setUniformValue("dWt", dWt);
        sp->setUniformValue("totalWt", totalWt);
    });
    return out;
}

float clampSigma5x5(float sigma)
{
    // The window reaches only 2 pixels from the centre. At sigma 2 the weight there is still
    // exp(-0.5) = 0.61, so a larger sigma would be cut off rather than blur more.
    if (sigma > 2.0f) {
        qWarning() << "ERROR!!! - sigma>2 in 5x5 gaussian filter";
        return 2.0f;
    }
    return sigma;
}

// The largest radius up to the one asked for whose logarithmic weights keep the
// normalising total positive and finite: the weights are negative below one image
// width, so long radii would divide by zero or flip the sign of the result.
int greenRadius(int radius, float stepLen)
{
    float total = 10.0f;
    // On an image 8 pixels wide the total falls from 10 to 9.04, 7.60, 5.56 and 2.67 for i = 1 to
    // 4 and would be -1.58 at i = 5, so a requested radius of 10 becomes 4.
    for (int i = 1; i <= radius; ++i) {
        const float w = 1.0f / std::log(float(i) * stepLen);
        if (!std::isfinite(w) || total + 2.0f * w <= 0.0f)
            return i - 1;
        total += 2.0f * w;
    }
    return radius;
}

TSFbo greenPass(const TSFbo& in, const QSize& outSize, uint format, int radius, const QVector2D& offset)
{
    TSFbo out = newImage(outSize, format);
    GLPass::draw(lpf("green1d.frag"), defaultVert(), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* sp) {
        // One component of the offset is zero, so the larger one is the step length of this pass.
        sp->setUniformValue("radius", float(greenRadius(radius, std::max(offset.x(), offset.y()))));
        sp->setUniformValue("offset", offset);
    });
    return out;
}
}

TSFbo GLGausianBlur::lowpass(const TSFbo& in, float sigma, bool restoreSize, bool rgba, uint format,
                             float radiusScale, float decimationScale, uint wrap, float* borderColor)
{
    if (in.isEmpty())
        return in;
    // Too narrow a blur to matter. The input is passed through, but a caller that asked for
    // another format still gets it, by a blit of equal size.
    if (sigma < 0.3f) {
        if (format != 0 && format != in.internalFormat())
            return blitTo(in, in.size(), format, GL_NEAREST);
        return in;
    }
    // The stronger the blur, the coarser the grid that can hold it. With a decimation scale of
    // 0.5, sigma 10 gives k = 5 and sigma 40 gives 20, limited to 8; a sigma below 4 gives k = 1
    // and keeps the full size.
    const int k = qBound(1, int(sigma * decimationScale), 8);
    const uint fmt = formatOr(format, in);
    const float radius = sigma * radiusScale + 1.0f;
    const QSize hSize(decimated(in.width(), k), in.height());
    const TSFbo h = GLFilterPasses::gaussianPass(in, hSize, fmt, sigma, radius,
                                                       QVector2D(1.0f / in.width(), 0.0f), rgba, wrap, borderColor);
    // The horizontal pass kept all rows, so 1 / in.height() is still one row of h and sigma means
    // the same distance in both directions.
    const TSFbo v = GLFilterPasses::gaussianPass(h, QSize(hSize.width(), decimated(in.height(), k)), fmt,
                                                       sigma, radius, QVector2D(0.0f, 1.0f / in.height()), rgba,
                                                       wrap, borderColor);
    // Without restoreSize a decimated result stays small, and the caller has to sample it with
    // normalised coordinates or read its size.
    if (k != 1 && restoreSize)
        return blitTo(v, in.size(), fmt, GL_LINEAR);
    return v;
}

TSFbo GLGausianBlur::lowpass1d(const TSFbo& in, float sigma, bool horizontal, bool restoreSize, bool rgba,
                               uint format, float radiusScale)
{
    if (in.isEmpty() || sigma < 0.3f)
        return in;
    // Only the filtered axis is reduced, so the other one loses no resolution. The limit of 30 is
    // reached from sigma 60 on.
    const int k = qBound(1, int(sigma * 0.5f), 30);
    const uint fmt = formatOr(format, in);
    const float radius = sigma * radiusScale + 1.0f;
    const TSFbo r = horizontal
        ? GLFilterPasses::gaussianPass(in, QSize(decimated(in.width(), k), in.height()), fmt, sigma, radius,
                                             QVector2D(1.0f / in.width(), 0.0f), rgba, GL_CLAMP_TO_EDGE, nullptr)
        : GLFilterPasses::gaussianPass(in, QSize(in.width(), decimated(in.height(), k)), fmt, sigma, radius,
                                             QVector2D(0.0f, 1.0f / in.height()), rgba, GL_CLAMP_TO_EDGE, nullptr);
    if (k != 1 && restoreSize)
        return blitTo(r, in.size(), fmt, GL_LINEAR);
    return r;
}

TSFbo GLGausianBlur::downSize(const TSFbo& in, const QSize& size, float sigmaScale, uint format)
{
    // Only shrinks: if either side would have to grow, the input comes back at its own size.
    if (in.isEmpty() || in.width() < size.width() || in.height() < size.height())
        return in;
    const uint fmt = formatOr(format, in);
    // The blur that precedes the reduction is measured in input pixels and grows with the ratio.
    // Going from 1000 to 250 columns with a sigmaScale of 0.5 gives s = 2 and a radius of 5.
    const float s = in.width() * sigmaScale / size.width();
    const TSFbo h = GLFilterPasses::gaussianPass(in, QSize(size.width(), in.height()), fmt, s, 2.0f * s + 1.0f,
                                                       QVector2D(1.0f / in.width(), 0.0f), true, GL_CLAMP_TO_EDGE,
                                                       nullptr);
    return GLFilterPasses::gaussianPass(h, size, fmt, s, 2.0f * s + 1.0f, QVector2D(0.0f, 1.0f / in.height()),
                                              true, GL_CLAMP_TO_EDGE, nullptr);
}

TSFbo GLGausianBlur::sharpen(const TSFbo& in, float sigma, float gain, float power, float threshold, bool rgba,
                             uint format)
{
    if (in.isEmpty() || std::fabs(gain) < 0.001f)
        return in;
    // The blur stays at its reduced size; the pass enlarges it while sampling.
    const TSFbo blurred = lowpass(in, sigma, false, rgba, format, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    TSFbo out = newImage(in.size(), formatOr(format, in));
    GLPass::draw(lpf("sharpen_rgb.frag"), defaultVert(), out, {{"image", in}, {"imlpf", blurred}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("dPwrGainT", QVector3D(power, gain, threshold)); });
    return out;
}

void GLGausianBlur::compute5x5BlurParams(float sigma, float& cOffset, float& cWt, float& dOffset, float& dWt,
                                         float& totalWt)
{
    // The exponents are -d*d / (2 * s2) for d*d = 4, 1, 8 and 2: two and one pixels along an axis,
    // then two and one steps along a diagonal. Each such pair becomes one bilinear sample placed
    // between its two pixels in proportion to their weights. For sigma 1, cWt = 0.742 with cOffset
    // = 1.182, and dWt = 0.386 with dOffset = 1.047.
    const float s2 = sigma * sigma;
    const float a = std::exp(-2.0f / s2);
    const float b = std::exp(-0.5f / s2);
    const float c = std::exp(-4.0f / s2);
    const float d = std::exp(-1.0f / s2);
    cWt = a + b;
    dWt = c + d;
    // For tiny sigmas the weights underflow to 0 and the folded offsets would be 0/0;
    // any finite offset then gives the same (unblurred) result.
    cOffset = (cWt > 0.0f) ? 1.0f + a / cWt : 1.0f;
    dOffset = (dWt > 0.0f) ? 1.0f + c / dWt : 1.0f;
    // The centre has weight 1 and there are four samples of each kind. For sigma 1 the sum is
    // 5.51, so the factor is 0.181.
    totalWt = 1.0f / (1.0f + 4.0f * cWt + 4.0f * dWt);
}

TSFbo GLGausianBlur::lowpass5x5(const TSFbo& in, float sigma, uint format)
{
    if (in.isEmpty() || sigma < 0.1f)
        return in;
    return pass5x5(in, clampSigma5x5(sigma), format, "gaussian5x5.frag");
}

TSFbo GLGausianBlur::highpass5x5(const TSFbo& in, float sigma, uint format)
{
    // No lower limit on sigma, unlike lowpass5x5: handing back the input would mean no blur there,
    // but it is not what a high pass yields. compute5x5BlurParams copes with a sigma of 0.
    if (in.isEmpty())
        return in;
    return pass5x5(in, clampSigma5x5(sigma), format, "gaussian5x5_hpf.frag");
}

TSFbo GLGausianBlur::addDetails(const TSFbo& in, const TSFbo& detail, float gain, float power, float max,
                                uint format)
{
    if (in.isEmpty())
        return in;
    TSFbo out = newImage(in.size(), formatOr(format, in));
    GLPass::draw(lpf("adddetails.frag"), defaultVert(), out, {{"inputTexture0", in}, {"detailTexture", detail}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("gainPowerMax", QVector3D(gain, power, max)); });
    return out;
}

TSFbo GLGausianBlur::median(TSFbo in, MedianFilter type)
{
    const char* frag = nullptr;
    switch (type) {
    case MEDIAN_3X3_R: frag = "median3x3_r.frag"; break;
    case MEDIAN_3X3_RGB: frag = "median3x3_rgb.frag"; break;
    case MEDIAN_5X5_R: frag = "median5x5_r.frag"; break;
    case MEDIAN_5X5_RGB: frag = "median5x5_rgb.frag"; break;
    }
    // A value that names no filter gives the null image.
    if (!frag)
        return TSFbo();
    if (in.isEmpty())
        return in;
    TSFbo out = newImage(in.size(), in.internalFormat());
    // The shaders read whole texels by index, so the window is exact.
    GLPass::draw(lpf(frag), defaultVert(), out, {{"inputTexture0", in}});
    return out;
}

TSFbo GLGausianBlur::boxFilter(const TSFbo& in, int radius, int decimation, int format)
{
    if (in.isEmpty() || radius <= 0)
        return in;
    // A decimation below 1 would divide by zero: it means no decimation.
    const int k = std::max(1, decimation);
    const uint fmt = formatOr(uint(format), in);
    const QSize hSize(decimated(in.width(), k), in.height());
    TSFbo h = newImage(hSize, fmt);
    // Each pass shrinks the axis it averages. A 100 x 60 image with k = 4 becomes 25 x 60 and then
    // 25 x 15, with the radius counted in full-resolution samples in both passes.
    boxPass(in, h, radius, QVector2D(1.0f / k, 1.0f), QVector2D(1.0f / in.width(), 0.0f));
    TSFbo v = newImage(QSize(hSize.width(), decimated(in.height(), k)), fmt);
    boxPass(h, v, radius, QVector2D(1.0f, 1.0f / k),
                   QVector2D(0.0f, 1.0f / hSize.height()));
    return v;
}

TSFbo GLGausianBlur::greenFilter(const TSFbo& in, int radius, int decimation)
{
    if (in.isEmpty() || radius <= 0)
        return in;
    QSize outSize = in.size();
    // Sizes are rounded here but cut down in boxFilter: 10 pixels reduced by 4 give 3 here and 2
    // there.
    if (decimation > 1)
        outSize = QSize(std::max(1, qRound(float(in.width()) / decimation)),
                        std::max(1, qRound(float(in.height()) / decimation)));
    const int cn = in.channels();
    // The intermediate and the result are floating point whatever the input format; three channels
    // are stored as four.
    const uint fmt = (cn == 1) ? GL_R32F : (cn == 2) ? GL_RG32F : GL_RGBA32F;
    const TSFbo h = greenPass(in, outSize, fmt, radius, QVector2D(1.0f / in.width(), 0.0f));
    return greenPass(h, outSize, fmt, radius, QVector2D(0.0f, 1.0f / h.height()));
}
