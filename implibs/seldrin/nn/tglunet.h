#pragma once
// The base of the U-Net models: weight loading and the encoder and decoder
// blocks they are built of. Every convolution of a block is conv2D with bias
// and leaky ReLU, but the last of an output head (bias, no activation). Blocks
// work on tensors the model allocated and move the weight cursor by two per
// convolution.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglconvnet.h"

class SELDRIN_EXPORT TGLUNet : public TGLConvNet
{
public:
    TGLUNet();
    ~TGLUNet() override;
    TGLUNet(const TGLUNet&) = default;
    TGLUNet& operator=(const TGLUNet&) = default;

    // Loads the weights (archive or file pair); false when they cannot be used.
    bool setup(QString path) override;

protected:
    bool conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& out, TGLWEIGHTS& w);
    bool pool_conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& out, TGLWEIGHTS& w);
    // Decoder block: in upsampled into the skip tensor's free layers (skip used
    // + in used must equal its capacity), with swap read upsampled-first.
    bool unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& mid, ESTensorFbo& out,
                          TGLWEIGHTS& w, bool swap);
    // The same with a third convolution, the skip tensor serving as scratch.
    bool unpool_compress_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& mid, ESTensorFbo& out,
                                   TGLWEIGHTS& w, bool swap);
    // Upsampled and appended to skipOut, whose result it then holds; no checks.
    bool unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& mid, ESTensorFbo& skipOut, TGLWEIGHTS& w);
    // Output heads: base + tanh(head) (alpha: base's + 1), or base + head.
    bool feat2image(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2, TSFbo& out,
                    TGLWEIGHTS& w);
    bool feat2image_noact(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2, TSFbo& out,
                          TGLWEIGHTS& w);
    bool feat2image_noact(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t, TSFbo& out, TGLWEIGHTS& w);

    // Blocks that allocate their tensors and return the result.
    ESTensorFbo conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w, int capacity);
    ESTensorFbo pool_conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w, int capacity);
    ESTensorFbo unpool_conv_conv(const ESTensorFbo& in, ESTensorFbo& skip, TGLWEIGHTS& w, bool swap);
    ESTensorFbo unpool_conv_conv(const ESTensorFbo& in, TGLWEIGHTS& w);

private:
    bool leaky(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w);
    bool head(const ESTensorFbo& feat, const TSFbo& base, ESTensorFbo& t1, ESTensorFbo& t2, TSFbo& out,
              TGLWEIGHTS& w, bool withTanh);
    // Output layers of the kernel at the cursor (plus skip tensors past it).
    static int outputLayers(const TGLWEIGHTS& w, int skip = 0);
    static bool skipFits(const ESTensorFbo& in, const ESTensorFbo& skip, bool withNumbers);
};
