// The six-pool U-Nets (plain, with one parameter, and three-scale with two)
// against the CPU reference of their whole sequences on random weights.
#include "core/messagelog.h"
#include "seldrin/nn/tglunet6pool.h"
#include "seldrin/nn/tglunet6pool_2p3scale.h"
#include "seldrin/nn/tglunet6pool_p.h"
#include "seldrintest/unetbuild.h"
#include <opencv2/imgproc.hpp>

using namespace nnmodel;
using modeltest::ModelTest;
using unetbuild::Weights;

namespace {

// The plain and the one-parameter network: a linear first convolution kept
// for the head, (a parameter convolution,) two convolutions, six pooling
// levels, one bottleneck convolution, six decoder levels, the head, the sum
// with the kept tensor and a last convolution of three outputs.
Weights sixPool(bool withParam, unsigned seed)
{
    Weights w(seed);
    w.conv(3, 16, false);
    if (withParam)
        w.paramConv(16, 16, 1);
    w.convs16(2 + 12 + 1);
    w.decoderLevels(6);
    w.conv(16, 16);
    w.conv(16, 3);
    return w;
}

cv::Mat referenceSixPool(const std::vector<Layer>& layers, bool withParam, const cv::Mat& input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s = {{Op::Conv, "x", "", "kept", 0}};
    if (withParam)
        s.push_back({Op::Conv, "kept", "", "p"});
    s.insert(s.end(), {{Op::Conv, withParam ? "p" : "kept", "", "a"}, {Op::Conv, "a", "", "e0"}});
    for (const Step& e : unetbuild::encoder(6))
        s.push_back(e);
    s.push_back({Op::Conv, "e6", "", "d"});
    for (const Step& d : unetbuild::decoder(5, 0, "d", "d"))
        s.push_back(d);
    s.insert(s.end(), {{Op::Conv, "d", "", "h", 0}, {Op::Add, "h", "kept", "sum"}, {Op::Conv, "sum", "", "o", 0}});
    m.run(s);
    return modeltest::unetOutput(m.t["x"], unetbuild::tanh4(m.t["o"]));
}

// The three-scale network: the conditioned first convolution, two
// convolutions, six pooling levels, one bottleneck convolution, decoder
// levels to a quarter of the size, head 1, decoder level 1, head 2, decoder
// level 0, head 3 (one convolution).
Weights sixPoolWeights(unsigned seed)
{
    Weights w(seed);
    w.paramConv(3, 16, 2);
    w.convs16(2 + 12 + 1);
    w.decoderLevels(4);
    w.conv(16, 16);
    w.conv(16, 3);
    w.decoderLevels(1);
    w.conv(16, 16);
    w.conv(16, 3);
    w.decoderLevels(1);
    w.conv(16, 3);
    return w;
}

// The input reduced to a quarter by area averaging, stored as 16-bit colour
// with alpha 1, mapped to -1..1.
nnref::Tensor quarter(const cv::Mat& input)
{
    cv::Mat half = input.clone(), q;
    for (float* p = half.ptr<float>(); p < half.ptr<float>() + half.total() * 4; ++p)
        *p = nnref::toHalf(*p);
    cv::resize(half, q, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    nnref::Tensor t = nnmodel::fromImage(q);
    for (int i = 0; i < t.h * t.w; ++i)
        for (int c = 0; c < 4; ++c) {
            double& v = t.v[size_t(i) * 4 + c];
            v = c < 3 ? std::round(std::clamp(v, 0.0, 1.0) * 65535) / 65535 * 2 - 1 : 1.0;
        }
    nnref::roundToHalf(t);
    return t;
}

cv::Mat referenceSixPool(const std::vector<Layer>& layers, const cv::Mat& input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s = {{Op::Conv, "x", "", "p"}, {Op::Conv, "p", "", "a"}, {Op::Conv, "a", "", "e0"}};
    for (const Step& e : unetbuild::encoder(6))
        s.push_back(e);
    s.push_back({Op::Conv, "e6", "", "d"});
    for (const Step& d : unetbuild::decoder(5, 2, "d", "d2"))
        s.push_back(d);
    s.insert(s.end(), {{Op::Conv, "d2", "", "h"}, {Op::Conv, "h", "", "o1", 0}});
    m.run(s);
    const nnref::Tensor g1 = unetbuild::plus(quarter(input), unetbuild::tanh4(m.t["o1"]));
    s = unetbuild::decoder(1, 1, "d2", "d1");
    s.insert(s.end(), {{Op::Conv, "d1", "", "h"}, {Op::Conv, "h", "", "o2", 0}});
    m.run(s);
    const nnref::Tensor g2 = unetbuild::plus(nnref::upsample2(g1, true), unetbuild::tanh4(m.t["o2"]));
    s = unetbuild::decoder(0, 0, "d1", "d0");
    s.push_back({Op::Conv, "d0", "", "o3", 0});
    m.run(s);
    return modeltest::unetOutput(nnref::upsample2(g2, true), m.t["o3"]);
}

const QSize kSixPoolSizes[] = {QSize(64, 64), QSize(128, 128)};

} // namespace

TEST_F(ModelTest, SixPoolUNetsMatchTheirReference)
{
    const Weights plain = sixPool(false, 3), conditioned = sixPool(true, 5);
    ASSERT_EQ(plain.tensors(), 59u);
    ASSERT_EQ(conditioned.tensors(), 62u);
    ASSERT_TRUE(plain.write(path("6pool.npz")));
    ASSERT_TRUE(conditioned.write(path("6pool_p.npz")));
    for (const QSize s : kSixPoolSizes) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        TGLUNet6Pool net;
        ASSERT_TRUE(net.setup(path("6pool.npz"), s));
        unetbuild::expectMatches(net, input, referenceSixPool(plain.layers(), false, in), s);
        for (const float p : {0.0f, -1.5f}) {
            SCOPED_TRACE(p);
            TGLUNet6Pool_p netP;
            ASSERT_TRUE(netP.setup(path("6pool_p.npz"), s, p));
            vltest::MessageLog log;
            unetbuild::expectMatches(netP, input, referenceSixPool(conditioned.layers(p), true, in), s);
            EXPECT_TRUE(log.contains(QStringLiteral("finished the 2 layer!!!!!!!!!!!!!!!!!!!!    %1").arg(p)))
                << log.messages().join('\n').toStdString();
        }
    }
}

