/*
 * Enlarges an image four times by adding a wavelet-domain correction from a U-Net to a plain
 * enlargement of the input. setup() must succeed first, since it loads the weights and sizes the
 * tensors in D from them; inference() then runs encoder, decoder and head over D. Convolutions
 * take their weights in call order, so reordering the calls changes which kernel each one gets. A
 * failing layer clears ok, which skips the layers after it.
 */
#include "nn/tglunet4Xdwt.h"
#include "corvane/glprog.h"
#include "nn/tdwt2d.h"
#include "nn/unetmodel_p.h"
#include <QtCore/QDebug>

TGLUNet4Xdwt::TGLUNet4Xdwt() = default;

TGLUNet4Xdwt::~TGLUNet4Xdwt() = default;

// Plan entries are sized relative to the entry before them: a 64x64 set-up gives D[1] 64x64, D[2]
// 32x32, D[5] 4x4, D[14] 64x64, D[15] 128x128 and D[20] 256x256. The weight index goes up by two
// per convolution, for a kernel and its bias.
bool TGLUNet4Xdwt::setup(QString path, QSize size)
{
    // Level by level down, then up. The bottom's first tensor takes the pooled
    // concatenation of level 3, so it is sized by the input of the kernel that
    // reads it.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet4Xdwt", size, 46,
                                           {{&D[0], 1, 0, true, 0},       {&D[13], 1, 2, true, 0},
                                            {&D[1], 1, 2, false, 40},      {&D[11], 0.5f, 4, false, 0},
                                            {&D[2], 1, 6, false, 80},      {&D[9], 0.5f, 8, false, 0},
                                            {&D[3], 1, 10, false, 160},    {&D[7], 0.5f, 12, false, 0},
                                            {&D[4], 1, 14, false, 192},    {&D[5], 0.5f, 16, true, 0},
                                            {&D[6], 1, 18, false, 64},     {&D[8], 2, 22, false, 64},
                                            {&D[10], 2, 26, false, 32},    {&D[12], 2, 30, false, 16},
                                            {&D[14], 2, 34, false, 8},     {&D[15], 2, 36, true, 0},
                                            {&D[16], 1, 36, false, 0},     {&D[17], 1, 38, false, 8},
                                            {&D[18], 1, 40, false, 0},     {&D[19], 1, 44, false, 0},
                                            {&D[20], 2, 0, false, 0}});
    // This also drops whatever an earlier successful set-up had left, so a failed call leaves no
    // network to run.
    if (!ok) {
        clear();
        return false;
    }
    setupSize = size;
    return true;
}

void TGLUNet4Xdwt::clear()
{
    TGLUNet::clear();
    D.fill(ESTensorFbo());
}

void TGLUNet4Xdwt::reset()
{
    UNetModel::reset(*weights, D);
}

// The input may be the same tensor as a: the first convolution reads it and writes b before the
// second overwrites a. pool_conv_conv_concat relies on this.
bool TGLUNet4Xdwt::conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& a, ESTensorFbo& b, TGLWEIGHTS& w)
{
    if (!conv2D(in, b, w, LEAKY_RELU, true) || !conv2D(b, a, w, LEAKY_RELU, true))
        return false;
    copyTensor(a, b);
    return true;
}

bool TGLUNet4Xdwt::pool_conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& a, ESTensorFbo& b, TGLWEIGHTS& w)
{
    return pool2D(in, a) && conv_conv_concat(a, a, b, w);
}

bool TGLUNet4Xdwt::unpool_conv_conv_concat(const ESTensorFbo& in, ESTensorFbo& skip, ESTensorFbo& a,
                                           ESTensorFbo& b, TGLWEIGHTS& w, bool swap)
{
    // The skip has to end up exactly full because the start layer wraps at its capacity; any gap
    // would be read as part of the input.
    if (in.usedLayers() + skip.usedLayers() != skip.capacity()) {
        qDebug() << "Skip tensor capacity != skip layer+input layer";
        return false;
    }
    // Taken before the append, because the start must move to where the new layers begin. With
    // capacity 12, s = 0 and u = 4, they fill layers 4 to 11, and reading from 4 wraps round to
    // the skip's own 0 to 3.
    const int s = skip.startLayer(), u = skip.usedLayers();
    if (!unpool2D(in, skip, true))
        return false;
    if (swap)
        skip.setStartLayer((s + u) % skip.capacity());
    return conv_conv_concat(skip, a, b, w);
}

TSFbo TGLUNet4Xdwt::inference(const TSFbo& input, int, bool)
{
    if (!UNetModel::ready(*this, D[0], input, "TGLUNet4Xdwt"))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS& w = *weights;
    UNetModel::inputLayer(input, D[0], true);
    bool ok = conv_conv_concat(D[0], D[13], D[1], w);
    GLProg::yieldLoop();
    // Encoder: {in, a, b}.
    static const int down[4][3] = {{1, 11, 2}, {2, 9, 3}, {3, 7, 4}, {4, 5, 6}};
    for (const auto& b : down) {
        ok = ok && pool_conv_conv_concat(D[b[0]], D[b[1]], D[b[2]], w);
        GLProg::yieldLoop();
    }
    // Decoder: {in, skip, a, b}, upsampled layers read first.
    static const int up[4][4] = {{6, 4, 7, 8}, {8, 3, 9, 10}, {10, 2, 11, 12}, {12, 1, 13, 14}};
    for (const auto& b : up) {
        ok = ok && unpool_conv_conv_concat(D[b[0]], D[b[1]], D[b[2]], D[b[3]], w, true);
        GLProg::yieldLoop();
    }
    ok = ok && unpool2D(D[14], D[15], false);
    GLProg::yieldLoop();
    ok = ok && conv_conv_concat(D[15], D[16], D[17], w);
    GLProg::yieldLoop();
    ok = ok && conv2D(D[17], D[18], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    ok = ok && conv2D(D[18], D[17], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    ok = ok && conv2D(D[17], D[19], w, NONE, true);
    GLProg::yieldLoop();
    // Layer k of the head holds colour channel k's sub-bands at 2S.
    TSFbo correction;
    if (ok) {
        TSFbo channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = TDWT2D::idwt2d(tensorLayerToFbo(D[19], k), true);
        correction = TSFbo(channel[0], channel[1], channel[2], TSFbo(), GL_RGBA16F);
    }
    // No block writes to D[0], so it still holds the mapped input and the base can be made last.
    ok = ok && unpool2D(D[0], D[20], false);
    const TSFbo base = ok ? tensorLayerToFbo(D[20], 0) : TSFbo();
    return UNetModel::output(ok, base, correction, input, "TGLUNet4Xdwt");
}
