// Seldrin's members of Corvane's GLMorphFilter (declared in its header).
#include "corvane/glimfilters/glmorphfilter.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>

using namespace SeldrinPass;

namespace {

// Horizontal then vertical pass of frag, each over n texels on either side.
TSFbo separable(const TSFbo& image, int n, const char* frag, uint format, bool seedsFromRed)
{
    if (isEmpty(image))
        return TSFbo();
    const QString path = shader(frag);
    // The intermediate has the output format, so with GL_RG16 both values of the first pass reach
    // the second.
    TSFbo horizontal = newImage(image.size(), format);
    draw(path, horizontal, {{"inputTexture0", image}}, [&](QOpenGLShaderProgram* p) {
        // One texel sideways in texture coordinates: 0.005 for a width of 200. The second pass
        // steps along the height instead.
        p->setUniformValue("offset", QVector2D(1.0f / image.width(), 0.0f));
        p->setUniformValue("halfKernalSize", n);
        p->setUniformValue("oneCh", int(seedsFromRed));
    });
    TSFbo out = newImage(image.size(), format);
    draw(path, out, {{"inputTexture0", horizontal}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("offset", QVector2D(0.0f, 1.0f / image.height()));
        p->setUniformValue("halfKernalSize", n);
        // This pass reads the first one's result, which already has the output's channels, so
        // seeding from red applies to the first pass alone.
        p->setUniformValue("oneCh", 0);
    });
    return out;
}

}

TSFbo GLMorphFilter::dilate(const TSFbo& image, int n)
{
    return separable(image, n, "shaders/dilate1d.frag", image.internalFormat(), false);
}

TSFbo GLMorphFilter::erose(const TSFbo& image, int n)
{
    return separable(image, n, "shaders/erose1d.frag", image.internalFormat(), false);
}

TSFbo GLMorphFilter::dilateEroseC1(const TSFbo& image, int n)
{
    // The output is GL_RG16 whatever the image's format, unlike dilate and erose, which keep it.
    return separable(image, n, "shaders/dilate_erose_1d.frag", GL_RG16, true);
}

TSFbo GLMorphFilter::rotate(const TSFbo& image, int mode)
{
    if (isEmpty(image))
        return TSFbo();
    // mode goes to the shader as a plain float, 2 as 2.0, with no conversion to an angle here.
    return drawNew(shader("shaders/rotate.frag"), image, 0, {{"inputTexture0", image}},
                   [&](QOpenGLShaderProgram* p) { p->setUniformValue("theta", float(mode)); });
}