TEST_F(ModelTest, SixPoolUNetsKeepTheirParameterAndTheInputsSize)
{
    const Weights conditioned = sixPool(true, 5);
    ASSERT_TRUE(conditioned.write(path("6pool_p.npz")));
    const cv::Mat in = modeltest::photo(64, 64);
    const TSFbo input = seldrintest::upload(in, GL_RGBA32F);

    TGLUNet6Pool_p net;
    ASSERT_TRUE(net.setup(path("6pool_p.npz"), QSize(64, 64), 0.75f));
    TGLUNet6Pool_p copy(net);
    EXPECT_FALSE(net.setup(path("missing.npz"), QSize(64, 64), 2.0f));
    EXPECT_EQ(net.inParameter(), 0.75f) << "a failed set-up keeps the parameter";
    EXPECT_TRUE(net.inference(input).isEmpty()) << "nor does it leave a model to run";
    net.clear();
    EXPECT_EQ(net.inParameter(), 0.75f) << "clear keeps the parameter";
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(copy.inference(input)),
                                  referenceSixPool(conditioned.layers(0.75f), true, in)),
              1e-2)
        << "the copy keeps the shared weights and tensors";

    // An input of another size: drawn at the set-up size, the correction
    // stretched back over it; the input's size and format.
    const TSFbo other = seldrintest::upload(modeltest::photo(80, 48), GL_RGBA16F);
    const TSFbo out = copy.inference(other);
    EXPECT_EQ(out.size(), QSize(80, 48));
    EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16F));
}

TEST_F(ModelTest, SixPoolThreeScaleUNetMatchesItsReference)
{
    const Weights w = sixPoolWeights(9);
    ASSERT_EQ(w.tensors(), 68u);
    ASSERT_TRUE(w.write(path("3scale.npz")));
    for (const QSize s : kSixPoolSizes) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        TGLUNet6Pool_2p3scale net;
        ASSERT_TRUE(net.setup(path("3scale.npz"), s, 0.5f, -0.8f));
        unetbuild::expectMatches(net, input, referenceSixPool(w.layers(0.5f, -0.8f), in), s);
    }
    // Parameters survive a failed set-up and clear; the result has the set-up size.
    TGLUNet6Pool_2p3scale net;
    ASSERT_TRUE(net.setup(path("3scale.npz"), QSize(64, 64), 0.5f, -0.8f));
    EXPECT_FALSE(net.setup(path("3scale.npz"), QSize(96, 96), 1, 1));
    net.clear();
    EXPECT_EQ(net.inParameter(), 0.5f);
    EXPECT_EQ(net.inParameter1(), -0.8f);
    ASSERT_TRUE(net.setup(path("3scale.npz"), QSize(64, 64), 0, 0));
    EXPECT_EQ(net.inference(seldrintest::upload(modeltest::photo(80, 48), GL_RGBA16F)).size(), QSize(64, 64));
}
