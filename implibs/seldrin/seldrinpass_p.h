#pragma once
// Internal to Seldrin: resource paths and the one-pass drawing pattern that every
// filter of the library follows (bind target and program, samplers on units 0, 1,
// ... in order, uniforms, one quad, release, unbind the extra units).
#include "glprog.h"
#include "tsfbo.h"
#include <QtCore/QString>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector2D>
#include <initializer_list>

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

struct Input
{
    const char* name;
    const TSFbo* image;
    uint wrap = GL_CLAMP_TO_EDGE;
    uint filter = GL_LINEAR;
};

// One full-target pass of frag (with default.vert) into out.
template <typename F>
void draw(const QString& frag, TSFbo& out, std::initializer_list<Input> inputs, F setUniforms)
{
    GLProg p(frag, defaultVert());
    p.bindProgramOutFbo(out);
    int unit = 0;
    for (const Input& in : inputs)
        p.setTexture2D(in.name, in.image->texture(), unit++, in.wrap, in.filter, nullptr);
    setUniforms(p.program());
    p.renderOutFbo(true, true);
    if (unit > 1)
        GLProg::unbindTexture(1, unit > 2 ? 2 : -1, unit > 3 ? 3 : -1, -1);
}

// A new image of in's size and format (or the given one) drawn by one pass.
template <typename F>
TSFbo drawNew(const QString& frag, const TSFbo& in, uint format, std::initializer_list<Input> inputs, F setUniforms)
{
    TSFbo out = newImage(in.size(), format ? format : in.internalFormat());
    draw(frag, out, inputs, setUniforms);
    return out;
}

}
