#pragma once
// Shared by the model tests: the GL fixture, a photograph crop as network
// input, and the image-level reference frame of the U-Net models.
#include "seldrintest/nnmodelref.h"
#include "seldrintest/seldrintest.h"
#include <QtCore/QTemporaryDir>

namespace modeltest {

class ModelTest : public seldrintest::SeldrinGlTest
{
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(name); }
};

// A crop of a photograph reduced to w x h, RGBA float with alpha 1.
inline cv::Mat photo(int w, int h, int x0 = 180, int y0 = 60)
{
    cv::Mat m = seldrintest::photo16("astronaut.png", cv::Rect(x0, y0, 2 * w, 2 * h), 1.0), small;
    cv::resize(m, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return small;
}

// The U-Net input tensor: colour mapped to -1..1 in half floats, alpha 0
// (alphaZero) or kept.
inline nnref::Tensor unetInput(const cv::Mat& rgba, bool alphaZero)
{
    nnref::Tensor x = nnmodel::fromImage(rgba);
    for (int i = 0; i < x.h * x.w; ++i)
        for (int c = 0; c < 4; ++c) {
            double& v = x.v[size_t(i) * 4 + c];
            v = c < 3 ? v * 2 - 1 : alphaZero ? 0.0 : v;
        }
    nnref::roundToHalf(x);
    return x;
}

// base + the first four channels of t (missing ones 0), as half floats.
inline nnref::Tensor plus(const nnref::Tensor& base, const nnref::Tensor& t)
{
    nnref::Tensor out = base;
    for (int i = 0; i < out.h * out.w; ++i)
        for (int c = 0; c < std::min(t.c, 4); ++c)
            out.v[size_t(i) * 4 + c] += t.v[size_t(i) * t.c + c];
    nnref::roundToHalf(out);
    return out;
}

// base + head, then the colour mapped back with x 0.5 + 0.5; alpha kept.
inline cv::Mat unetOutput(const nnref::Tensor& base, const nnref::Tensor& head)
{
    cv::Mat out = nnmodel::toImage(plus(base, head));
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec4f>(y, x)[c] = out.at<cv::Vec4f>(y, x)[c] * 0.5f + 0.5f;
    return out;
}

// The layers' kernels and biases as an archive.
inline QString writeArchive(const QString& path, const std::vector<nnmodel::Layer>& layers)
{
    nnmodel::Archive a;
    for (const nnmodel::Layer& l : layers)
        a.add(l);
    EXPECT_TRUE(a.write(path));
    return path;
}

// Random layers of the given (inputs, outputs), 3x3.
inline std::vector<nnmodel::Layer> layersOf(const std::vector<std::pair<int, int>>& io, unsigned seed)
{
    std::vector<nnmodel::Layer> layers;
    for (size_t i = 0; i < io.size(); ++i)
        layers.push_back(nnmodel::layer(io[i].first, io[i].second, seed + unsigned(i) * 31));
    return layers;
}

// Small widths where the network is free; the decoder inputs have the widths
// the skips' fixed room needs (512, 512, 256 and 128 channels).
inline std::vector<nnmodel::Layer> unet4xLayers(unsigned seed)
{
    return layersOf({{3, 16},   {16, 16},  {16, 16},  {16, 16}, {16, 16},  {16, 16}, {16, 16},  {16, 16},
                     {16, 16},  {16, 512}, {528, 16}, {16, 512}, {528, 16}, {16, 256}, {272, 16}, {16, 128},
                     {144, 16}, {16, 16},  {16, 16},  {16, 16}, {16, 16},  {16, 16}, {16, 3}},
                    seed);
}

// The fast variant: its decoder inputs have the widths its skips' room needs
// (512, 384, 192 and 96 channels).
inline std::vector<nnmodel::Layer> fastLayers(unsigned seed)
{
    return layersOf({{3, 16},   {16, 16},  {16, 16},  {16, 16}, {16, 16},  {16, 16},  {16, 16},  {16, 16}, {16, 16},
                     {16, 512}, {528, 16}, {16, 16},  {16, 384}, {400, 16}, {16, 16},  {16, 192}, {208, 16}, {16, 16},
                     {16, 96},  {112, 16}, {16, 16},  {16, 16}, {16, 16},  {16, 16},  {16, 16},  {16, 16}, {16, 3}},
                    seed);
}

// The wavelet variant: every block keeps both outputs, so the widths follow
// from the skips' fixed room; the head has 12 outputs (four bands of three colours).
inline std::vector<nnmodel::Layer> dwtLayers(unsigned seed)
{
    return layersOf({{3, 32},    {32, 16},   {48, 64},   {64, 16},   {80, 128},  {128, 16}, {144, 256}, {256, 16},
                     {272, 256}, {256, 256}, {784, 256}, {256, 256}, {656, 128}, {128, 128}, {336, 64}, {64, 64},
                     {176, 16},  {16, 16},   {32, 16},   {16, 16},   {32, 16},   {16, 16},  {16, 12}},
                    seed);
}

// Style transfer weights: the convolutions, and the instance-norm scales and shifts.
struct StyleWeights
{
    std::vector<nnmodel::Layer> layers;
    std::vector<std::vector<float>> vectors;
    nnmodel::Archive archive;
};

// 9x9 convolutions at the image's size, 3x3 elsewhere; 32 channels in the
// residual part.
inline StyleWeights styleWeights(unsigned seed)
{
    StyleWeights w;
    auto conv = [&](int in, int out, int side) {
        w.layers.push_back(nnmodel::layer(in, out, seed++, side));
        w.archive.add(w.layers.back());
    };
    conv(3, 16, 9);
    conv(16, 16, 3);
    conv(16, 32, 3);
    for (int r = 0; r < 10; ++r) {
        w.layers.push_back(nnmodel::layer(32, 32, seed++));
        w.archive.add(w.layers.back(), false);
        w.vectors.push_back(nnmodel::vectorAround(32, seed++, 1.0f));
        w.vectors.push_back(nnmodel::vectorAround(32, seed++, 0.0f));
        w.archive.add(w.vectors[w.vectors.size() - 2]);
        w.archive.add(w.vectors.back());
    }
    conv(32, 16, 3);
    conv(16, 16, 3);
    conv(16, 3, 9);
    return w;
}

}
