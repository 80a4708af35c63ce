/*
 * Enlarges an image four times with a U-Net that works from S down to S/16, climbs back to S and
 * goes on to 4S. setup() makes the tensors in T from the weight shapes; inference() passes them
 * from block to block by index, then adds the head to an enlarged copy of the input. Weights are
 * taken in call order, so the layer calls must follow the order of the weight file.
 */
#include "nn/tglunet4x.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

using UNetModel::TensorPlan;

TGLUNet4X::TGLUNet4X() = default;

TGLUNet4X::~TGLUNet4X() = default;

// The ten encoder convolutions use weight tensors 0 to 19, a kernel and a bias each, so the first
// decoder block starts at 20, the index given for T[7]. A 64x32 set-up is 4x2 in T[5] and T[6] and
// 256x128 from T[17] on.
bool TGLUNet4X::setup(QString path, QSize size)
{
    // Sizes: S, halved four times, doubled back to S and twice more to 4S.
    // Skips carry room for the decoder input appended to them.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet4X", size, 46,
                                           {{&T[0], 1, 0, true, 0},    {&T[1], 1, 2, false, 32},
                                            {&T[2], 0.5f, 6, false, 64}, {&T[3], 0.5f, 10, false, 128},
                                            {&T[4], 0.5f, 14, false, 128}, {&T[5], 0.5f, 16, false, 0},
                                            {&T[6], 1, 18, false, 0},   {&T[7], 2, 20, false, 0},
                                            {&T[8], 1, 22, false, 0},   {&T[9], 2, 24, false, 0},
                                            {&T[10], 1, 26, false, 0},  {&T[11], 2, 28, false, 0},
                                            {&T[12], 1, 30, false, 0},  {&T[13], 2, 32, false, 0},
                                            {&T[14], 1, 34, false, 0},  {&T[15], 2, 36, false, 0},
                                            {&T[16], 1, 38, false, 0},  {&T[17], 2, 40, true, 0},
                                            {&T[18], 1, 40, false, 0},  {&T[19], 1, 42, false, 0},
                                            {&T[20], 1, 44, false, 0}});
    if (!ok)
        clear();
    return ok;
}

void TGLUNet4X::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet4X::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet4X::inference(const TSFbo& input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet4X"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS& w = *weights;
    UNetModel::inputLayer(input, T[0], true);
    bool ok = conv2D(T[0], T[13], w, LEAKY_RELU, true) && conv2D(T[13], T[1], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[4][3] = {{1, 11, 2}, {2, 9, 3}, {3, 7, 4}, {4, 5, 6}};
    // T[7], T[9] and T[11] are scratch here and again in the decoder block of the same size;
    // T[11], for example, is S/2 in both. They hold nothing that has to outlive a block, unlike
    // T[1] to T[4], which wait as skips.
    for (const auto& b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    // Decoder: {in, skip, scratch, out}, upsampled layers read first.
    static const int up[4][4] = {{6, 4, 7, 8}, {8, 3, 9, 10}, {10, 2, 11, 12}, {12, 1, 13, 14}};
    for (const auto& b : up) {
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    ok = ok && unpool_conv_conv(T[14], T[15], T[16], w);
    GLProg::yieldLoop();
    ok = ok && unpool2D(T[16], T[17], false) && conv2D(T[17], T[18], w, LEAKY_RELU, true)
         && conv2D(T[18], T[19], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    ok = ok && conv2D(T[19], T[20], w, NONE, true);
    // The head has to be taken out of T[20] here, since the base is written into the same tensor
    // below.
    const TSFbo head = ok ? tensorLayerToFbo(T[20], 0) : TSFbo();
    GLProg::yieldLoop();
    // The base: the mapped input enlarged four times (zero beyond its edge).
    ok = ok && unpool2D(T[0], T[20], false);
    const TSFbo base = ok ? tensorLayerToFbo(T[20], 0) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNet4X");
}
