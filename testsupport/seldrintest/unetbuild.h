#pragma once
// Builds the random weights of one U-Net model convolution by convolution, as
// an archive in the model's tensor order and as the reference's layers, and
// the step tables the models share (encoder, decoder levels, heads).
#include "seldrintest/modeltest.h"
#include <cmath>

namespace unetbuild {

using namespace nnmodel;

class Weights
{
public:
    // Seeds differ per convolution; another start seed gives other weights.
    explicit Weights(unsigned seed = 1) : m_seed(seed) {}
    // A convolution the network runs: kernel and (with bias) bias.
    void conv(int in, int out, bool bias = true, bool zero = false)
    {
        Layer l = layer(in, out, next());
        if (!bias)
            l.bias.clear();
        if (zero) {
            std::fill(l.k.v.begin(), l.k.v.end(), 0.0f);
            std::fill(l.bias.begin(), l.bias.end(), 0.0f);
        }
        m_archive.add(l, bias);
        m_layers.push_back({l, {}});
    }
    // A convolution with parameter weights between kernel and bias (one per
    // parameter of the model).
    void paramConv(int in, int out, int params)
    {
        const Layer l = layer(in, out, next());
        m_archive.add(l, false);
        std::vector<std::vector<float>> p;
        for (int i = 0; i < params; ++i) {
            p.push_back(nntest::randomVector(out, next()));
            m_archive.add(p.back());
        }
        m_archive.add(l.bias);
        m_layers.push_back({l, p});
    }
    // A convolution in the file that the network passes over; another salt
    // gives it other values and leaves every other convolution as it is.
    void unread(int in, int out, unsigned salt) { m_archive.add(layer(in, out, next() + salt)); }
    // Twice `n` convolutions of 16 channels in and out.
    void convs16(int n)
    {
        for (int i = 0; i < n; ++i)
            conv(16, 16);
    }
    // A decoder level: the upsampled features and the skip (16 + 16) in.
    void decoderLevels(int n)
    {
        for (int i = 0; i < n; ++i) {
            conv(32, 16);
            conv(16, 16);
        }
    }

    bool write(const QString& path) const { return m_archive.write(path); }
    size_t tensors() const { return m_archive.members.size(); }
    // The reference's layers for these parameter values: a parameter
    // convolution is a plain one whose bias holds the parameters' share.
    std::vector<Layer> layers(float p0 = 0, float p1 = 0) const
    {
        std::vector<Layer> out;
        for (const auto& lp : m_layers) {
            Layer l = lp.first;
            for (size_t o = 0; o < l.bias.size(); ++o)
                for (size_t i = 0; i < lp.second.size(); ++i)
                    l.bias[o] += (i == 0 ? p0 : p1) * lp.second[i][o];
            out.push_back(l);
        }
        return out;
    }

private:
    unsigned next() { return m_seed += 7; }
    unsigned m_seed = 1;
    Archive m_archive;
    std::vector<std::pair<Layer, std::vector<std::vector<float>>>> m_layers;
};

// From "e0": `levels` poolings, each followed by two convolutions (e1, e2 ...).
inline std::vector<Step> encoder(int levels, int from = 0)
{
    std::vector<Step> s;
    for (int l = from; l < from + levels; ++l) {
        s.push_back({Op::Pool, "e" + std::to_string(l), "", "p"});
        s.push_back({Op::Conv, "p", "", "a"});
        s.push_back({Op::Conv, "a", "", "e" + std::to_string(l + 1)});
    }
    return s;
}

// Decoder levels from `top` down to `bottom`: in upsampled, then the skip e<l>.
inline std::vector<Step> decoder(int top, int bottom, const std::string& in, const std::string& out)
{
    std::vector<Step> s;
    std::string from = in;
    for (int l = top; l >= bottom; --l) {
        s.push_back({Op::Up, from, "", "u"});
        s.push_back({Op::Cat, "u", "e" + std::to_string(l), "c"});
        s.push_back({Op::Conv, "c", "", "a"});
        s.push_back({Op::Conv, "a", "", out});
        from = out;
    }
    return s;
}

// tanh of the colour, alpha 1, as half floats.
inline nnref::Tensor tanh4(const nnref::Tensor& t)
{
    nnref::Tensor out(t.h, t.w, 4);
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) {
            for (int c = 0; c < 3; ++c)
                out.at(y, x, c) = std::tanh(t.at(y, x, c));
            out.at(y, x, 3) = 1.0;
        }
    nnref::roundToHalf(out);
    return out;
}

using modeltest::plus;

// A result in -1..1 mapped back with x 0.5 + 0.5.
inline cv::Mat mapBack(const nnref::Tensor& r)
{
    return modeltest::unetOutput(r, nnref::Tensor(r.h, r.w, 0));
}

// The model's result against the reference: colour within 1e-2 and 55 dB,
// alpha within 1e-3; a second inference (other unused arguments) identical.
template <class Net>
void expectMatches(Net& net, const TSFbo& input, const cv::Mat& want, const QSize& size)
{
    const TSFbo out = net.inference(input, 7, true);
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(out.internalFormat(), input.internalFormat());
    const cv::Mat got = seldrintest::download(out);
    EXPECT_LE(seldrintest::maxAbs(got, want), 1e-2);
    EXPECT_GE(seldrintest::psnr(got, want), 55.0);
    EXPECT_LE(seldrintest::maxAbs(seldrintest::channelOf(got, 3), seldrintest::channelOf(want, 3)), 1e-3);
    EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(net.inference(input, 0, false)), got), 0.0)
        << "a second inference starts from the same state, whatever the unused arguments";
}

}
