/*
 * Runs each GPU cut or paste as one nearest-filtered pass into a newly made image, so the inputs
 * stay as they were. The geometry reaches the shaders in one vector, texXY0K: an offset, then a
 * size, both as fractions of the image being sampled. An empty source or base gives an empty
 * result. The TSFbo calls draw and so need a current OpenGL context; the cv::Mat cut works on the
 * CPU.
 */
#include "glimfilters/troi.h"
#include "glpass.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QVector4D>

static bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

TSFbo TRoi::getRect(const TSFbo& src, const QRect& rect, int internalFormat)
{
    if (!hasPixels(src) || rect.width() < 1 || rect.height() < 1)
        return TSFbo();
    const uint format = internalFormat ? uint(internalFormat) : src.internalFormat();
    TSFbo out(rect.size(), format, QOpenGLFramebufferObject::NoAttachment);
    const double W = src.width();
    const double H = src.height();
    // A 20 x 10 rect at (10, 5) of a 100 x 50 source gives (0.1, 0.1, 0.2, 0.2).
    GLPass::draw(":/corvane/glshaders/copy_zw.frag", ":/corvane/glshaders/uvscale.vert", out,
                 {{"inputTexture0", src, GL_CLAMP_TO_EDGE, GL_NEAREST}}, [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("texXY0K", QVector4D(float(rect.x() / W), float(rect.y() / H),
                                                              float(rect.width() / W), float(rect.height() / H)));
                 });
    return out;
}

cv::Mat TRoi::getRect(const cv::Mat& src, const QRect& rect)
{
    // The sub-matrix is only a view of src's pixels, so clone() is what detaches the result.
    return src(cv::Rect(rect.x(), rect.y(), rect.width(), rect.height())).clone();
}

TSFbo TRoi::mergeRect(const TSFbo& base, const TSFbo& patch, const QPoint& pos, int internalFormat)
{
    if (!hasPixels(base))
        return TSFbo();
    const uint format = internalFormat ? uint(internalFormat) : base.internalFormat();
    TSFbo out(base.size(), format, QOpenGLFramebufferObject::NoAttachment);
    // Without a patch every output pixel must fall outside it.
    QVector4D texXY0K(-2.0f, -2.0f, 0.0f, 0.0f);
    if (hasPixels(patch)) {
        const double pw = patch.width();
        const double ph = patch.height();
        // Turns base fractions into patch fractions: a 20 x 20 patch at (40, 40) on a 100 x 100
        // base gives (-2, -2, 5, 5), so 0.4 maps to 0 and 0.6 to 1.
        texXY0K = QVector4D(float(-pos.x() / pw), float(-pos.y() / ph), float(base.width() / pw),
                            float(base.height() / ph));
    }
    GLPass::draw(":/corvane/glshaders/rect_merge.frag", ":/corvane/glshaders/uvscale.vert", out,
                 {{"inputTexture0", base, GL_CLAMP_TO_EDGE, GL_NEAREST},
                  {"inputTexture1", patch, GL_CLAMP_TO_EDGE, GL_NEAREST}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("texXY0K", texXY0K); });
    return out;
}
