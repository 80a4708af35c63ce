#pragma once
// The six-pool U-Net conditioned by two parameters fed into its first
// convolution, whose result is built coarse to fine: a head at a quarter of the
// set-up size adds tanh of its correction to the input reduced to a quarter
// (area average); a head at half size adds tanh of its correction to that
// result enlarged twice; a head at full size adds its plain correction to the
// half-size result enlarged twice. The weight file holds 68 tensors in the
// order the network runs them: kernel, the two parameters' weights and bias of
// the conditioned convolution, then kernel and bias of 32 convolutions; the
// heads' last convolutions (kernels 52, 60, 66) have at most four outputs.
// Copies share the weights and the tensors and copy the parameters.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet6Pool_2p3scale : public TGLUNet
{
public:
    TGLUNet6Pool_2p3scale();
    ~TGLUNet6Pool_2p3scale() override;
    TGLUNet6Pool_2p3scale(const TGLUNet6Pool_2p3scale &) = default;
    TGLUNet6Pool_2p3scale &operator=(const TGLUNet6Pool_2p3scale &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors for images of `size` (both sides
    // divisible by 64); false, logged, with nothing allocated when the weights
    // do not fit the network (too few tensors, a head of more than four
    // outputs) or a tensor cannot be made. The parameters are stored only when
    // the set-up succeeds.
    bool setup(QString path, QSize size, float param, float param1);
    // The set-up size, the input's format (alpha: 3 plus the last head's
    // fourth channel). The null image (logged) before a successful set-up or
    // when a layer fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor; the parameters stay.
    void clear() override;
    float inParameter() const { return inParam; }
    float inParameter1() const { return inParam1; }

private:
    void reset();
    float inParam = 0;
    float inParam1 = 0;
    std::array<ESTensorFbo, 27> T;
};
