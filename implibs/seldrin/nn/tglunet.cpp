/*
 * Builds the encoder, decoder and output stages of U-Net models from convolutions, pooling and
 * upsampling. All convolutions draw on one weight cursor, so a model must call the blocks in the
 * order its weights are stored. One family of blocks writes into tensors the caller supplies and
 * reports success; the other sizes its own from the kernel at the cursor and returns the result.
 * Skip tensors are rings of layers, so moving the start layer reorders the channels without
 * copying.
 */
#include "nn/tglunet.h"
#include "corvane/glimfilters/glops.h"
#include <QtCore/QDebug>

TGLUNet::TGLUNet() = default;

TGLUNet::~TGLUNet() = default;

bool TGLUNet::setup(QString path)
{
    return setWeights(new TGLWEIGHTS(path));
}

bool TGLUNet::leaky(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w)
{
    return conv2D(in, out, w, LEAKY_RELU, true);
}

// The second convolution stands first in the return expression, so it runs even when the first
// failed; the result is true only if both succeeded.
bool TGLUNet::conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& out, TGLWEIGHTS& w)
{
    const bool first = leaky(in, mid, w);
    return leaky(mid, out, w) && first;
}

// out holds the pooled input first and the final result last, so it needs the pooled size and room
// for in's layers. mid must be a different tensor, since it separates reading out from writing it.
bool TGLUNet::pool_conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& out, TGLWEIGHTS& w)
{
    const bool pooled = pool2D(in, out);
    return conv_conv(out, mid, out, w) && pooled;
}

bool TGLUNet::skipFits(const ESTensorFbo& in, const ESTensorFbo& skip, bool withNumbers)
{
    if (in.usedLayers() + skip.usedLayers() == skip.capacity())
        return true;
    if (withNumbers)
        qDebug() << "Skip tensor capacity(" << skip.capacity() << ") != skip layer(" << skip.usedLayers()
                 << ")+input layer(" << in.usedLayers() << ")";
    else
        qDebug() << "Skip tensor capacity != skip layer+input layer";
    return false;
}

bool TGLUNet::unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& mid, ESTensorFbo& out,
                               TGLWEIGHTS& w, bool swap)
{
    if (!skipFits(in, skip, true))
        return false;
    // Start and used count are taken before the upsampling appends its layers, because the swap
    // needs the position where those layers begin.
    const int s = skip.startLayer(), u = skip.usedLayers();
    const bool up = unpool2D(in, skip, true);
    // With capacity 16, start 0 and 8 used, the start moves to 8, so the convolution reads the
    // upsampled layers 8 to 15 and then wraps to the skip layers 0 to 7. This order relies on the
    // full ring that skipFits demands.
    if (swap)
        skip.setStartLayer((s + u) % skip.capacity());
    return conv_conv(skip, mid, out, w) && up;
}

bool TGLUNet::unpool_compress_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& mid,
                                        ESTensorFbo& out, TGLWEIGHTS& w, bool swap)
{
    if (!skipFits(in, skip, false))
        return false;
    const int s = skip.startLayer(), u = skip.usedLayers();
    const bool up = unpool2D(in, skip, true);
    if (swap)
        skip.setStartLayer((s + u) % skip.capacity());
    // The compressed features now lie in mid, so the skip layers are no longer needed. Resetting
    // start and used count lets conv_conv use skip as its intermediate tensor.
    leaky(skip, mid, w);
    skip.setStartLayer(0);
    skip.setUsedLayers(0);
    return conv_conv(mid, skip, out, w) && up;
}

bool TGLUNet::unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& skipOut, TGLWEIGHTS& w)
{
    const bool up = unpool2D(in, skipOut, true);
    return conv_conv(skipOut, mid, skipOut, w) && up;
}

bool TGLUNet::head(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2, TSFbo& out,
                   TGLWEIGHTS& w, bool withTanh)
{
    const bool first = leaky(feat, t1, w);
    const bool second = conv2D(t1, t2, w, NONE, true);
    out = tensorLayerToFbo(t2, 0);
    if (withTanh)
        out = tanh(out);
    // The sum goes to a half-float image, so values outside 0 to 1 survive.
    out = GLOps::mulAdd(base, out, 1, 1, 0, GL_RGBA16F);
    return first && second;
}

bool TGLUNet::feat2image(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2, TSFbo& out,
                         TGLWEIGHTS& w)
{
    return head(feat, base, t1, t2, out, w, true);
}

bool TGLUNet::feat2image_noact(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2,
                               TSFbo& out, TGLWEIGHTS& w)
{
    return head(feat, base, t1, t2, out, w, false);
}

bool TGLUNet::feat2image_noact(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t, TSFbo& out, TGLWEIGHTS& w)
{
    const bool ok = conv2D(feat, t, w, NONE, true);
    out = GLOps::mulAdd(base, tensorLayerToFbo(t, 0), 1, 1, 0, GL_RGBA16F);
    return ok;
}

int TGLUNet::outputLayers(const TGLWEIGHTS& w, int skip)
{
    const int k = w.currentTensor + skip;
    if (k < 0 || k >= w.tensorShapes.size() || w.tensorShapes[k].size() != 4)
        return 0;
    // Four channels share a layer, rounded up: 30 outputs give 33 / 4 = 8 layers.
    return (w.tensorShapes[k][3] + 3) / 4;
}

// Each outputLayers call must come just before its convolution, as the cursor then points at that
// kernel. A capacity above the result's own layers leaves room for a decoder to append to it: 16
// with 32 outputs leaves 8 free.
ESTensorFbo TGLUNet::conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w, int capacity)
{
    ESTensorFbo t(in.size(), 0, 0, outputLayers(w));
    leaky(in, t, w);
    ESTensorFbo result(in.size(), 0, 0, capacity > 0 ? capacity : outputLayers(w));
    leaky(t, result, w);
    return result;
}

ESTensorFbo TGLUNet::pool_conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w, int capacity)
{
    // Odd sides round up, 5 to 3, and the pooled tensor keeps in's capacity.
    ESTensorFbo t(QSize(qRound(in.width() * 0.5), qRound(in.height() * 0.5)), 0, 0, in.capacity());
    pool2D(in, t);
    return conv_conv(t, w, capacity);
}

// The fit is not checked here: for a swapped read in the right order, in must exactly fill skip's
// free layers. The capacity test only keeps the modulo from dividing by zero.
ESTensorFbo TGLUNet::unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, TGLWEIGHTS& w, bool swap)
{
    const int s = skip.startLayer(), u = skip.usedLayers();
    unpool2D(in, skip, true);
    if (swap && skip.capacity() > 0)
        skip.setStartLayer((s + u) % skip.capacity());
    return conv_conv(skip, w, 0);
}

ESTensorFbo TGLUNet::unpool_conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w)
{
    // The fixed 16 layers hold at most 64 channels of in.
    ESTensorFbo t(QSize(qRound(in.width() * 2.0), qRound(in.height() * 2.0)), 0, 0, 16);
    unpool2D(in, t, false);
    return conv_conv(t, w, 0);
}
