// The U-Nets conditioned by two parameters (at the first convolution, at a
// sixteenth of the size, and with one to three result scales) against the CPU
// reference of their whole sequences on random weights.
#include "seldrin/nn/tglunet5pool_2p3scale.h"
#include "seldrin/nn/tglunet5pool_2p3scale_fast.h"
#include "seldrin/nn/tglunet5pool_2pcenter_3scale.h"
#include "seldrin/nn/tglunet6pool_2p.h"
#include "seldrintest/unetbuild.h"

using namespace nnmodel;
using modeltest::ModelTest;
using unetbuild::Weights;

namespace {

// Parameters at the first convolution, or (centre) at a sixteenth of the
// size before the fifth pooling; decoder levels 4 to 0 with the two blocks of
// the file that the networks pass over before levels 1 and 0 (tensors 44-47
// and 52-55); a head of three outputs.
Weights conditioned(bool centre, unsigned salt = 0)
{
    Weights w(centre ? 40 : 20);
    if (centre) {
        w.conv(3, 16);
        w.convs16(1 + 8);
        w.paramConv(16, 16, 2);
        w.convs16(2 + 2);
    } else {
        w.paramConv(3, 16, 2);
        w.convs16(2 + 10 + 2);
    }
    w.decoderLevels(3);
    w.unread(32, 16, salt);
    w.unread(16, 16, salt);
    w.decoderLevels(1);
    w.unread(32, 16, salt);
    w.unread(16, 16, salt);
    w.decoderLevels(1);
    w.conv(16, 3);
    return w;
}

cv::Mat referenceConditioned(const std::vector<Layer>& layers, bool centre, const cv::Mat& input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s;
    if (centre) {
        s = {{Op::Conv, "x", "", "a"}, {Op::Conv, "a", "", "e0"}};
        for (const Step& e : unetbuild::encoder(4))
            s.push_back(e);
        s.insert(s.end(), {{Op::Conv, "e4", "", "c"}, {Op::Pool, "c", "", "p"}, {Op::Conv, "p", "", "a"},
                           {Op::Conv, "a", "", "e5"}});
    } else {
        s = {{Op::Conv, "x", "", "p"}, {Op::Conv, "p", "", "a"}, {Op::Conv, "a", "", "e0"}};
        for (const Step& e : unetbuild::encoder(5))
            s.push_back(e);
    }
    s.insert(s.end(), {{Op::Conv, "e5", "", "a"}, {Op::Conv, "a", "", "d"}});
    for (const Step& d : unetbuild::decoder(4, 0, "d", "d"))
        s.push_back(d);
    s.push_back({Op::Conv, "d", "", "o", 0});
    m.run(s);
    return modeltest::unetOutput(m.t["x"], m.t["o"]);
}

// The three-scale networks: the conditioned U-Net and head 1 (tensors 0-55),
// then per further scale four tensors of features and a head (fast: the
// scale-4 head one convolution). zeroHead2 makes tensors 60-63 zero.
Weights threeScale(bool fast, int scales, bool zeroHead2 = false)
{
    Weights w(fast ? 70 : 50);
    w.paramConv(3, 16, 2);
    w.convs16(2 + 10 + 2);
    w.decoderLevels(5);
    w.conv(16, 16);
    w.conv(16, 3);
    if (scales >= 2) {
        w.convs16(2);
        w.conv(16, 16, true, zeroHead2);
        w.conv(16, 3, true, zeroHead2);
    }
    if (scales >= 3) {
        w.convs16(2);
        if (!fast)
            w.conv(16, 16);
        w.conv(16, 3);
    }
    return w;
}

cv::Mat referenceThreeScale(const std::vector<Layer>& layers, bool fast, int scales, const cv::Mat& input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s = {{Op::Conv, "x", "", "p"}, {Op::Conv, "p", "", "a"}, {Op::Conv, "a", "", "e0"}};
    for (const Step& e : unetbuild::encoder(5))
        s.push_back(e);
    s.insert(s.end(), {{Op::Conv, "e5", "", "a"}, {Op::Conv, "a", "", "d"}});
    for (const Step& d : unetbuild::decoder(4, 0, "d", "d"))
        s.push_back(d);
    s.insert(s.end(), {{Op::Conv, "d", "", "h"}, {Op::Conv, "h", "", "o", 0}});
    m.run(s);
    auto correction = [&] { return fast ? m.t["o"] : unetbuild::tanh4(m.t["o"]); };
    nnref::Tensor r = unetbuild::plus(m.t["x"], correction());
    // Each further scale: the result enlarged (edge values beyond the edge)
    // plus a correction from the features brought to the larger size, which
    // are convolved before enlarging (bilinear, edge values) or, fast, after
    // it (zero beyond the edge).
    std::string features = "d";
    for (int scale = 2; scale <= scales; ++scale) {
        const nnref::Tensor enlarged = nnref::upsample2(r, true);
        if (fast) {
            m.t["u"] = nnref::upsample2(m.t[features], false);
            m.run({{Op::Conv, "u", "", "a"}, {Op::Conv, "a", "", "f"}});
        } else {
            m.run({{Op::Conv, features, "", "a"}, {Op::Conv, "a", "", "b"}});
            m.t["f"] = nnref::upsample2(m.t["b"], true);
        }
        features = "f" + std::to_string(scale);
        m.t[features] = m.t["f"];
        if (fast && scale == 3)
            m.run({{Op::Conv, features, "", "o", 0}});
        else
            m.run({{Op::Conv, features, "", "h"}, {Op::Conv, "h", "", "o", 0}});
        r = unetbuild::plus(enlarged, correction());
    }
    return unetbuild::mapBack(r);
}

const QSize kSizes[] = {QSize(32, 32), QSize(64, 64)};

template <class Net>
void conditionedMatches(bool centre, const QString& path, const QString& path2)
{
    const Weights w = conditioned(centre), otherUnread = conditioned(centre, 1000);
    ASSERT_EQ(w.tensors(), 62u);
    ASSERT_TRUE(w.write(path));
    ASSERT_TRUE(otherUnread.write(path2));
    for (const QSize s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        // (0, 0): the conditioned convolution is a plain biased leaky one.
        for (const auto& p : {std::pair<float, float>(0, 0), std::pair<float, float>(0.7f, -1.3f)}) {
            SCOPED_TRACE(testing::Message() << p.first << ", " << p.second);
            Net net;
            ASSERT_TRUE(net.setup(path, s, p.first, p.second));
            unetbuild::expectMatches(net, input, referenceConditioned(w.layers(p.first, p.second), centre, in), s);
            Net other;
            ASSERT_TRUE(other.setup(path2, s, p.first, p.second));
            EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(other.inference(input)),
                                          seldrintest::download(net.inference(input))),
                      0.0)
                << "weight tensors 44-47 and 52-55 are not read";
        }
    }
}

