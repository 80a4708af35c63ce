#include "nn/tglunetfull.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"

TGLUNetFull::TGLUNetFull() = default;

TGLUNetFull::~TGLUNetFull() = default;

bool TGLUNetFull::setup(QString path, QSize size)
{
    // Sizes: S, halved five times, doubled back to S. A skip is as wide as the
    // first decoder convolution of its level reads (its own features plus the
    // upsampled ones); scratch and outputs as wide as the encoder side.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNetFull", size, 48,
                                           {{&T[0], 1, 0, true, 0},
                                            {&T[1], 1, 42, true, 0},
                                            {&T[2], 0.5f, 38, true, 0},
                                            {&T[3], 0.5f, 34, true, 0},
                                            {&T[4], 0.5f, 30, true, 0},
                                            {&T[5], 0.5f, 26, true, 0},
                                            {&T[6], 0.5f, 22, false, 0},
                                            {&T[7], 1, 22, false, 0},
                                            {&T[8], 2, 18, false, 0},
                                            {&T[9], 1, 18, false, 0},
                                            {&T[10], 2, 14, false, 0},
                                            {&T[11], 1, 14, false, 0},
                                            {&T[12], 2, 10, false, 0},
                                            {&T[13], 1, 10, false, 0},
                                            {&T[14], 2, 6, false, 0},
                                            {&T[15], 1, 6, false, 0},
                                            {&T[16], 2, 2, false, 0},
                                            {&T[17], 1, 2, false, 0},
                                            {&T[18], 1, 46, false, 0}});
    if (!ok)
        clear();
    return ok;
}

void TGLUNetFull::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNetFull::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNetFull::inference(const TSFbo &input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNetFull"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    // The base is the mapped input at its own size; the correction computed at
    // the set-up size is stretched over it by the sum.
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    bool ok = conv2D(T[0], T[16], w, LEAKY_RELU, true) && conv2D(T[16], T[1], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[5][3] = {{1, 14, 2}, {2, 12, 3}, {3, 10, 4}, {4, 8, 5}, {5, 6, 7}};
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[7], T[6], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder: {in, skip, scratch, out}, upsampled layers read first.
    static const int up[5][4] = {{6, 5, 8, 9}, {9, 4, 10, 11}, {11, 3, 12, 13}, {13, 2, 14, 15}, {15, 1, 16, 17}};
    for (const auto &b : up) {
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[17], T[18], w, NONE, true);
    const TSFbo head = ok ? tensorLayerToFbo(T[18], 0) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNetFull");
}
