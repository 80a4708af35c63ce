/*
 * Corrects an image at its own size with a U-Net of six poolings and two residual sums: the first
 * convolution's output is added to the decoder's, and the head is added to the base image. setup()
 * must succeed first to load the weights and size the tensors in T. inference() then runs the
 * layers in the order of the weight file, with index tables choosing the tensors of each block.
 */
#include "nn/tglunet6pool.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

TGLUNet6Pool::TGLUNet6Pool() = default;

TGLUNet6Pool::~TGLUNet6Pool() = default;

// The first convolution has no bias and takes index 0 alone, so the later kernels sit at odd
// indices: 1 + 2 x 29 = 59 tensors. A 64x64 set-up reaches 1x1 in T[8] and T[9], so sides need to
// be multiples of 64 for all six halvings to come out whole.
bool TGLUNet6Pool::setup(QString path, QSize size)
{
    // Sizes: S, halved six times, doubled back to S. A skip is as wide as the
    // first decoder convolution of its level reads; scratch and outputs as
    // wide as one convolution of their level writes.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet6Pool", size, 59,
                                           {{&T[0], 1, 0, true, 0},     {&T[1], 1, 0, false, 0},
                                            {&T[2], 1, 51, true, 0},    {&T[3], 0.5f, 47, true, 0},
                                            {&T[4], 0.5f, 43, true, 0}, {&T[5], 0.5f, 39, true, 0},
                                            {&T[6], 0.5f, 35, true, 0}, {&T[7], 0.5f, 31, true, 0},
                                            {&T[8], 0.5f, 25, false, 0}, {&T[9], 1, 27, false, 0},
                                            {&T[10], 2, 31, false, 0},  {&T[11], 1, 33, false, 0},
                                            {&T[12], 2, 35, false, 0},  {&T[13], 1, 37, false, 0},
                                            {&T[14], 2, 39, false, 0},  {&T[15], 1, 41, false, 0},
                                            {&T[16], 2, 43, false, 0},  {&T[17], 1, 45, false, 0},
                                            {&T[18], 2, 47, false, 0},  {&T[19], 1, 49, false, 0},
                                            {&T[20], 2, 51, false, 0},  {&T[21], 1, 53, false, 0},
                                            {&T[22], 1, 55, false, 0},  {&T[23], 1, 55, false, 0},
                                            {&T[24], 1, 57, false, 0}});
    if (!ok)
        clear();
    return ok;
}

void TGLUNet6Pool::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet6Pool::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet6Pool::inference(const TSFbo &input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet6Pool"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    // The linear first convolution's output waits in T1 for the head.
    bool ok = conv2D(T[0], T[1], w, NONE, false) && conv2D(T[1], T[22], w, LEAKY_RELU, true)
              && conv2D(T[22], T[2], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[6][3] = {{2, 18, 3}, {3, 16, 4}, {4, 14, 5}, {5, 12, 6}, {6, 10, 7}, {7, 8, 9}};
    // The scratch tensors T[10] to T[18] are used again by the decoder block of the same size,
    // while T[2] to T[7] must stay intact until their decoder block reads them as skips.
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    // The last pooling block left its result in T[9] and is done with T[8], which can therefore
    // take this output and feed the decoder.
    ok = ok && conv2D(T[9], T[8], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder: {in, skip, scratch, out}, upsampled layers read first.
    static const int up[6][4] = {{8, 7, 10, 11},  {11, 6, 12, 13}, {13, 5, 14, 15},
                                 {15, 4, 16, 17}, {17, 3, 18, 19}, {19, 2, 20, 21}};
    for (const auto &b : up) {
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    // T[22] was scratch for the opening convolutions and is free again by now.
    ok = ok && conv2D(T[21], T[22], w, NONE, true);
    // With factors 1 and 1 and offset 0 this is a plain sum, which needs T[22] and T[1] to be
    // equally wide. T[1] must not be used as scratch anywhere in between.
    if (ok)
        T[23] = ESTensorFbo::mulAdd(T[22], T[1], 1, 1, 0);
    ok = ok && conv2D(T[23], T[24], w, NONE, true);
    // tanh keeps the correction between -1 and 1 before it is added to the base.
    const TSFbo head = ok ? tanh(tensorLayerToFbo(T[24], 0)) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNet6Pool");
}
