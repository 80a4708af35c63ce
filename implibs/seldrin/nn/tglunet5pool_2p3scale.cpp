/*
 * Computes an image's features once and turns them into a result at S and, depending on numScales,
 * at 2S and 4S. Each finer stage enlarges the features further and starts from the result of the
 * stage before it. UNet2p3ScaleSteps does the set-up and the shared feature layers, while this
 * class supplies the finer stages' tensors and runs them. setup() must come first and fixes how
 * many stages inference() can run.
 */
#include "nn/tglunet5pool_2p3scale.h"
#include "nn/unet2p3scale_p.h"

TGLUNet5Pool_2p3scale::TGLUNet5Pool_2p3scale() = default;

TGLUNet5Pool_2p3scale::~TGLUNet5Pool_2p3scale() = default;

// The first list is the scale-2 stage: kernels 56 and 58 convolve, 60 and 62 form the head. The
// second repeats this with 64 to 70. T[23] doubles to 2S and T[28] to 4S, so a 64x64 set-up ends
// at 256x256.
bool TGLUNet5Pool_2p3scale::setup(QString path, QSize size, float param, float param1, int scales)
{
    // The finer stages convolve the features at the coarser size and then
    // enlarge them; their tensors are made only when the stage runs, and a
    // stage's tensors from an earlier set-up stay until then (never read).
    return UNet2p3ScaleSteps::setup(*this, "TGLUNet5Pool_2p3scale", path, size, param, param1, scales,
                                    {{&T[21], 1, 56, false, 0},
                                     {&T[22], 1, 58, false, 0},
                                     {&T[23], 2, 60, true, 0},
                                     {&T[24], 1, 60, false, 0},
                                     {&T[25], 1, 62, false, 0}},
                                    {{&T[26], 1, 64, false, 0},
                                     {&T[27], 1, 66, false, 0},
                                     {&T[28], 2, 68, true, 0},
                                     {&T[29], 1, 68, false, 0},
                                     {&T[30], 1, 70, false, 0}},
                                    71);
}

void TGLUNet5Pool_2p3scale::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet5Pool_2p3scale::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet5Pool_2p3scale::inference(const TSFbo &input, int, bool)
{
    const char *model = "TGLUNet5Pool_2p3scale";
    if (!UNetModel::ready(*this, T[0], input, model))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    bool ok = UNet2p3ScaleSteps::features(*this, w, T.data());
    TSFbo result;
    ok = ok && feat2image(T[18], base, T[19], T[20], result, w);
    GLProg::yieldLoop();
    // Stopping here keeps a one-stage network away from T[21] onwards, which its set-up does not
    // make.
    if (numScales == 1)
        return UNetModel::mapBack(ok, result, input, model);

    // Scale 2: the features convolved at S, then enlarged.
    const TSFbo c2 = UNet2p3ScaleSteps::carry(*this, result, T[20], T[25], ok);
    // T[18] was read by the first head and is read again here, so a head must leave its feature
    // tensor unchanged; the same goes for T[23] below. The coarser result went into c2 first
    // because the next head replaces it.
    ok = ok && conv2D(T[18], T[21], w, LEAKY_RELU, true) && conv2D(T[21], T[22], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    ok = ok && unpool2D_1(T[22], T[23]);
    GLProg::yieldLoop();
    ok = ok && feat2image(T[23], c2, T[24], T[25], result, w);
    GLProg::yieldLoop();
    // Any numScales other than 1 or 2 runs on to scale 4.
    if (numScales == 2)
        return UNetModel::mapBack(ok, result, input, model);

    // Scale 4: the same from 2S.
    const TSFbo c4 = UNet2p3ScaleSteps::carry(*this, result, T[25], T[30], ok);
    ok = ok && conv_conv(T[23], T[26], T[27], w);
    GLProg::yieldLoop();
    ok = ok && unpool2D_1(T[27], T[28]);
    GLProg::yieldLoop();
    ok = ok && feat2image(T[28], c4, T[29], T[30], result, w);
    return UNetModel::mapBack(ok, result, input, model);
}
