/*
 * Runs a two-dimensional image correction through a six-level encoder and decoder whose second
 * convolution also takes a scalar parameter. Set-up loads the weights and sizes the tensors in T,
 * and inference then walks the layers in the order of the weight file, each result landing in a
 * fixed slot of T. A shared flag carries success from layer to layer, so after a failure no
 * further convolution runs. Set-up has to succeed before inference, and copies work on the same
 * tensors.
 */
#include "nn/tglunet6pool_p.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"
#include <QtCore/QDebug>

TGLUNet6Pool_p::TGLUNet6Pool_p() = default;

TGLUNet6Pool_p::~TGLUNet6Pool_p() = default;

bool TGLUNet6Pool_p::setup(QString path, QSize size, float param)
{
    // As TGLUNet6Pool, with the conditioned convolution's output T2 between
    // the linear first convolution and the level-0 features.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet6Pool_p", size, 62,
                                           {{&T[0], 1, 0, true, 0},     {&T[1], 1, 0, false, 0},
                                            {&T[2], 1, 1, false, 0},    {&T[3], 1, 54, true, 0},
                                            {&T[4], 0.5f, 50, true, 0}, {&T[5], 0.5f, 46, true, 0},
                                            {&T[6], 0.5f, 42, true, 0}, {&T[7], 0.5f, 38, true, 0},
                                            {&T[8], 0.5f, 34, true, 0}, {&T[9], 0.5f, 28, false, 0},
                                            {&T[10], 1, 32, false, 0},  {&T[11], 2, 34, false, 0},
                                            {&T[12], 1, 36, false, 0},  {&T[13], 2, 38, false, 0},
                                            {&T[14], 1, 40, false, 0},  {&T[15], 2, 42, false, 0},
                                            {&T[16], 1, 44, false, 0},  {&T[17], 2, 46, false, 0},
                                            {&T[18], 1, 48, false, 0},  {&T[19], 2, 50, false, 0},
                                            {&T[20], 1, 52, false, 0},  {&T[21], 2, 54, false, 0},
                                            {&T[22], 1, 56, false, 0},  {&T[23], 1, 58, false, 0},
                                            {&T[24], 1, 58, false, 0},  {&T[25], 1, 60, false, 0}});
    // A failure at either stage drops whatever was loaded, so a half-built network never stays
    // behind. The parameter is assigned only after this test.
    if (!ok) {
        clear();
        return false;
    }
    inParam = param;
    return true;
}

void TGLUNet6Pool_p::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet6Pool_p::reset()
{
    UNetModel::reset(*weights, T);
}

TSFbo TGLUNet6Pool_p::inference(const TSFbo &input, int, bool)
{
    if (!UNetModel::ready(*this, T[0], input, "TGLUNet6Pool_p"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo base = UNetModel::inputLayer(input, T[0], false);
    // T[1] is kept untouched from here to the sum near the end, so no later block may use it as
    // scratch. The conditioned layer takes three weight tensors (1 to 3), which makes 4 the first
    // kernel of the plain convolutions.
    bool ok = conv2D(T[0], T[1], w, NONE, false) && conv2D_p(T[1], T[2], w, inParam);
    qDebug().nospace().noquote() << "finished the 2 layer" << QString(20, '!') << "    " << inParam;
    ok = ok && conv2D(T[2], T[21], w, LEAKY_RELU, true) && conv2D(T[21], T[3], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[6][3] = {{3, 19, 4}, {4, 17, 5}, {5, 15, 6}, {6, 13, 7}, {7, 11, 8}, {8, 9, 10}};
    // Scratch tensors are shared with the decoder: T[19] serves the first pooling here and the
    // last but one upsampling block. Outputs T[4] to T[8] must survive as skips.
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[10], T[9], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder: {in, skip, scratch, out}, upsampled layers read first.
    static const int up[6][4] = {{9, 8, 11, 12},  {12, 7, 13, 14}, {14, 6, 15, 16},
                                 {16, 5, 17, 18}, {18, 4, 19, 20}, {20, 3, 21, 22}};
    for (const auto &b : up) {
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    // Kernel 58 by count: 4 for level 0, 24 for the encoder, 2 for the bottleneck and 24 for the
    // decoder, after the first 4 tensors.
    ok = ok && conv2D(T[22], T[23], w, NONE, true);
    if (ok)
        T[24] = ESTensorFbo::mulAdd(T[23], T[1], 1, 1, 0);
    ok = ok && conv2D(T[24], T[25], w, NONE, true);
    // The tanh keeps the correction within -1 to 1 before it is added to the base.
    const TSFbo head = ok ? tanh(tensorLayerToFbo(T[25], 0)) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, base, head, input, "TGLUNet6Pool_p");
}
