#pragma once
// The U-Net of five 2x2 poolings conditioned by two parameters fed into its
// first convolution (each times weights of its own, added to every output);
// its correction is added to the input at the input's size. The weight file
// holds at least 62 tensors: kernel, the two parameters' weights and bias of
// the conditioned convolution, then kernel and bias of 29 convolutions, of
// which tensors 44-47 and 52-55 are not read.
// Copies share the weights and the tensors and copy the parameters.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet6Pool_2p : public TGLUNet
{
public:
    TGLUNet6Pool_2p();
    ~TGLUNet6Pool_2p() override;
    TGLUNet6Pool_2p(const TGLUNet6Pool_2p &) = default;
    TGLUNet6Pool_2p &operator=(const TGLUNet6Pool_2p &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors for images of `size` (both sides
    // divisible by 32); false, logged, with nothing allocated when the weights
    // do not fit the network or a tensor cannot be made. The parameters are
    // stored only when the set-up succeeds.
    bool setup(QString path, QSize size, float param, float param1);
    // The input's size and format (alpha: the input's plus the head's fourth
    // channel). The null image (logged) before a successful set-up or when a
    // layer fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor; the parameters stay.
    void clear() override;
    float inParameter() const { return inParam; }
    float inParameter1() const { return inParam1; }

private:
    void reset();
    float inParam = 0;
    float inParam1 = 0;
    std::array<ESTensorFbo, 20> T;
};
