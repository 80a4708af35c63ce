/*
 * Enlarges an image four times through a U-Net at S followed by two doubling stages, with T
 * holding the intermediate tensors. setup() plans T from the weight shapes, and inference() walks
 * it by index tables in which the output of one row is the input of the next. The convolutions use
 * up the weights in sequence, so the tables and the calls around them must keep the order of the
 * weight file.
 */
#include "nn/tglunet4xfast.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

TGLUNet4Xfast::TGLUNet4Xfast() = default;

TGLUNet4Xfast::~TGLUNet4Xfast() = default;

// Decoder indices step by six, for three convolutions of kernel and bias: the first block uses 20,
// 22 and 24. T[7] is sized by 20 and T[8] by 24; kernel 22 has no entry because the skip tensor
// serves as scratch.
bool TGLUNet4Xfast::setup(QString path, QSize size)
{
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet4Xfast", size, 54,
                                           {{&T[0], 1, 0, true, 0},      {&T[1], 1, 2, false, 24},
                                            {&T[2], 0.5f, 6, false, 48},  {&T[3], 0.5f, 10, false, 96},
                                            {&T[4], 0.5f, 14, false, 128}, {&T[5], 0.5f, 16, false, 0},
                                            {&T[6], 1, 18, false, 0},     {&T[7], 2, 20, false, 0},
                                            {&T[8], 1, 24, false, 0},     {&T[9], 2, 26, false, 0},
                                            {&T[10], 1, 30, false, 0},    {&T[11], 2, 32, false, 0},
                                            {&T[12], 1, 36, false, 0},    {&T[13], 2, 38, false, 0},
                                            {&T[14], 1, 42, false, 0},    {&T[15], 2, 44, true, 0},
                                            {&T[16], 1, 44, false, 0},    {&T[17], 1, 46, false, 0},
                                            {&T[18], 2, 48, true, 0},     {&T[19], 1, 48, false, 0},
                                            {&T[20], 1, 50, false, 0},    {&T[21], 1, 52, false, 0}});
    if (!ok)
        clear();
    return ok;
}

void TGLUNet4Xfast::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet4Xfast::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet4Xfast::inference(const TSFbo& input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet4Xfast"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS& w = *weights;
    UNetModel::inputLayer(input, T[0], true);
    bool ok = conv2D(T[0], T[13], w, LEAKY_RELU, true);
    ok = ok && conv2D(T[13], T[1], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    static const int down[4][3] = {{1, 11, 2}, {2, 9, 3}, {3, 7, 4}, {4, 5, 6}};
    for (const auto& b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    static const int up[4][4] = {{6, 4, 7, 8}, {8, 3, 9, 10}, {10, 2, 11, 12}, {12, 1, 13, 14}};
    for (const auto& b : up) {
        ok = ok && unpool_compress_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    // Two doublings of two convolutions each.
    static const int stages[2][4] = {{14, 15, 16, 17}, {17, 18, 19, 20}};
    // T[17] links the two rows, as the result of the first and the source of the second. With a
    // 64x64 set-up they run at 128x128 and 256x256.
    for (const auto& s : stages) {
        ok = ok && unpool2D(T[s[0]], T[s[1]], false);
        GLProg::yieldLoop();
        ok = ok && conv2D(T[s[1]], T[s[2]], w, LEAKY_RELU, true) && conv2D(T[s[2]], T[s[3]], w, LEAKY_RELU, true);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[20], T[21], w, NONE, true);
    const TSFbo head = ok ? tensorLayerToFbo(T[21], 0) : TSFbo();
    // T[21] is used again for the base once the head has been taken from it. T[0] still holds the
    // mapped input, as no layer writes to it.
    ok = ok && unpool2D(T[0], T[21], false);
    const TSFbo base = ok ? tensorLayerToFbo(T[21], 0) : TSFbo();
    return UNetModel::output(ok, base, head, input, "TGLUNet4Xfast");
}
