#pragma once
// The faster variant of TGLUNet5Pool_2p3scale: the heads add their
// correction without tanh, each stage enlarges the network's features first
// and convolves them at the larger size, and the scale-4 head is a single
// convolution. The weight file holds the tensors in the order the network
// runs them: 56 for one stage, 64 for two, 70 for three.
// Copies share the weights and the tensors and copy the parameters.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet5Pool_2p3scale_fast : public TGLUNet
{
public:
    TGLUNet5Pool_2p3scale_fast();
    ~TGLUNet5Pool_2p3scale_fast() override;
    TGLUNet5Pool_2p3scale_fast(const TGLUNet5Pool_2p3scale_fast &) = default;
    TGLUNet5Pool_2p3scale_fast &operator=(const TGLUNet5Pool_2p3scale_fast &) = default;

    using TGLUNet::setup;
    // Loads the weights and makes the tensors of the stages `numScales` asks
    // for (1: scale 1 only, 2: up to scale 2, any other value: all three) for
    // images of `size` (both sides divisible by 32); false, logged, with
    // nothing allocated when the weights do not fit those stages (too few
    // tensors, a head of more than four outputs) or a tensor cannot be made.
    // Parameters and stages are stored only when the set-up succeeds.
    bool setup(QString path, QSize size, float param, float param1, int numScales);
    // Scale 1: the input's size; scale 2: twice the set-up size; scale 4: four
    // times; the input's format. The null image (logged) before a successful
    // set-up or when a layer fails.
    TSFbo inference(const TSFbo &input, int = 0, bool = false) override;
    // Lets go of the weights and every tensor; parameters and stages stay.
    void clear() override;
    float inParameter() const { return inParam; }
    float inParameter1() const { return inParam1; }
    int scales() const { return numScales; }

private:
    friend struct UNet2p3ScaleSteps;
    void reset();
    float inParam = 0;
    float inParam1 = 0;
    int numScales = 3;
    std::array<ESTensorFbo, 29> T;
};
