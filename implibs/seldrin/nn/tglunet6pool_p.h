#pragma once
// The six-pool U-Net conditioned by one parameter: the same network as
// TGLUNet6Pool with a second convolution that adds the parameter times weights
// of its own to every output. The weight file holds 62 tensors: the first
// kernel; kernel, parameter weights and bias of the conditioned convolution;
// then kernel and bias of 29 convolutions, in the order the network runs them.
// Copies share the weights and the tensors and copy the parameter.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet6Pool_p : public TGLUNet
{
public:
    TGLUNet6Pool_p();
    ~TGLUNet6Pool_p() override;
    TGLUNet6Pool_p(const TGLUNet6Pool_p &) = default;
    TGLUNet6Pool_p &operator=(const TGLUNet6Pool_p &) = default;

    using TGLUNet::setup;
    // As TGLUNet6Pool::setup; the parameter is stored only when the set-up
    // succeeds (a failed set-up keeps the earlier one).
    bool setup(QString path, QSize size, float param);
    // As TGLUNet6Pool::inference.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor; the parameter stays.
    void clear() override;
    float inParameter() const { return inParam; }

private:
    void reset();
    float inParam = 0;
    std::array<ESTensorFbo, 26> T;
};
