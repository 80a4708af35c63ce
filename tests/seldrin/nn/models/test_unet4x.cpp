// The four-pool U-Net that enlarges four times, against the CPU reference of
// its whole sequence on random weights, and its life cycle.
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tglunet4x.h"

using namespace nnmodel;
using modeltest::ModelTest;
using modeltest::unet4xLayers;
using modeltest::writeArchive;

namespace {

// Lists the whole sequence once and shares it between calls. It holds 23 convolutions: 2 at full
// size, 8 in the encoder, 8 in the decoder, 4 while enlarging and the head. Their order must
// follow that of the layers, since no step says which layer it uses.
const std::vector<Step>& unet4xSteps()
{
    static const std::vector<Step> steps = [] {
        std::vector<Step> s = {{Op::Conv, "x", "", "a"}, {Op::Conv, "a", "", "e0"}};
        const char* enc[] = {"e0", "e1", "e2", "e3", "e4"};
        for (int l = 0; l < 4; ++l) {
            s.push_back({Op::Pool, enc[l], "", "p"});
            s.push_back({Op::Conv, "p", "", "a"});
            s.push_back({Op::Conv, "a", "", enc[l + 1]});
        }
        // The first decoder level reads the deepest encoder output; after it, d names the tensor
        // that the level before has just written.
        std::string d = "e4";
        for (int l = 3; l >= 0; --l) {
            s.push_back({Op::Up, d, "", "u"});
            // The enlarged features come first and the skip second. The next convolution's weights
            // depend on this channel order.
            s.push_back({Op::Cat, "u", enc[l], "c"});
            s.push_back({Op::Conv, "c", "", "a"});
            s.push_back({Op::Conv, "a", "", "d"});
            d = "d";
        }
        // The decoder ends at the input's size, so these two doublings give the fourfold result:
        // 32 to 64 to 128.
        for (int k = 0; k < 2; ++k) {
            s.push_back({Op::Up, d, "", "u"});
            s.push_back({Op::Conv, "u", "", "a"});
            s.push_back({Op::Conv, "a", "", "f"});
            d = "f";
        }
        s.push_back({Op::Conv, "f", "", "head", 0});
        return s;
    }();
    return steps;
}

cv::Mat reference(const std::vector<Layer>& layers, const cv::Mat& input)
{
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, true);
    m.run(unet4xSteps());
    // The network yields only a correction, so the input is enlarged four times each way to meet
    // the head's size.
    return modeltest::unetOutput(enlarge(m.t["x"], 4, 4), m.t["head"]);
}

}

TEST_F(ModelTest, UNet4xMatchesItsReference)
{
    const std::vector<Layer> layers = unet4xLayers(1);
    const QString weights = writeArchive(path("u4x.npz"), layers);
    for (const QSize s : {QSize(32, 32), QSize(64, 32)}) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        TGLUNet4X net;
        ASSERT_TRUE(net.setup(weights, s));
        const cv::Mat in = modeltest::photo(s.width(), s.height());
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        const TSFbo out = net.inference(input, 0, false);
        ASSERT_EQ(out.size(), s * 4);
        EXPECT_EQ(out.internalFormat(), uint(GL_RGBA32F));
        const cv::Mat got = seldrintest::download(out), want = reference(layers, in);
        // Colour within the half-float tolerance; alpha is the three-output
        // head's fourth channel (0) plus the mapped input's (0).
        EXPECT_LE(seldrintest::maxAbs(got, want), 1e-2);
        // The maximum bounds the worst value, this the error as a whole: for a peak of 1, an error
        // of 0.01 everywhere would give only 40 dB.
        EXPECT_GE(seldrintest::psnr(got, want), 55.0);
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::channelOf(got, 3), cv::Mat::zeros(got.size(), CV_32F)), 0.0);
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(net.inference(input, 0, false)), got), 0.0)
            << "a second inference starts from the same state";
    }
}

TEST_F(ModelTest, UNet4xCopiesClearAndSetUpAgain)
{
    // Two different sets of weights, so that a model still using the first after the second set-up
    // would miss the reference.
    const std::vector<Layer> a = unet4xLayers(1), b = unet4xLayers(500);
    const QString first = writeArchive(path("a.npz"), a), second = writeArchive(path("b.npz"), b);
    const cv::Mat in = modeltest::photo(32, 32);
    const TSFbo input = seldrintest::upload(in, GL_RGBA32F);

    // Held by pointer so that the original can be destroyed while its copy lives on.
    auto* original = new TGLUNet4X;
    ASSERT_TRUE(original->setup(first, QSize(32, 32)));
    const cv::Mat fromOriginal = seldrintest::download(original->inference(input));
    TGLUNet4X copy(*original);
    // Equal pointers show that copying shares the weights object instead of duplicating it.
    EXPECT_EQ(copy.weightsObject(), original->weightsObject());
    delete original;
    EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(copy.inference(input)), fromOriginal), 0.0)
        << "the copy keeps the shared weights and tensors";

    copy.clear();
    EXPECT_EQ(copy.weightsObject(), nullptr);
    ASSERT_TRUE(copy.setup(second, QSize(32, 32)));
    EXPECT_LE(seldrintest::maxAbs(seldrintest::download(copy.inference(input)), reference(b, in)), 1e-2);

    // An input of another size is drawn at the set-up size.
    const TSFbo bigger = seldrintest::upload(modeltest::photo(48, 40), GL_RGBA16F);
    // The model was set up for 32x32, so a 48x40 input gives 128x128, not 192x160. The format does
    // follow the input.
    const TSFbo out = copy.inference(bigger);
    EXPECT_EQ(out.size(), QSize(128, 128));
    EXPECT_EQ(out.internalFormat(), uint(GL_RGBA16F));
}
