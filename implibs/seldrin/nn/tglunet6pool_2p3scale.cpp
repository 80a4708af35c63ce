#include "nn/tglunet6pool_2p3scale.h"
#include "corvane/glimfilters/glops.h"
#include "corvane/glprog.h"
#include "nn/unetmodel_p.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>

TGLUNet6Pool_2p3scale::TGLUNet6Pool_2p3scale() = default;

TGLUNet6Pool_2p3scale::~TGLUNet6Pool_2p3scale() = default;

bool TGLUNet6Pool_2p3scale::setup(QString path, QSize size, float param, float param1)
{
    // Sizes: S, halved six times, doubled back to S. A skip is as wide as the
    // first decoder convolution of its level reads; scratch and outputs as
    // wide as one convolution of their level writes; T19, T23 and T26 hold a
    // head's result in their one layer.
    const bool ok = TGLUNet::setup(path)
                    && UNetModel::allocate(*this, "TGLUNet6Pool_2p3scale", size, 68,
                                           {{&T[0], 1, 0, true, 0},     {&T[1], 1, 4, false, 0},
                                            {&T[2], 1, 62, true, 0},    {&T[3], 0.5f, 54, true, 0},
                                            {&T[4], 0.5f, 46, true, 0}, {&T[5], 0.5f, 42, true, 0},
                                            {&T[6], 0.5f, 38, true, 0}, {&T[7], 0.5f, 34, true, 0},
                                            {&T[8], 0.5f, 28, false, 0}, {&T[9], 1, 32, false, 0},
                                            {&T[10], 2, 34, false, 0},  {&T[11], 1, 36, false, 0},
                                            {&T[12], 2, 38, false, 0},  {&T[13], 1, 40, false, 0},
                                            {&T[14], 2, 42, false, 0},  {&T[15], 1, 44, false, 0},
                                            {&T[16], 2, 46, false, 0},  {&T[17], 1, 48, false, 0},
                                            {&T[18], 1, 50, false, 0},  {&T[19], 1, 52, false, 0},
                                            {&T[20], 2, 54, false, 0},  {&T[21], 1, 56, false, 0},
                                            {&T[22], 1, 58, false, 0},  {&T[23], 1, 60, false, 0},
                                            {&T[24], 2, 62, false, 0},  {&T[25], 1, 64, false, 0},
                                            {&T[26], 1, 66, false, 0}},
                                           {52, 60, 66});
    if (!ok) {
        clear();
        return false;
    }
    inParam = param;
    inParam1 = param1;
    return true;
}

void TGLUNet6Pool_2p3scale::clear()
{
    TGLUNet::clear();
    T.fill(ESTensorFbo());
}

void TGLUNet6Pool_2p3scale::reset()
{
    UNetModel::reset(*weights, T);
}

namespace {

// The input reduced to a quarter of its size by area averaging on the CPU, in
// the input's own precision, then stored as 16-bit colour (alpha 1) and mapped
// to -1..1.
TSFbo quarterInput(const TSFbo &input)
{
    const TSFbo b = GLOps::convertTo(input, 1.0f, 0.0f, GL_RGBA16F);
    cv::Mat m = b.dataToMat(TSFbo::toCvType(input.internalFormat()), true, true);
    const cv::Size quarter(std::max(1, cvRound(m.cols * 0.25)), std::max(1, cvRound(m.rows * 0.25)));
    cv::resize(m, m, quarter, 0, 0, cv::INTER_AREA);
    return GLOps::convertTo(TSFbo(m, GL_RGB16, true), 2.0f, -1.0f, GL_RGBA16F);
}

// A one-layer head tensor takes the image in place of its output.
void replaceLayer(ESTensorFbo &head, const TSFbo &image)
{
    head.setStartLayer(0);
    head.setUsedLayers(0);
    head.fboToTensorLayer(image);
}

}

TSFbo TGLUNet6Pool_2p3scale::inference(const TSFbo &input, int, bool)
{
    const char *model = "TGLUNet6Pool_2p3scale";
    if (!UNetModel::ready(*this, T[0], input, model))
        return TSFbo();
    reset();
    GLProg::yieldLoopBegin();
    TGLWEIGHTS &w = *weights;
    const TSFbo quarter = quarterInput(input);
    UNetModel::inputLayer(input, T[0], false);
    bool ok = conv2D_2p(T[0], T[1], w, inParam, inParam1);
    GLProg::yieldLoop();
    ok = ok && conv2D(T[1], T[24], w, LEAKY_RELU, true) && conv2D(T[24], T[2], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Encoder: {in, scratch, out}.
    static const int down[6][3] = {{2, 20, 3}, {3, 16, 4}, {4, 14, 5}, {5, 12, 6}, {6, 10, 7}, {7, 8, 9}};
    for (const auto &b : down) {
        ok = ok && pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
        GLProg::yieldLoop();
    }
    ok = ok && conv2D(T[9], T[8], w, LEAKY_RELU, true);
    GLProg::yieldLoop();
    // Decoder to a quarter of the size: {in, skip, scratch, out}, upsampled
    // layers read first.
    static const int up[4][4] = {{8, 7, 10, 11}, {11, 6, 12, 13}, {13, 5, 14, 15}, {15, 4, 16, 17}};
    for (const auto &b : up) {
        ok = ok && unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
        GLProg::yieldLoop();
    }
    // Quarter size: the reduced input plus tanh of head 1.
    ok = ok && conv2D(T[17], T[18], w, LEAKY_RELU, true) && conv2D(T[18], T[19], w, NONE, true);
    const TSFbo g1 = ok ? GLOps::mulAdd(quarter, tanh(tensorLayerToFbo(T[19], 0)), 1, 1, 0, GL_RGBA16F) : TSFbo();
    GLProg::yieldLoop();
    // Half size: that result enlarged twice plus tanh of head 2.
    ok = ok && unpool_conv_conv(T[17], T[3], T[20], T[21], w, true);
    GLProg::yieldLoop();
    ok = ok && conv2D(T[21], T[22], w, LEAKY_RELU, true) && conv2D(T[22], T[23], w, NONE, true);
    TSFbo g2 = ok ? tanh(tensorLayerToFbo(T[23], 0)) : TSFbo();
    GLProg::yieldLoop();
    if (ok) {
        replaceLayer(T[19], g1);
        ok = unpool2D_1(T[19], T[23]);
    }
    if (ok)
        g2 = GLOps::mulAdd(tensorLayerToFbo(T[23], 0), g2, 1, 1, 0, GL_RGBA16F);
    GLProg::yieldLoop();
    // Full size: the half-size result enlarged twice plus head 3.
    ok = ok && unpool_conv_conv(T[21], T[2], T[24], T[25], w, true);
    GLProg::yieldLoop();
    ok = ok && conv2D(T[25], T[26], w, NONE, true);
    const TSFbo f = ok ? tensorLayerToFbo(T[26], 0) : TSFbo();
    GLProg::yieldLoop();
    if (ok) {
        replaceLayer(T[23], g2);
        ok = unpool2D_1(T[23], T[26]);
    }
    const TSFbo u = ok ? tensorLayerToFbo(T[26], 0) : TSFbo();
    GLProg::yieldLoop();
    return UNetModel::output(ok, u, f, input, model);
}
