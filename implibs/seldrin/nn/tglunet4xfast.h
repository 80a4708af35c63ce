#pragma once
// A four-pool U-Net that enlarges an image four times, whose decoder blocks
// run three convolutions (the skip tensor serving as scratch): two doublings
// with two convolutions each and a head follow, and the result is added to the
// input enlarged four times. The weight file holds 54 tensors (kernel and bias
// of 27 convolutions) in the order the network runs them.
// Copies share the weights and the tensors (one inference at a time).
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet4Xfast : public TGLUNet
{
public:
    TGLUNet4Xfast();
    ~TGLUNet4Xfast() override;
    TGLUNet4Xfast(const TGLUNet4Xfast&) = default;
    TGLUNet4Xfast& operator=(const TGLUNet4Xfast&) = default;

    using TGLUNet::setup;
    // As TGLUNet4X::setup: sides divisible by 16; false, logged, with nothing
    // allocated when the weights do not fit or a tensor cannot be made.
    bool setup(QString path, QSize size);
    // Four times the set-up size in the input's format (alpha: the head's
    // fourth channel); the null image (logged) before set-up or when a layer fails.
    TSFbo inference(const TSFbo& input, int = 0, bool = false) override;
    void clear() override;

private:
    void reset();
    std::array<ESTensorFbo, 22> T;
};
