#pragma once
// Internal to the filter library: shader resource paths, new target images,
// "format 0 means the input's", and the passes several filters share: the
// uv-scaled one-direction passes (box, box statistics) and the one-direction
// Gaussian of the blur family and the fast low-pass. Passes are drawn with
// GLPass.
#include "glpass.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QString>
#include <QVector2D>
#include <vector>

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

// A filter's format argument: 0 means the input's own format.
inline uint formatOr(uint format, const TSFbo& in)
{
    return format ? format : in.internalFormat();
}

// One pass of a one-direction shader on uvscale.vert (box1d.frag and the box
// statistics): 2 * radius + 1 samples along offset, the output's texture
// coordinates mapped from an image of size texSource scaled by scale.
void uvScaledPass(const QString& frag, const std::vector<GLPass::Input>& inputs, TSFbo& out, const QSize& texSource,
                  float radius, const QVector2D& scale, const QVector2D& offset);

// box1d.frag from in into out: the mean of 2 * radius + 1 samples along offset.
void boxPass(const TSFbo& in, TSFbo& out, int radius, const QVector2D& scale, const QVector2D& offset);

// Draws gaussian1d(_rgba).frag from in into a new image of outSize and format;
// radiusLen2 = (sigma, radius), offset = one input pixel along the direction.
TSFbo gaussianPass(const TSFbo& in, const QSize& outSize, uint format, float sigma, float radius,
                   const QVector2D& offset, bool rgba, uint wrap, float* borderColor);

}
