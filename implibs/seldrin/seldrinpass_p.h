#pragma once
// Internal to Seldrin: resource paths and the library's shorthand for a GLPass
// with the standard vertex shader.
#include "corvane/glpass.h"
#include "corvane/glprog.h"
#include "corvane/tsfbo.h"
#include <QtCore/QString>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector2D>
#include <vector>

namespace SeldrinPass {

inline QString shader(const char* path)
{
    return QStringLiteral(":/implibs/seldrin/") + QLatin1String(path);
}

inline QString corvaneShader(const char* path)
{
    return QStringLiteral(":/corvane/glshaders/") + QLatin1String(path);
}

inline QString defaultVert()
{
    return corvaneShader("default.vert");
}

inline TSFbo newImage(const QSize& size, uint format)
{
    return TSFbo(size, format, QOpenGLFramebufferObject::NoAttachment);
}

// One texel of the image in texture coordinates.
inline QVector2D texelSize(const TSFbo& image)
{
    return QVector2D(1.0f / float(image.width()), 1.0f / float(image.height()));
}

inline bool isEmpty(const TSFbo& image)
{
    return image.isEmpty() || image.width() < 1 || image.height() < 1;
}

// One full-target pass of frag (with default.vert) into out.
inline void draw(const QString& frag, TSFbo& out, const std::vector<GLPass::Input>& inputs,
                 const GLPass::Uniforms& setUniforms = nullptr)
{
    GLPass::draw(frag, defaultVert(), out, inputs, setUniforms);
}

// A new image of in's size and format (or the given one) drawn by one pass.
inline TSFbo drawNew(const QString& frag, const TSFbo& in, uint format, const std::vector<GLPass::Input>& inputs,
                     const GLPass::Uniforms& setUniforms = nullptr)
{
    TSFbo out = newImage(in.size(), format ? format : in.internalFormat());
    draw(frag, out, inputs, setUniforms);
    return out;
}

}
