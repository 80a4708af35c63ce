#pragma once
// Feed-forward style transfer: three convolutions with two 2x2 poolings down
// to a quarter of the image, five residual blocks, two bilinear doublings with
// convolutions back to the image's size and a tanh output. Its 42 weight
// tensors are, in order: kernel and bias of three convolutions, five residual
// blocks of (kernel, scale, shift, kernel, scale, shift), kernel and bias of
// two convolutions after the doublings and of the output convolution. Tensors
// are made in every inference and freed when it returns.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"

class SELDRIN_EXPORT TGLStyleTransfer : public TGLUNet
{
public:
    TGLStyleTransfer();
    ~TGLStyleTransfer() override;
    TGLStyleTransfer(const TGLStyleTransfer&) = default;
    TGLStyleTransfer& operator=(const TGLStyleTransfer&) = default;

    // Loads the weights; false, logged, with no weights kept when they do not
    // fit the network (too few tensors, a kernel missing, too many channels).
    bool setup(QString path) override;
    // The stylised image at the input's size and format, alpha 1. The null
    // image (logged) before a successful set-up, for sides not divisible by 4,
    // or when a layer fails.
    TSFbo inference(const TSFbo& input, int = 0, bool = false) override;
};
