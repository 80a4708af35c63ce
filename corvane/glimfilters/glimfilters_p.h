#pragma once
// Internal to the filter library: shader resource paths, new target images and the
// one-direction Gaussian pass that the blur family and the fast low-pass share.
#include "tsfbo.h"
#include <QOpenGLFramebufferObject>
#include <QString>
#include <QVector2D>

namespace GLFilterPasses {

inline QString shader(const char* path)
{
    return QStringLiteral(":/corvane/glshaders/") + QLatin1String(path);
}

inline QString defaultVert()
{
    return shader("default.vert");
}

inline QString uvScaleVert()
{
    return shader("uvscale.vert");
}

inline TSFbo newImage(const QSize& size, uint format)
{
    return TSFbo(size, format, QOpenGLFramebufferObject::NoAttachment);
}

// Draws gaussian1d(_rgba).frag from in into a new image of outSize and format;
// radiusLen2 = (sigma, radius), offset = one input pixel along the direction.
TSFbo gaussianPass(const TSFbo& in, const QSize& outSize, uint format, float sigma, float radius,
                   const QVector2D& offset, bool rgba, uint wrap, float* borderColor);

}
