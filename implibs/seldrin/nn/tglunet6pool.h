#pragma once
// The six-pool U-Net that corrects an image at its own size. A first linear
// convolution (no bias) is kept aside; an encoder of six 2x2 poolings, one
// bottleneck convolution and a decoder back to the set-up size with the
// encoder's outputs as skips feed a head whose output is added to the kept
// tensor, convolved once more and added, through tanh, to the input. Tensors
// are made at set-up from the weight shapes and reused by every inference;
// the weight file holds 59 tensors (the first kernel, then kernel and bias of
// 29 convolutions) in the order the network runs them.
// Copies share the weights and the tensors (one inference at a time).
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet6Pool : public TGLUNet
{
public:
    TGLUNet6Pool();
    ~TGLUNet6Pool() override;
    TGLUNet6Pool(const TGLUNet6Pool &) = default;
    TGLUNet6Pool &operator=(const TGLUNet6Pool &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors for images of `size` (both sides
    // divisible by 64); false, logged, with nothing allocated when the weights
    // do not fit the network or a tensor cannot be made.
    bool setup(QString path, QSize size);
    // The input's size and format (alpha: the input's + 1); an input of another
    // size is drawn at the set-up size and the correction stretched back over
    // it. The null image (logged) before a successful set-up or when a layer
    // fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor.
    void clear() override;

private:
    void reset();
    std::array<ESTensorFbo, 25> T;
};
