/*
 * Runs convolutions as draws of up to 16 output channels, that is four RGBA layers, at a time. The
 * conv2D family only describes its call in a PackedConv; runPacked checks the tensors at the
 * weight cursor, draws, and moves the cursor past them, so calls must come in the order in which
 * the weight table stores its tensors. conv2DLayer stands apart: it reads an explicit matrix by
 * row and leaves the cursor alone.
 */
#include "nn/tglconvnet.h"
#include "nn/nnpass_p.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>
#include <cstring>

using namespace NNPass;

TGLConvNet::TGLConvNet() = default;

TGLConvNet::~TGLConvNet() = default;

void TGLConvNet::clear()
{
    // Gives up this network's share only; a copy that holds the same weights keeps them alive.
    weights.reset();
}

bool TGLConvNet::setWeights(TGLWEIGHTS* w)
{
    // The previous share is dropped even when w is null or empty. w must not be the object already
    // held here, since reset would delete it while taking it over.
    weights.reset(w);
    if (!w || w->weightTexture.isEmpty()) {
        qDebug() << "Failed to set weights";
        return false;
    }
    return true;
}

// What one packed-weight convolution call reads and how it draws.
struct TGLConvNet::PackedConv
{
    // Also selects the permitted kernel sizes in kernelAllowed, so changing this text changes the
    // check and not just the log.
    const char* op;
    QString program;
    int params = 0;      // parameter tensors after the kernel
    bool bias = false;   // a bias tensor after those
    bool ext = false;    // the any-size program's uniforms
    int act = 0;
    float p0 = 0, p1 = 0;
    int maxInputs = 1200;
    const char* glError = "GL Error in CONV2D";
};

namespace {

// The kernel sizes each program has taps for.
bool kernelAllowed(const char* op, int kh, int kw)
{
    if (kh != kw)
        return false;
    if (std::strcmp(op, "conv2D") == 0)
        return kh == 3 || kh == 5 || kh == 9;
    if (std::strcmp(op, "conv2DExt") == 0)
        return kh % 2 == 1 && kh >= 1 && kh <= 11;
    // The one- and two-parameter convolutions end up here.
    return kh == 3;
}

// Used when a call names no program, as conv2D does; a 3x3 kernel with exactly three outputs has
// its own shader.
QString chooseConv2DProgram(int k, int nOut)
{
    if (k == 5)
        return shader("conv2DExt_5x5.frag");
    if (k == 9)
        return shader("conv2DExt_9x9.frag");
    return shader(nOut == 3 ? "conv2DExt_3channels.frag" : "conv2DExt.frag");
}

}

bool TGLConvNet::runPacked(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const PackedConv& c)
{
    const int k = w.currentTensor;
    // The table order is kernel, parameters, bias: conv2D_2p spans 1 + 2 + 1 = 4 tensors, and all
    // of them must lie before tensorCount.
    const int tensors = 1 + c.params + (c.bias ? 1 : 0);
    if (w.weightTexture.isEmpty() || k < 0 || k + tensors > w.tensorCount)
        return refuse(c.op, QStringLiteral("no weights at the cursor %1 (%2 tensors)").arg(k).arg(w.tensorCount));
    const QList<int> shape = w.tensorShapes[k];
    if (shape.size() != 4)
        return refuse(c.op, QStringLiteral("tensor %1 is not a convolution kernel").arg(w.tensorNames[k]));
    const int kh = shape[0], kw = shape[1], nIn = shape[2], nOut = shape[3];
    if (!kernelAllowed(c.op, kh, kw))
        return refuse(c.op, QStringLiteral("no program for a %1x%2 kernel").arg(kh).arg(kw));
    if (nIn > c.maxInputs)
        return refuse(c.op, QStringLiteral("%1 inputs, more than the %2 the program reads").arg(nIn).arg(c.maxInputs));
    // Every parameter and bias tensor needs one value per output channel, or the draws would read
    // past its end.
    for (int t = k + 1; t < k + tensors; ++t)
        if (valuesPacked(w.tensorShapes[t]) < nOut)
            return refuse(c.op, QStringLiteral("tensor %1 holds fewer than %2 values").arg(w.tensorNames[t]).arg(nOut));

    // Reset only after the last refusal, so a refused call leaves out untouched. After a GL error
    // out stays at zero used layers and the cursor does not move.
    out.setStartLayer(0);
    out.setUsedLayers(0);
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    clearErrors();
    const QString program = c.ext ? c.program : c.program.isEmpty() ? chooseConv2DProgram(kh, nOut) : c.program;
    GLProg prog(program, defaultVert());
    weightedPass(prog, in, w.weightTexture, [&](QOpenGLShaderProgram* p) {
        const int side = w.weightTexture.width();
        p->setUniformValue("nInput", nIn);
        p->setUniformValue("preRelu", c.act);
        p->setUniformValue("InParam", c.p0);
        p->setUniformValue("InParam1", c.p1);
        if (c.ext) {
            p->setUniformValue("bias", c.bias);
            p->setUniformValue("tensorShape", QVector4D(kh, kw, nIn, nOut));
            p->setUniformValue("Ncols", kh);
            p->setUniformValue("Nrows", kw);
        }
        // Linear texel indices into the weight texture, advanced after each draw and turned into
        // coordinates by position().
        qint64 kernelAt = texelIndex(w.startPositions[k], side);
        qint64 paramAt[2] = {c.params > 0 ? texelIndex(w.startPositions[k + 1], side) : 0,
                             c.params > 1 ? texelIndex(w.startPositions[k + 2], side) : 0};
        qint64 biasAt = c.bias ? texelIndex(w.startPositions[k + tensors - 1], side) : -1;
        // Kernel texels for 16 outputs, with four inputs to a texel: a 3x3 kernel with 30 inputs
        // takes 16 * 9 * 8 = 1152.
        const qint64 blockTexels = 16LL * kh * kw * ((nIn + 3) / 4);
        // 20 outputs take two draws: 16 channels into layers 0 to 3, then 4 channels into layer 4.
        for (int off = 0; off < nOut; off += 16) {
            const int n = std::min(16, nOut - off);
            out.bindLayersForOutput(off / 4, (n + 3) / 4, out.capacity());
            p->setUniformValue("nOutput", n);
            p->setUniformValue("validOutput", n);
            p->setUniformValue("startPosition", position(kernelAt, side));
            p->setUniformValue("biasLoc", biasAt >= 0 ? position(biasAt, side) : QVector2D(-1, -1));
            p->setUniformValue("paramLoc", position(paramAt[0], side));
            p->setUniformValue("param1Loc", position(paramAt[1], side));
            GLVertices::stdRect().draw();
            kernelAt += blockTexels;
            // Four texels hold the 16 values a full draw uses, one per output channel.
            paramAt[0] += 4;
            paramAt[1] += 4;
            if (biasAt >= 0)
                biasAt += 4;
        }
    });
    if (f->glGetError() != GL_NO_ERROR) {
        qDebug() << c.glError;
        return false;
    }
    // Counts whole draws of four layers, so 20 outputs give 8 used layers, capped at the capacity.
    out.setUsedLayers(std::min(out.capacity(), (nOut + 15) / 16 * 4));
    // Moved on success alone, and by the whole group, so the next call finds its own kernel at the
    // cursor.
    w.currentTensor += tensors;
    return true;
}

