#pragma once
// Internal to the network engine: the pieces every layer pass shares (program
// paths, refusals, sampler set-up of tensors, weight texel positions).
#include "glprog.h"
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

// A tensor read with a zero border and nearest texels.
inline void bindInputTensor(GLProg& prog, const ESTensorFbo& t, int unit, const char* name = "inputTensor")
{
    prog.setTexture2DArray(name, t.texture(), unit, GL_CLAMP_TO_BORDER, GL_NEAREST, zeroBorder());
}

// Binds the program with the input tensor on unit 0 and the weight texture W
// on unit 1 (both zero outside), and sets the sizes every weighted pass reads.
inline QOpenGLShaderProgram* bindWeightedPass(GLProg& prog, const ESTensorFbo& in, const TSFbo& weights)
{
    QOpenGLShaderProgram* p = prog.program();
    p->bind();
    bindInputTensor(prog, in, 0);
    prog.setTexture2D("W", weights.texture(), 1, GL_CLAMP_TO_BORDER, GL_NEAREST, zeroBorder());
    p->setUniformValue("dxdy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
    p->setUniformValue("wxwy", QVector2D(1.0f / weights.width(), 1.0f / weights.height()));
    p->setUniformValue("inputTensorInfo", QVector2D(in.startLayer(), in.capacity()));
    p->setUniformValue("weightWidth", weights.width());
    return p;
}

inline void releaseDrawFramebuffer()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ctx ? ctx->defaultFramebufferObject() : 0);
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
