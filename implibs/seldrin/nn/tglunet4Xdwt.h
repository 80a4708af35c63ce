#pragma once
// A four-pool U-Net whose blocks keep both convolutions' outputs side by side
// and whose head predicts, at twice the input's size, the four Haar sub-bands
// of each colour channel of a correction; the inverse transform brings them to
// four times the size, where they are added to the input enlarged four times.
// The weight file holds 46 tensors (kernel and bias of 23 convolutions) in the
// order the network runs them.
// Copies share the weights and the tensors (one inference at a time).
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"
#include <array>

class SELDRIN_EXPORT TGLUNet4Xdwt : public TGLUNet
{
public:
    TGLUNet4Xdwt();
    ~TGLUNet4Xdwt() override;
    TGLUNet4Xdwt(const TGLUNet4Xdwt&) = default;
    TGLUNet4Xdwt& operator=(const TGLUNet4Xdwt&) = default;

    using TGLUNet::setup;
    // As TGLUNet4X::setup: sides divisible by 16; false, logged, with nothing
    // allocated when the weights do not fit or a tensor cannot be made.
    bool setup(QString path, QSize size);
    // Four times the set-up size in the input's format, alpha 1; the null
    // image (logged) before set-up or when a layer fails.
    TSFbo inference(const TSFbo& input, int = 0, bool = false) override;
    void clear() override;

private:
    void reset();
    // in into b, b into a, a's layers appended to b.
    bool conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& a, ESTensorFbo& b, TGLWEIGHTS& w);
    bool pool_conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& a, ESTensorFbo& b, TGLWEIGHTS& w);
    // in doubled into skip's free layers (their sum must be its capacity),
    // upsampled layers first with swap, then conv_conv_concat.
    bool unpool_conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& a, ESTensorFbo& b,
                                 TGLWEIGHTS& w, bool swap);

    QSize setupSize = QSize(-1, -1);
    std::array<ESTensorFbo, 21> D;
};
