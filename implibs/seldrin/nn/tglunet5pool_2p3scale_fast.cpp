#include "nn/tglunet5pool_2p3scale_fast.h"
#include "nn/unet2p3scale_p.h"

TGLUNet5Pool_2p3scale_fast::TGLUNet5Pool_2p3scale_fast() = default;

TGLUNet5Pool_2p3scale_fast::~TGLUNet5Pool_2p3scale_fast() = default;

bool TGLUNet5Pool_2p3scale_fast::setup(QString path, QSize size, float param, float param1, int scales)
{
    // The finer stages enlarge the features first and convolve them at the
    // larger size; their tensors are made only when the stage runs, and a
    // stage's tensors from an earlier set-up stay until then (never read).
    return UNet2p3ScaleSteps::setup(*this, "TGLUNet5Pool_2p3scale_fast", path, size, param, param1, scales,
                                    {{&T[21], 2, 56, false, 0},
                                     {&T[22], 1, 58, false, 0},
                                     {&T[23], 1, 60, false, 0},
                                     {&T[24], 1, 62, false, 0}},
                                    {{&T[25], 2, 64, true, 0},
                                     {&T[26], 1, 64, false, 0},
                                     {&T[27], 1, 66, false, 0},
                                     {&T[28], 1, 68, false, 0}},
                                    69);
}

void TGLUNet5Pool_2p3scale_fast::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet5Pool_2p3scale_fast::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet5Pool_2p3scale_fast::inference(const TSFbo &input, int, bool)
{
    const char *model = "TGLUNet5Pool_2p3scale_fast";
    if (!UNetModel::ready(*this, T[0], input, model))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    bool ok = UNet2p3ScaleSteps::features(*this, w, T.data());
    TSFbo result;
    ok = ok && feat2image_noact(T[18], base, T[19], T[20], result, w);
    GLProg::yieldLoop();
    if (numScales == 1)
        return UNetModel::mapBack(ok, result, input, model);

    // Scale 2: the features enlarged (zero beyond the edge), then convolved.
    const TSFbo c2 = UNet2p3ScaleSteps::carry(*this, result, T[20], T[24], ok);
    ok = ok && unpool_conv_conv(T[18], T[21], T[22], w);
    GLProg::yieldLoop();
    ok = ok && feat2image_noact(T[22], c2, T[23], T[24], result, w);
    GLProg::yieldLoop();
    if (numScales == 2)
        return UNetModel::mapBack(ok, result, input, model);

    // Scale 4: the same from 2S, with a one-convolution head.
    const TSFbo c4 = UNet2p3ScaleSteps::carry(*this, result, T[24], T[28], ok);
    ok = ok && unpool2D(T[22], T[25], false) && conv_conv(T[25], T[26], T[27], w);
    GLProg::yieldLoop();
    ok = ok && feat2image_noact(T[27], c4, T[28], result, w);
    return UNetModel::mapBack(ok, result, input, model);
}