// A failed set-up and clear keep the parameters (and the scales).
template <class Net, class... Scales>
void keepsParameters(const QString& weights, Scales... scales)
{
    Net net;
    ASSERT_TRUE(net.setup(weights, QSize(32, 32), 0.25f, -2.0f, scales...));
    Net copy(net);
    EXPECT_FALSE(net.setup(weights, QSize(40, 40), 1, 1, scales...));
    EXPECT_EQ(net.inParameter(), 0.25f);
    EXPECT_EQ(net.inParameter1(), -2.0f);
    ASSERT_TRUE(copy.setup(weights, QSize(32, 32), 0.25f, -2.0f, scales...));
    copy.clear();
    EXPECT_EQ(copy.inParameter(), 0.25f);
    EXPECT_EQ(copy.inParameter1(), -2.0f);
}

} // namespace

TEST_F(ModelTest, ConditionedUNetsMatchTheirReference)
{
    {
        SCOPED_TRACE("parameters at the first convolution");
        conditionedMatches<TGLUNet6Pool_2p>(false, path("w.npz"), path("w2.npz"));
    }
    {
        SCOPED_TRACE("parameters at the centre");
        conditionedMatches<TGLUNet5Pool_2pcenter_3scale>(true, path("w.npz"), path("w2.npz"));
    }
    ASSERT_TRUE(conditioned(false).write(path("w.npz")));
    keepsParameters<TGLUNet6Pool_2p>(path("w.npz"));
    keepsParameters<TGLUNet5Pool_2pcenter_3scale>(path("w.npz"));
}

