#include "nn/tglunet6pool_2p.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

TGLUNet6Pool_2p::TGLUNet6Pool_2p() = default;

TGLUNet6Pool_2p::~TGLUNet6Pool_2p() = default;

bool TGLUNet6Pool_2p::setup(QString path, QSize size, float param, float param1)
{
    // Sizes: S, halved five times, doubled back to S. A skip is as wide as the
    // first decoder convolution of its level reads; scratch and outputs as
    // wide as one convolution of their level writes.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet6Pool_2p", size, 62,
                                           {{&T[0], 1, 0, true, 0},     {&T[1], 1, 4, false, 0},
                                            {&T[2], 1, 56, true, 0},    {&T[3], 0.5f, 48, true, 0},
                                            {&T[4], 0.5f, 40, true, 0}, {&T[5], 0.5f, 36, true, 0},
                                            {&T[6], 0.5f, 32, true, 0}, {&T[7], 0.5f, 24, false, 0},
                                            {&T[8], 1, 26, false, 0},   {&T[9], 2, 32, false, 0},
                                            {&T[10], 1, 34, false, 0},  {&T[11], 2, 36, false, 0},
                                            {&T[12], 1, 38, false, 0},  {&T[13], 2, 40, false, 0},
                                            {&T[14], 1, 42, false, 0},  {&T[15], 2, 48, false, 0},
                                            {&T[16], 1, 50, false, 0},  {&T[17], 2, 56, false, 0},
                                            {&T[18], 1, 58, false, 0},  {&T[19], 1, 60, false, 0}});
    if (!ok) {
        clear();
        return false;
    }
    inParam = param;
    inParam1 = param1;
    return true;
}

void TGLUNet6Pool_2p::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet6Pool_2p::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet6Pool_2p::inference(const TSFbo &input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet6Pool_2p"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    bool ok = conv2D_2p(T[0], T[1], w, inParam, inParam1) && conv2D(T[1], T[17], w, LEAKY_RELU, true)
              && conv2D(T[17], T[2], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[5][3] = {{2, 15, 3}, {3, 13, 4}, {4, 11, 5}, {5, 9, 6}, {6, 7, 8}};
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[8], T[7], w, LEAKY_RELU, true) && conv2D(T[7], T[8], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder: {in, skip, scratch, out, weight tensors passed over before the
    // block}; the trained files carry two blocks this network does not run.
    static const int up[5][5] = {{8, 6, 9, 10, 0}, {10, 5, 11, 12, 0}, {12, 4, 13, 14, 0},
                                 {14, 3, 15, 16, 4}, {16, 2, 17, 18, 4}};
    for (const auto &b : up) {
        w.currentTensor += b[4];
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[18], T[19], w, NONE, true);
    const TSFbo head = ok ? tensorLayerToFbo(T[19], 0) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNet6Pool_2p");
}
