#pragma once
// GPU side of the network engine's tests: a concrete network to call the layer
// operations on, weight archives written and loaded, and tensors moved between
// the CPU reference and the engine.
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "seldrin/nn/tglconvnet.h"
#include "seldrintest/nnreference.h"
#include "seldrintest/npzwriter.h"
#include <QtCore/QTemporaryDir>

namespace nntest {

// The layer operations without a model around them.
class Net : public TGLConvNet
{
public:
    bool setup(QString path) override { return setWeights(new TGLWEIGHTS(path)); }
    TSFbo inference(const TSFbo&, int, bool) override { return TSFbo(); }
    using TGLConvNet::weights;
};

inline npztest::Member member(const std::string& name, const nnref::Kernel& k)
{
    return npztest::floats(name, {size_t(k.kh), size_t(k.kw), size_t(k.in), size_t(k.out)}, k.v);
}

// Fan-in scaled random kernel whose values are half floats, so the weight
// texture holds them exactly.
inline nnref::Kernel randomKernel(int kh, int kw, int in, int out, unsigned seed)
{
    return nnref::Kernel{kh, kw, in, out,
                         nnref::toHalf(npztest::randomValues(size_t(kh * kw * in * out), size_t(kh * kw * in), seed))};
}

inline std::vector<float> randomVector(int n, unsigned seed, float scale = 0.5f)
{
    std::vector<float> v = npztest::randomValues(size_t(n), 3, seed);
    for (float& x : v)
        x *= scale;
    return nnref::toHalf(v);
}

inline std::vector<double> asDouble(const std::vector<float>& v)
{
    return std::vector<double>(v.begin(), v.end());
}

// Writes the members as an archive in dir and loads it as a network's weights.
inline bool loadWeights(Net& net, const QTemporaryDir& dir, const std::vector<npztest::Member>& members,
                        const char* name = "w.npz")
{
    const QString path = dir.filePath(name);
    return npztest::writeNpz(path.toStdString(), members) && net.setup(path);
}

// Appends the reference tensor's channels to t, four to a layer.
inline void upload(const nnref::Tensor& ref, ESTensorFbo& t)
{
    for (int l = 0; l < (ref.c + 3) / 4; ++l) {
        cv::Mat m(ref.h, ref.w, CV_32FC4, cv::Scalar::all(0));
        for (int y = 0; y < ref.h; ++y)
            for (int x = 0; x < ref.w; ++x)
                for (int k = 0; k < 4 && 4 * l + k < ref.c; ++k)
                    m.at<cv::Vec4f>(y, x)[k] = float(ref.at(y, x, 4 * l + k));
        t.fboToTensorLayer(TSFbo(m, GL_RGBA32F, true));
    }
}

// The tensor's layers in ring order from its start, `channels` channels.
inline nnref::Tensor download(const ESTensorFbo& t, int channels)
{
    nnref::Tensor out(t.height(), t.width(), channels);
    for (int l = 0; l < (channels + 3) / 4; ++l) {
        const cv::Mat m = t.tensorLayerToFbo(t.textureLayer(l)).dataToMat(CV_32FC4, true);
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x)
                for (int k = 0; k < 4 && 4 * l + k < channels; ++k)
                    out.at(y, x, 4 * l + k) = m.at<cv::Vec4f>(y, x)[k];
    }
    return out;
}

// One texture layer as a float RGBA matrix.
inline cv::Mat layerMat(const ESTensorFbo& t, int textureLayer)
{
    return t.tensorLayerToFbo(textureLayer).dataToMat(CV_32FC4, true);
}

}