// Paths: the whole network's archive, one for one scale, one with a zero
// second head.
template <class Net>
void threeScaleMatches(bool fast, const QString& path, const QString& onePath, const QString& zeroPath)
{
    const Weights w = threeScale(fast, 3);
    ASSERT_EQ(w.tensors(), fast ? 70u : 72u);
    ASSERT_TRUE(w.write(path));
    const std::vector<Layer> layers = w.layers(-0.6f, 0.9f);
    // Every scale at the smallest size, all three at the next.
    for (const auto& c : {std::pair<int, int>(32, 1), std::pair<int, int>(32, 2), std::pair<int, int>(32, 3),
                          std::pair<int, int>(64, 2)}) {
        const QSize s(c.first, c.first);
        SCOPED_TRACE(testing::Message() << c.first << ", numScales " << c.second);
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        Net net;
        ASSERT_TRUE(net.setup(path, s, -0.6f, 0.9f, c.second));
        const int factor = c.second == 1 ? 1 : c.second == 2 ? 2 : 4;
        unetbuild::expectMatches(net, input, referenceThreeScale(layers, fast, c.second, in), s * factor);
        if (c.second == 3) {
            // Fewer scales on the same model: the finer stages stay unread.
            ASSERT_TRUE(net.setup(path, s, -0.6f, 0.9f, 1));
            EXPECT_EQ(net.scales(), 1);
            EXPECT_LE(seldrintest::maxAbs(seldrintest::download(net.inference(input)),
                                          referenceThreeScale(layers, fast, 1, in)),
                      1e-2);
        }
    }

    // An archive ending after tensor 55 serves one scale only.
    const Weights one = threeScale(fast, 1);
    ASSERT_EQ(one.tensors(), 56u);
    ASSERT_TRUE(one.write(onePath));
    const cv::Mat in = modeltest::photo(32, 32);
    const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
    Net net;
    ASSERT_TRUE(net.setup(onePath, QSize(32, 32), -0.6f, 0.9f, 1));
    const TSFbo scale1 = net.inference(input);
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(scale1), referenceThreeScale(one.layers(-0.6f, 0.9f), fast, 1, in)),
              1e-2);
    EXPECT_FALSE(Net().setup(onePath, QSize(32, 32), -0.6f, 0.9f, 2));

    // A zero second head: the scale-2 colour is the scale-1 result enlarged
    // (bilinear, edge values beyond the edge).
    const Weights zero = threeScale(fast, 2, true);
    ASSERT_TRUE(zero.write(zeroPath));
    ASSERT_TRUE(net.setup(zeroPath, QSize(32, 32), -0.6f, 0.9f, 1));
    const cv::Mat got1 = seldrintest::download(net.inference(input));
    ASSERT_TRUE(net.setup(zeroPath, QSize(32, 32), -0.6f, 0.9f, 2));
    const cv::Mat got2 = seldrintest::download(net.inference(input));
    const cv::Mat want2 = nnmodel::toImage(nnref::upsample2(nnmodel::fromImage(got1), true));
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(seldrintest::maxAbs(seldrintest::channelOf(got2, c), seldrintest::channelOf(want2, c)), 2e-3) << c;

    keepsParameters<Net>(path, 3);
    Net kept;
    ASSERT_TRUE(kept.setup(path, QSize(32, 32), 0, 0, 2));
    EXPECT_FALSE(kept.setup(path, QSize(40, 40), 0, 0, 3));
    kept.clear();
    EXPECT_EQ(kept.scales(), 2) << "a failed set-up and clear keep the scales";
}

TEST_F(ModelTest, ThreeScaleConditionedUNetsMatchTheirReference)
{
    {
        SCOPED_TRACE("tanh heads, features convolved before enlarging");
        threeScaleMatches<TGLUNet5Pool_2p3scale>(false, path("3s.npz"), path("one.npz"), path("zero.npz"));
    }
    {
        SCOPED_TRACE("fast");
        threeScaleMatches<TGLUNet5Pool_2p3scale_fast>(true, path("3s.npz"), path("one.npz"), path("zero.npz"));
    }
}
