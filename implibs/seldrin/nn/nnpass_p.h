#pragma once
// Internal to the network engine: the pieces every layer pass shares (program
// paths, refusals, tensors as pass inputs, weight texel positions).
#include "corvane/glpass.h"
#include "corvane/glprog.h"
#include "seldrin/nn/estensorfbo.h"
#include "seldrin/seldrinpass_p.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector2D>

namespace NNPass {

inline QString shader(const char* name)
{
    return SeldrinPass::shader("shaders/") + QLatin1String(name);
}

inline QString defaultVert()
{
    return SeldrinPass::defaultVert();
}

inline QString uvscaleVert()
{
    return SeldrinPass::shader("shaders/uvscale.vert");
}

// Logs why an operation does not run; its result is false.
inline bool refuse(const char* op, const QString& why)
{
    qDebug() << "ERROR!!!" << op << why;
    return false;
}

// Errors left by earlier work must not be taken for the pass's own.
inline void clearErrors()
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    for (int i = 0; f && i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
}

inline float* zeroBorder()
{
    static float zero[4] = {0, 0, 0, 0};
    return zero;
}

// A tensor as a pass input, read with a zero border and nearest texels by default.
inline GLPass::Input tensorInput(const char* name, const ESTensorFbo& t, uint wrap = GL_CLAMP_TO_BORDER,
                                 uint filter = GL_NEAREST, float* borderColor = zeroBorder())
{
    return GLPass::Input(name, t.texture(), GL_TEXTURE_2D_ARRAY, wrap, filter, borderColor);
}

inline void releaseDrawFramebuffer()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ctx ? ctx->defaultFramebufferObject() : 0);
}

// A pass drawn into tensor layers: drawAll binds the layers and draws with the
// bound program, the inputs on units 0, 1, ...; the layers' framebuffer is
// released after it. Not GLPass::draw: that writes one image with one quad,
// and a layer pass writes up to eight layers per draw, several draws per pass.
template <typename F>
void layerPass(GLProg& prog, const std::vector<GLPass::Input>& inputs, F drawAll)
{
    GLPass::withInputs(prog, inputs, drawAll);
    releaseDrawFramebuffer();
}

// A layer pass with the input tensor on unit 0 and the weight texture W on
// unit 1 (both zero outside), with the sizes every weighted pass reads set.
template <typename F>
void weightedPass(GLProg& prog, const ESTensorFbo& in, const TSFbo& weights, F drawAll)
{
    layerPass(prog, {tensorInput("inputTensor", in), {"W", weights, GL_CLAMP_TO_BORDER, GL_NEAREST, zeroBorder()}},
              [&](QOpenGLShaderProgram* p) {
                  p->setUniformValue("dxdy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
                  p->setUniformValue("wxwy", QVector2D(1.0f / weights.width(), 1.0f / weights.height()));
                  p->setUniformValue("inputTensorInfo", QVector2D(in.startLayer(), in.capacity()));
                  p->setUniformValue("weightWidth", weights.width());
                  drawAll(p);
              });
}


// Weight texels: positions are (row, column), indices run along rows.
inline qint64 texelIndex(const QVector2D& rowColumn, int side)
{
    return qint64(rowColumn.x()) * side + qint64(rowColumn.y());
}

inline QVector2D position(qint64 index, int side)
{
    return side > 0 ? QVector2D(float(index / side), float(index % side)) : QVector2D(0, 0);
}

// Values a one- or two-dimensional tensor has packed (0 for other shapes).
inline int valuesPacked(const QList<int>& shape)
{
    if (shape.size() == 1)
        return shape[0];
    if (shape.size() == 2 && shape[0] > 0)
        return shape[1];
    return 0;
}

}
