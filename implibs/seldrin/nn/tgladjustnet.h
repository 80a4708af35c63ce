#pragma once
// The adjustment network's class: set-up loads its weights (inherited); its
// inference logs the weight table and produces no image.
// Threads: the processing thread, with the engine's context current.
#include "seldrin/nn/tglunet.h"

class SELDRIN_EXPORT TGLAdjustNet : public TGLUNet
{
public:
    TGLAdjustNet();
    ~TGLAdjustNet() override;
    TGLAdjustNet(const TGLAdjustNet&) = default;
    TGLAdjustNet& operator=(const TGLAdjustNet&) = default;

    // Always the null image.
    TSFbo inference(const TSFbo& input, int = 0, bool = false) override;
};
