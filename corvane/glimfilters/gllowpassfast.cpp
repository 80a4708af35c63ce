#include "glimfilter.h"
#include "glimfilters/glimfilters_p.h"
#include "glimfilters/glpyramidbase.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector>
#include <algorithm>
#include <cmath>

TSFbo GLLowpassFast::filter(const TSFbo& in, float sigma)
{
    if (in.isEmpty())
        return in;
    if (sigma <= 0.0f)
        return in.clone();

    // Blur at the coarsest pyramid level where sigma still spans more than 3 texels,
    // so the kernel stays short whatever sigma is.
    int len = 0;
    for (int p = 5; p >= 1; --p) {
        if (sigma / std::pow(2.0f, float(p)) > 3.0f) {
            len = p;
            break;
        }
    }

    GLPyramidBase pyramid;
    QVector<TSFbo> levels;
    // Without reduction level 0 is replaced by the blur straight away.
    levels << (len > 0 ? in.clone() : in);
    for (int i = 1; i <= len; ++i) {
        const TSFbo& prev = levels[i - 1];
        TSFbo next = GLFilterPasses::newImage(GLPyramidBase::decSize(prev.size(), 2), prev.internalFormat());
        pyramid.reduce(prev, next);
        levels << next;
    }

    const float s = sigma / float(int(std::pow(2.0f, float(len)) + 0.1f));
    const TSFbo& coarse = levels[len];
    const QSizeF px(1.0 / coarse.width(), 1.0 / coarse.height());
    const TSFbo h = GLFilterPasses::gaussianPass(coarse, coarse.size(), coarse.internalFormat(), s,
                                                       2.0f * s + 1.0f, QVector2D(float(px.width()), 0.0f), false,
                                                       GL_CLAMP_TO_EDGE, nullptr);
    levels[len] = GLFilterPasses::gaussianPass(h, h.size(), h.internalFormat(), s, 2.0f * s + 1.0f,
                                                     QVector2D(0.0f, float(px.height())), false, GL_CLAMP_TO_EDGE,
                                                     nullptr);
    for (int k = len; k >= 1; --k)
        pyramid.expand(levels[k], levels[k - 1]);
    return levels[0];
}

TSFbo GLLowpassFast::log2Dec(const TSFbo& in, int power)
{
    if (power <= 0 || in.isEmpty())
        return TSFbo();
    const int r = int(std::pow(2.0f, float(power)) + 0.1f);
    // Trimmed to a multiple of 2^power so every halving is exact; a side shorter
    // than that is left as it is rather than trimmed to nothing.
    int w = in.width() - in.width() % r;
    int h = in.height() - in.height() % r;
    if (w == 0)
        w = in.width();
    if (h == 0)
        h = in.height();

    TSFbo cur = in;
    if (QSize(w, h) != in.size()) {
        // Stretched, not cropped, to the trimmed size.
        cur = GLFilterPasses::newImage(QSize(w, h), in.internalFormat());
        GLPass::draw(GLFilterPasses::shader("copy.frag"), GLFilterPasses::defaultVert(), cur, {{"inputTexture0", in}});
    }

    TSFbo result;
    int W = w / 2;
    int H = h / 2;
    for (int i = 0; i < power; ++i) {
        W = std::max(W, 1);
        H = std::max(H, 1);
        result = GLFilterPasses::newImage(QSize(W, H), in.internalFormat());
        GLPass::draw(*this, result, {{"inputTexture0", cur}}, [&](QOpenGLShaderProgram* sp) {
            sp->setUniformValue("pixelStepx", 0.66f / cur.width());
            sp->setUniformValue("pixelStepy", 0.66f / cur.height());
        });
        cur = result;
        W /= 2;
        H /= 2;
    }
    return result;
}
