#pragma once
// Internal to the network engine: the part the two three-scale conditioned
// U-Nets share, their tensors T0..T20 and the five-pool U-Net from the
// conditioned first convolution to the decoder's full-size features (T18).
#include "seldrin/nn/tglunet.h"
#include "seldrin/nn/unetmodel_p.h"
#include "corvane/glprog.h"

struct UNet2p3ScaleSteps
{
    // Sizes: S, halved five times, doubled back to S. A skip is as wide as the
    // first decoder convolution of its level reads; scratch and outputs as
    // wide as one convolution of their level writes; T19 and T20 are the
    // first head's.
    static std::vector<UNetModel::TensorPlan> plan(ESTensorFbo* T)
    {
        return {{&T[0], 1, 0, true, 0},     {&T[1], 1, 0, false, 0},    {&T[2], 1, 48, true, 0},
                {&T[3], 0.5f, 44, true, 0}, {&T[4], 0.5f, 40, true, 0}, {&T[5], 0.5f, 36, true, 0},
                {&T[6], 0.5f, 32, true, 0}, {&T[7], 0.5f, 24, false, 0}, {&T[8], 1, 30, false, 0},
                {&T[9], 2, 32, false, 0},   {&T[10], 1, 34, false, 0},  {&T[11], 2, 36, false, 0},
                {&T[12], 1, 38, false, 0},  {&T[13], 2, 40, false, 0},  {&T[14], 1, 42, false, 0},
                {&T[15], 2, 44, false, 0},  {&T[16], 1, 46, false, 0},  {&T[17], 2, 48, false, 0},
                {&T[18], 1, 50, false, 0},  {&T[19], 1, 52, false, 0},  {&T[20], 1, 54, false, 0}};
    }

    // Set-up of either model: the U-Net and head 1 (weight tensors 0-55), the
    // scale-2 stage's tensors unless `scales` is 1 (tensors to 63, head kernel
    // 62) and the scale-4 stage's unless it is 1 or 2 (tensors to `last`, head
    // kernel last - 1). Parameters and scales are stored only on success; on
    // failure the model is cleared.
    template <class Net>
    static bool setup(Net& net, const char* model, const QString& path, const QSize& size, float p0, float p1,
                      int scales, const std::vector<UNetModel::TensorPlan>& scale2,
                      const std::vector<UNetModel::TensorPlan>& scale4, int last)
    {
        std::vector<UNetModel::TensorPlan> all = plan(net.T.data());
        std::vector<int> heads = {54};
        int tensors = 56;
        if (scales != 1) {
            all.insert(all.end(), scale2.begin(), scale2.end());
            heads.push_back(62);
            tensors = 64;
        }
        if (scales != 1 && scales != 2) {
            all.insert(all.end(), scale4.begin(), scale4.end());
            heads.push_back(last - 1);
            tensors = last + 1;
        }
        if (!net.TGLUNet::setup(path) || !UNetModel::allocate(net, model, size, tensors, all, heads)) {
            net.clear();
            return false;
        }
        net.inParam = p0;
        net.inParam1 = p1;
        net.numScales = scales;
        return true;
    }

    // Weight tensors 0-51, the image already in T0; the features end in T18.
    template <class Net>
    static bool features(Net& net, TGLWEIGHTS& w, ESTensorFbo* T)
    {
        bool ok = net.conv2D_2p(T[0], T[1], w, net.inParam, net.inParam1);
        GLProg::yieldLoop();
        ok = ok && net.conv2D(T[1], T[17], w, TGLConvNet::LEAKY_RELU, true)
             && net.conv2D(T[17], T[2], w, TGLConvNet::LEAKY_RELU, true);
        GLProg::yieldLoop();
        // Encoder: {in, scratch, out}.
        static const int down[5][3] = {{2, 15, 3}, {3, 13, 4}, {4, 11, 5}, {5, 9, 6}, {6, 7, 8}};
        for (const auto& b : down) {
            ok = ok && net.pool_conv_conv(T[b[0]], T[b[1]], T[b[2]], w);
            GLProg::yieldLoop();
        }
        ok = ok && net.conv2D(T[8], T[7], w, TGLConvNet::LEAKY_RELU, true)
             && net.conv2D(T[7], T[8], w, TGLConvNet::LEAKY_RELU, true);
        GLProg::yieldLoop();
        // Decoder: {in, skip, scratch, out}, upsampled layers read first.
        static const int up[5][4] = {{8, 6, 9, 10}, {10, 5, 11, 12}, {12, 4, 13, 14}, {14, 3, 15, 16}, {16, 2, 17, 18}};
        for (const auto& b : up) {
            ok = ok && net.unpool_conv_conv(T[b[0]], T[b[1]], T[b[2]], T[b[3]], w, true);
            GLProg::yieldLoop();
        }
        return ok;
    }

    // A stage's result r carried into the one-layer head tensor `head` (at its
    // size, nearest) and enlarged twice, edge values beyond the edge, into
    // `up`; the enlarged image.
    template <class Net>
    static TSFbo carry(Net& net, const TSFbo& r, ESTensorFbo& head, ESTensorFbo& up, bool& ok)
    {
        // The image replaces the head's output in the tensor's one layer.
        head.setStartLayer(0);
        head.setUsedLayers(0);
        head.fboToTensorLayer(r);
        ok = ok && net.unpool2D_1(head, up);
        GLProg::yieldLoop();
        return ok ? net.tensorLayerToFbo(up, 0) : TSFbo();
    }
};