bool TGLConvNet::conv2D(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, RECTIFICATION act, bool bias, bool)
{
    PackedConv c{"conv2D", QString()};
    c.bias = bias;
    c.act = int(act);
    return runPacked(in, out, w, c);
}

bool TGLConvNet::conv2D_p(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const float p, RECTIFICATION,
                          bool, bool, bool)
{
    PackedConv c{"conv2D_p", shader("conv2DExt_p.frag")};
    c.params = 1;
    c.bias = true;
    c.act = LEAKY_RELU;
    c.p0 = p;
    return runPacked(in, out, w, c);
}

bool TGLConvNet::conv2D_2p(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, const float p0, const float p1,
                           RECTIFICATION, bool, bool, bool, bool)
{
    PackedConv c{"conv2D_2p", shader("conv2DExt_2p.frag")};
    c.params = 2;
    c.bias = true;
    c.act = LEAKY_RELU;
    c.p0 = p0;
    c.p1 = p1;
    c.glError = "GL Error in CONV2D_2p";
    return runPacked(in, out, w, c);
}

bool TGLConvNet::conv2DExt(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, bool relu, bool, bool bias)
{
    PackedConv c{"conv2DExt", shader("conv2DExt_tamsive.frag")};
    c.bias = bias;
    // One program serves every size from 1x1 to 11x11, so it needs the kernel's shape and the bias
    // switch as uniforms.
    c.ext = true;
    c.act = relu ? RELU : NONE;
    c.maxInputs = 1000;
    return runPacked(in, out, w, c);
}

ESTensorFbo TGLConvNet::conv2DLayer(const ESTensorFbo& in, ESTensorFbo& out, const TSFbo& W, const QVector4D& shape,
                                    const int rowOffset, bool elu, bool append)
{
    const int kh = int(shape.x()), kw = int(shape.y()), nIn = int(shape.z()), nOut = int(shape.w());
    if (kh < 1 || kw < 1 || kh % 2 == 0 || kw % 2 == 0 || kh > 11 || kw > 11 || nIn < 1 || nOut < 1 || W.isEmpty()) {
        refuse("conv2DLayer", QStringLiteral("shape %1x%2x%3x%4 or its weight matrix cannot be drawn")
                                  .arg(kh).arg(kw).arg(nIn).arg(nOut));
        return out;
    }
    const int L = (nOut + 3) / 4;
    if (!append) {
        out.setStartLayer(0);
        out.setUsedLayers(0);
    }
    // Taken after the optional reset: 0 without append, otherwise the first layer behind the used
    // ones.
    const int writeAt = out.startLayer() + out.usedLayers();
    clearErrors();
    GLProg prog(shader("conv2D.frag"), defaultVert());
    weightedPass(prog, in, W, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("preRelu", elu);
        // With 18 outputs L is 5: the first draw covers 16 channels, the second has h = 4, one
        // layer and min(18 - 16, 4) = 2 channels.
        for (int h = 0; h < L; h += 4) {
            const int m = std::min(L - h, 4);
            out.bindLayersForOutput(writeAt + h, m, out.capacity());
            p->setUniformValue("target", m);
            // The channels of all the draw's layers, not only its first.
            p->setUniformValue("tensorShape", QVector4D(kh, kw, nIn, std::min(nOut - 4 * h, 4 * m)));
            p->setUniformValue("outputLayer", rowOffset + 4 * h);
            // The bias row follows the nOut kernel rows, so one convolution takes nOut + 1 rows of
            // W from rowOffset on; column h belongs to layer h.
            p->setUniformValue("biasLoc", QVector2D(h, rowOffset + nOut));
            GLVertices::stdRect().draw();
        }
    });
    if (GLProg::funcs()->glGetError() != GL_NO_ERROR)
        qDebug() << "GL Error in CONV2D";
    out.setUsedLayers(std::min(out.capacity(), out.usedLayers() + L));
    return out;
}
