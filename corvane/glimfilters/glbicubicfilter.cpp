/*
 * Resamples a GPU image in one draw of a cubic shader. The output size is worked out and checked
 * first, so an empty input or result gives an empty image before a shader or uniform is set up.
 * Doubling takes the same path with a fixed shift of the sampling position.
 */
#include "glimfilters/glbicubicfilter.h"
#include "glimfilter.h"

void GLBicubicFilter::setUniforms(GLImFilter& filter, int W, int H, const QSizeF& offset, const QSizeF& uvScale)
{
    filter.setUniformValue("uvLeftUpmatchOffset", offset);
    filter.setUniformValue("uvLeftUpmatchScale", uvScale);
    filter.setUniformValue("infWidth", float(W));
    filter.setUniformValue("infHeight", float(H));
    filter.setUniformValue("inOffsetXY1Pixel", QSizeF(1.0 / W, 1.0 / H));
}

bool GLBicubicFilter::outputSize(const TSFbo& in, const QSizeF& scale, QSize& size)
{
    const int W = in.fbo() ? in.width() : 0;
    const int H = in.fbo() ? in.height() : 0;
    size = QSize(int(W * scale.width()), int(H * scale.height()));
    return W >= 1 && H >= 1 && size.width() >= 1 && size.height() >= 1;
}

void GLBicubicFilter::proc(const TSFbo& in, TSFbo& out, QSizeF scale, QSizeF uvLeftUpmatchOffset,
                           QSizeF uvLeftUpmatchScale)
{
    QSize outSize;
    if (!outputSize(in, scale, outSize)) {
        out = TSFbo();
        return;
    }
    const int W = in.width();
    const int H = in.height();
    GLImFilter filter(":/corvane/glshaders/glbicubicfiltershader.frag", ":/corvane/glshaders/default.vert");
    filter.setTexture("inputTexture0", int(in.texture()), "2D", GL_LINEAR, GL_MIRRORED_REPEAT);
    setUniforms(filter, W, H, uvLeftUpmatchOffset, uvLeftUpmatchScale);
    out = filter.render(outSize, in.internalFormat(), 1.0f);
}

void GLBicubicFilter::procUp2X(const TSFbo& in, TSFbo& out)
{
    const double W = in.fbo() ? in.width() : 0;
    const double H = in.fbo() ? in.height() : 0;
    // Output pixel 2 has its centre at 1.25 input pixels; the added 0.25 moves it to 1.5, the
    // centre of input pixel 1. An empty input makes the offset non-finite, but proc returns before
    // using it.
    proc(in, out, QSizeF(2, 2), QSizeF(0.25 / W, 0.25 / H), QSizeF(1, 1));
}
