#pragma once
// The four-pool U-Net that enlarges an image twice: an encoder of four 2x2
// poolings, two convolutions at the bottom, a decoder back to the input size
// with the encoder's outputs as skips, one doubling and a head whose result is
// added to the input enlarged twice. Tensors are made at set-up from the weight
// shapes and reused by every inference; the weight file holds 44 tensors
// (kernel and bias of 22 convolutions) in the order the network runs them.
// Copies share the weights and the tensors (one inference at a time).
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet2X : public TGLUNet
{
public:
    TGLUNet2X();
    ~TGLUNet2X() override;
    TGLUNet2X(const TGLUNet2X &) = default;
    TGLUNet2X &operator=(const TGLUNet2X &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors for images of `size` (both sides
    // divisible by 16); false, logged, with nothing allocated when the weights
    // do not fit the network or a tensor cannot be made.
    bool setup(QString path, QSize size);
    // Twice the set-up size, in the input's format; an input of another size
    // is drawn at the set-up size. The null image (logged) before a successful
    // set-up or when a layer fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor.
    void clear() override;

private:
    void reset();
    std::array<ESTensorFbo, 18> T;
};
