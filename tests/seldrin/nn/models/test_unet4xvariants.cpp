// The fast and the wavelet four-pool U-Nets against the CPU reference of their
// whole sequences on random weights.
#include "seldrintest/haarreference.h"
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tglunet4Xdwt.h"
#include "seldrin/nn/tglunet4xfast.h"

using namespace nnmodel;
using modeltest::ModelTest;

namespace {

// Encoder outputs by number of poolings: e0 has the input's size, e4 a sixteenth of it each way.
// Both references index this table for the skips.
const char* kLevels[] = {"e0", "e1", "e2", "e3", "e4"};

// conv in -> b, conv b -> a, out = [b, a].
void convConvConcat(std::vector<Step>& s, const std::string& in, const std::string& out)
{
    // The names b and a are scratch space that each call overwrites; only the joined tensor is
    // meant to outlive the call. It is as wide as both convolutions together, and the next layer
    // must accept that width.
    s.push_back({Op::Conv, in, "", "b"});
    s.push_back({Op::Conv, "b", "", "a"});
    s.push_back({Op::Cat, "b", "a", out});
}

cv::Mat fastReference(const std::vector<Layer>& layers, const cv::Mat& input)
{
    std::vector<Step> s = {{Op::Conv, "x", "", "a"}, {Op::Conv, "a", "", "e0"}};
    for (int l = 0; l < 4; ++l)
        s.insert(s.end(), {{Op::Pool, kLevels[l], "", "p"}, {Op::Conv, "p", "", "a"}, {Op::Conv, "a", "", kLevels[l + 1]}});
    std::string d = "e4";
    for (int l = 3; l >= 0; --l) {
        // Each decoder level has three convolutions after the join, so the sequence uses 27
        // layers: 2 and 8 in the encoder, 12 here, 4 while enlarging and the head.
        s.insert(s.end(), {{Op::Up, d, "", "u"}, {Op::Cat, "u", kLevels[l], "c"}, {Op::Conv, "c", "", "m"},
                           {Op::Conv, "m", "", "m2"}, {Op::Conv, "m2", "", "d"}});
        d = "d";
    }
    for (int k = 0; k < 2; ++k) {
        s.insert(s.end(), {{Op::Up, d, "", "u"}, {Op::Conv, "u", "", "a"}, {Op::Conv, "a", "", "f"}});
        d = "f";
    }
    s.push_back({Op::Conv, "f", "", "head", 0});
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, true);
    m.run(s);
    return modeltest::unetOutput(enlarge(m.t["x"], 4, 4), m.t["head"]);
}

// Reference for the wavelet network. Its steps enlarge only once beyond the input's size; the
// inverse transform supplies the second doubling. A 32x32 input gives 64x64 bands and a 128x128
// correction.
cv::Mat dwtReference(const std::vector<Layer>& layers, const cv::Mat& input)
{
    std::vector<Step> s;
    convConvConcat(s, "x", "e0");
    for (int l = 0; l < 4; ++l) {
        s.push_back({Op::Pool, kLevels[l], "", "p"});
        convConvConcat(s, "p", kLevels[l + 1]);
    }
    std::string d = "e4";
    for (int l = 3; l >= 0; --l) {
        s.insert(s.end(), {{Op::Up, d, "", "u"}, {Op::Cat, "u", kLevels[l], "c"}});
        convConvConcat(s, "c", "d");
        d = "d";
    }
    s.push_back({Op::Up, "d", "", "u"});
    convConvConcat(s, "u", "f");
    // The last convolution must give at least 12 channels, four sub-bands for each of three
    // colours.
    s.insert(s.end(), {{Op::Conv, "f", "", "g"}, {Op::Conv, "g", "", "h"}, {Op::Conv, "h", "", "bands", 0}});
    Machine m(layers);
    m.t["x"] = modeltest::unetInput(input, true);
    m.run(s);
    // Channel k's sub-bands are head channels 4k..4k+3; the inverse writes half floats.
    const nnref::Tensor& bands = m.t["bands"];
    nnref::Tensor correction(bands.h * 2, bands.w * 2, 4);
    // Gathers the four bands of one colour into a four-channel image, inverts it and stores the
    // result as channel k. Blue or whatever comes third, k = 2, reads head channels 8 to 11.
    for (int k = 0; k < 3; ++k) {
        cv::Mat b(bands.h, bands.w, CV_32FC4);
        for (int y = 0; y < bands.h; ++y)
            for (int x = 0; x < bands.w; ++x)
                for (int c = 0; c < 4; ++c)
                    b.at<cv::Vec4f>(y, x)[c] = float(bands.at(y, x, 4 * k + c));
        const cv::Mat channel = haarref::inverse(b, true);
        for (int y = 0; y < correction.h; ++y)
            for (int x = 0; x < correction.w; ++x) {
                correction.at(y, x, k) = channel.at<float>(y, x);
                // Alpha does not come from the bands. It is set to the same 1 on each of the three
                // passes.
                correction.at(y, x, 3) = 1.0;
            }
    }
    nnref::roundToHalf(correction);
    return modeltest::unetOutput(enlarge(m.t["x"], 4, 4), correction);
}

// Checks one model class against the reference function passed in. The layers must be those
// written to the weights archive, or the two sides compute with different numbers. The alpha
// argument is the value expected in the whole fourth channel.
template <typename Model>
void expectReference(const QString& weights, const std::vector<Layer>& layers,
                     cv::Mat (*reference)(const std::vector<Layer>&, const cv::Mat&), float alpha)
{
    for (const QSize s : {QSize(32, 32), QSize(64, 32)}) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        Model net;
        ASSERT_TRUE(net.setup(weights, s));
        const cv::Mat in = modeltest::photo(s.width(), s.height(), 250, 180);
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        const TSFbo out = net.inference(input, 0, false);
        // Stops here on a wrong size, since the comparisons below go pixel by pixel.
        ASSERT_EQ(out.size(), s * 4);
        const cv::Mat got = seldrintest::download(out), want = reference(layers, in);
        EXPECT_LE(seldrintest::maxAbs(got, want), 1e-2);
        EXPECT_GE(seldrintest::psnr(got, want), 55.0);
        // Alpha must match exactly, with none of the tolerance given to colour.
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::channelOf(got, 3), cv::Mat(got.size(), CV_32F, cv::Scalar(alpha))), 0.0);
        // Running the same input again must give identical pixels, so no state may carry over from
        // the first inference.
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(net.inference(input, 0, false)), got), 0.0);
    }
}

}

TEST_F(ModelTest, UNet4xFastMatchesItsReference)
{
    const std::vector<Layer> layers = modeltest::fastLayers(11);
    // Alpha: the three-output head's fourth channel, 0.
    expectReference<TGLUNet4Xfast>(modeltest::writeArchive(path("fast.npz"), layers), layers, fastReference, 0.0f);
}

TEST_F(ModelTest, UNet4xDwtMatchesItsReference)
{
    const std::vector<Layer> layers = modeltest::dwtLayers(23);
    // Alpha: the correction's 1 over the mapped input's 0.
    expectReference<TGLUNet4Xdwt>(modeltest::writeArchive(path("dwt.npz"), layers), layers, dwtReference, 1.0f);
}
