#pragma once
// The five-pool U-Net that corrects an image at its own size: an encoder of
// five 2x2 poolings, one bottleneck convolution, a decoder back to the set-up
// size with the encoder's outputs as skips and a head whose result is added to
// the input. Tensors are made at set-up from the weight shapes and reused by
// every inference; the weight file holds 48 tensors (kernel and bias of 24
// convolutions) in the order the network runs them.
// Copies share the weights and the tensors (one inference at a time).
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNetFull : public TGLUNet
{
public:
    TGLUNetFull();
    ~TGLUNetFull() override;
    TGLUNetFull(const TGLUNetFull &) = default;
    TGLUNetFull &operator=(const TGLUNetFull &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors for images of `size` (both sides
    // divisible by 32); false, logged, with nothing allocated when the weights
    // do not fit the network or a tensor cannot be made.
    bool setup(QString path, QSize size);
    // The input's size and format; an input of another size is drawn at the
    // set-up size and the network's correction stretched back over it. The
    // null image (logged) before a successful set-up or when a layer fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor.
    void clear() override;

private:
    void reset();
    std::array<ESTensorFbo, 19> T;
};
