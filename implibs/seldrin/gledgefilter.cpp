/*
 * Draws edge maps with chains of shader passes, each pass drawing into a new image. The Sobel
 * calls are a single thresholded pass. The Canny calls blur on request, take a gradient, thin and
 * threshold it, and end with a neighbourhood pass, all under one guard that holds blending off
 * until they return. An empty input yields an empty result before any of these passes is set up.
 */
#include "gledgefilter.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "seldrinpass_p.h"
#include <QtCore/QDebug>

using namespace SeldrinPass;

namespace {

// Every pass of the detectors draws with blending off; the caller's state comes back.
struct NoBlending
{
    NoBlending()
    {
        // The push must come first, or the saved state would already have blending off.
        GLProg::pushBlending();
        GLProg::disableGlBlending();
    }
    ~NoBlending() { GLProg::popBlending(); }
};

void checkGl(const char* pass)
{
    // glGetError clears the flag it returns, so an error left over from earlier code is reported
    // under this pass's name; drawing goes on either way.
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        if (f->glGetError() != GL_NO_ERROR)
            qDebug() << "GL Error in" << pass;
}

TSFbo sobelWith(const char* frag, const TSFbo& image, float threshold)
{
    if (isEmpty(image))
        return TSFbo();
    return drawNew(shader(frag), image, 0, {{"inputTexture0", image}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("threshold", threshold);
        p->setUniformValue("imageScale", texelSize(image));
    });
}

TSFbo smoothed(const TSFbo& image, float sigma, float radiusScale)
{
    // The negated test also sends NaN down the path without a blur.
    if (!(sigma > 0.0f))
        return image;
    return GLGausianBlur::lowpass(image, sigma, true, true, image.internalFormat(), radiusScale, 0.5f,
                                  GL_MIRRORED_REPEAT);
}

TSFbo gradient(const TSFbo& image, const char* frag, int channel)
{
    return drawNew(shader(frag), image, 0, {{"inputTexture0", image}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("imageScale", texelSize(image));
        p->setUniformValue("channel", channel);
    });
}

TSFbo suppress(const TSFbo& grad, float lower, float upper)
{
    TSFbo out = drawNew(shader("shaders/NMsupression.frag"), grad, 0, {{"inputTexture0", grad}},
                        [&](QOpenGLShaderProgram* p) {
                            // texWidth and texHeight carry the size of one texel, not of the
                            // image: 0.005 for a width of 200.
                            p->setUniformValue("texWidth", 1.0f / float(grad.width()));
                            p->setUniformValue("texHeight", 1.0f / float(grad.height()));
                            p->setUniformValue("lowerThreshold", lower);
                            p->setUniformValue("upperThreshold", upper);
                        });
    checkGl("NMsupression");
    return out;
}

TSFbo neighbourhood(const TSFbo& edges, const char* frag)
{
    return drawNew(shader(frag), edges, 0, {{"inputTexture0", edges}},
                   [&](QOpenGLShaderProgram* p) { p->setUniformValue("imageScale", texelSize(edges)); });
}

}

TSFbo GLEdgeFilter::sobel(const TSFbo& image, float threshold)
{
    return sobelWith("shaders/sobelcolor.frag", image, threshold);
}

TSFbo GLEdgeFilter::sobelMono(const TSFbo& image, float threshold)
{
    return sobelWith("shaders/sobelmono.frag", image, threshold);
}

TSFbo GLEdgeFilter::canny(const TSFbo& image, float lowerThreshold, float upperThreshold, float blurSigma,
                          float blurRadiusScale)
{
    if (isEmpty(image))
        return TSFbo();
    const NoBlending noBlending;
    const TSFbo in = smoothed(image, blurSigma, blurRadiusScale);
    TSFbo planes[3];
    // Each channel is thinned on its own gradient, so an edge present only in blue can still show
    // in its plane.
    for (int c = 0; c < 3; ++c) {
        const TSFbo grad = gradient(in, "shaders/gradientOnChannel.frag", c);
        checkGl("gradientOnChannel");
        planes[c] = suppress(grad, lowerThreshold, upperThreshold);
    }
    // Packs the three planes into one image in the source's format, so one neighbourhood pass
    // covers them all and its result keeps that format.
    const TSFbo joined(planes[0], planes[1], planes[2], TSFbo(), image.internalFormat());
    const TSFbo out = neighbourhood(joined, "shaders/blobRGB.frag");
    checkGl("blobRGB");
    return out;
}

TSFbo GLEdgeFilter::cannyMono(const TSFbo& image, float lowerThreshold, float upperThreshold, float blurSigma,
                              float blurRadiusScale)
{
    if (isEmpty(image))
        return TSFbo();
    const NoBlending noBlending;
    const TSFbo in = smoothed(image, blurSigma, blurRadiusScale);
    const TSFbo grad = gradient(in, "shaders/gradient.frag", 0);
    checkGl("gradient");
    return neighbourhood(suppress(grad, lowerThreshold, upperThreshold), "shaders/blobAnalysisGray.frag");
}
