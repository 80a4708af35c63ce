// The U-Nets that enlarge twice and that correct at full size, against the
// CPU reference of their whole sequences on random weights.
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tglunet2x.h"
#include "seldrin/nn/tglunetfull.h"

using namespace nnmodel;
using modeltest::ModelTest;
using modeltest::writeArchive;

namespace {

// Encoder of `levels` poolings from e0 (after two convolutions of x), each
// level two convolutions; the decoder's steps from `bottom` back to e0.
std::vector<Step> unetSteps(int levels, const std::string &bottom)
{
    std::vector<Step> s = {{Op::Conv, "x", "", "a"}, {Op::Conv, "a", "", "e0"}};
    for (int l = 0; l < levels; ++l) {
        s.push_back({Op::Pool, "e" + std::to_string(l), "", "p"});
        s.push_back({Op::Conv, "p", "", "a"});
        s.push_back({Op::Conv, "a", "", "e" + std::to_string(l + 1)});
    }
    const std::string e = "e" + std::to_string(levels);
    if (bottom == "two")
        s.insert(s.end(), {{Op::Conv, e, "", "a"}, {Op::Conv, "a", "", "d"}});
    else
        s.push_back({Op::Conv, e, "", "d"});
    for (int l = levels - 1; l >= 0; --l) {
        s.push_back({Op::Up, "d", "", "u"});
        s.push_back({Op::Cat, "u", "e" + std::to_string(l), "c"});
        s.push_back({Op::Conv, "c", "", "a"});
        s.push_back({Op::Conv, "a", "", "d"});
    }
    return s;
}

// The skips' fixed room asks for decoder widths of 512, 384, 192 and 96
// channels; elsewhere 16.
std::vector<Layer> unet2xLayers(unsigned seed)
{
    return modeltest::layersOf({{3, 16},   {16, 16},  {16, 16},  {16, 16},  {16, 16},  {16, 16},  {16, 16},  {16, 16},
                                {16, 16},  {16, 512}, {512, 16}, {16, 512}, {528, 16}, {16, 384}, {400, 16}, {16, 192},
                                {208, 16}, {16, 96},  {112, 16}, {16, 16},  {16, 16},  {16, 3}},
                               seed);
}

// Each level as wide on both sides, so a skip holds its features and the
// upsampled ones.
std::vector<Layer> fullLayers(unsigned seed)
{
    return modeltest::layersOf({{3, 16},  {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16},
                                {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {32, 16}, {16, 16}, {32, 16},
                                {16, 16}, {32, 16}, {16, 16}, {32, 16}, {16, 16}, {32, 16}, {16, 16}, {16, 3}},
                               seed);
}

cv::Mat reference2x(const std::vector<Layer> &layers, const cv::Mat &input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s = unetSteps(4, "two");
    s.insert(s.end(), {{Op::Up, "d", "", "u"}, {Op::Conv, "u", "", "f"}, {Op::Conv, "f", "", "head", 0}});
    m.run(s);
    return modeltest::unetOutput(enlarge(m.t["x"], 2, 2), m.t["head"]);
}

cv::Mat referenceFull(const std::vector<Layer> &layers, const cv::Mat &input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, false);
    std::vector<Step> s = unetSteps(5, "one");
    s.push_back({Op::Conv, "d", "", "head", 0});
    m.run(s);
    return modeltest::unetOutput(m.t["x"], m.t["head"]);
}

// Runs the model twice on a photograph crop of each size and compares with
// the reference; alpha is the input's (1) plus the three-output head's fourth
// channel (0), enlarged with the colour where the model enlarges.
template <class Net>
void matchesReference(const QString &weights, const std::vector<Layer> &layers, int factor,
                      cv::Mat (*reference)(const std::vector<Layer> &, const cv::Mat &))
{
    for (const QSize s : {QSize(32, 32), QSize(64, 64)}) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        Net net;
        ASSERT_TRUE(net.setup(weights, s));
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        const TSFbo out = net.inference(input, 7, true);
        ASSERT_EQ(out.size(), s * factor);
        EXPECT_EQ(out.internalFormat(), uint(GL_RGBA32F));
        const cv::Mat got = seldrintest::download(out), want = reference(layers, in);
        EXPECT_LE(seldrintest::maxAbs(got, want), 1e-2);
        EXPECT_GE(seldrintest::psnr(got, want), 55.0);
        EXPECT_LE(seldrintest::maxAbs(seldrintest::channelOf(got, 3), seldrintest::channelOf(want, 3)), 1e-3);
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(net.inference(input, 0, false)), got), 0.0)
            << "a second inference starts from the same state, whatever the unused "
               "arguments";
    }
}

} // namespace

TEST_F(ModelTest, UNet2xMatchesItsReference)
{
    const std::vector<Layer> layers = unet2xLayers(11);
    matchesReference<TGLUNet2X>(writeArchive(path("u2x.npz"), layers), layers, 2, reference2x);
}

TEST_F(ModelTest, UNetFullMatchesItsReference)
{
    const std::vector<Layer> layers = fullLayers(21);
    matchesReference<TGLUNetFull>(writeArchive(path("full.npz"), layers), layers, 1, referenceFull);
}

TEST_F(ModelTest, UNetFullCopiesAndInputsOfAnotherSize)
{
    const std::vector<Layer> a = fullLayers(21), b = fullLayers(600);
    const QString first = writeArchive(path("a.npz"), a), second = writeArchive(path("b.npz"), b);
    const cv::Mat in = modeltest::photo(32, 32);
    const TSFbo input = seldrintest::upload(in, GL_RGBA32F);

    TGLUNetFull original;
    ASSERT_TRUE(original.setup(first, QSize(32, 32)));
    TGLUNetFull copy(original);
    original.clear();
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(copy.inference(input)), referenceFull(a, in)), 1e-2)
        << "clearing the original leaves the copy its weights and tensors";
    ASSERT_TRUE(original.setup(second, QSize(32, 32)));
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(original.inference(input)), referenceFull(b, in)), 1e-2);

    // Another size: the result keeps the input's size and format.
    const TSFbo bigger = seldrintest::upload(modeltest::photo(48, 40), GL_RGBA16F);
    const TSFbo out = copy.inference(bigger);
    EXPECT_EQ(out.size(), QSize(48, 40));
    EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16F));
    const TSFbo out2x = [&] {
        TGLUNet2X net;
        EXPECT_TRUE(net.setup(writeArchive(path("u2x.npz"), unet2xLayers(11)), QSize(32, 32)));
        return net.inference(bigger);
    }();
    EXPECT_EQ(out2x.size(), QSize(64, 64));
}
