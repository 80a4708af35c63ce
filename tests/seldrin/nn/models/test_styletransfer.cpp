// Style transfer against the CPU reference of its whole sequence on random
// weights; the adjustment network's class.
#include "core/messagelog.h"
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tgladjustnet.h"
#include "seldrin/nn/tglstyletransfer.h"

using namespace nnmodel;
using modeltest::ModelTest;
using modeltest::StyleWeights;
using modeltest::styleWeights;

namespace {

// Computes the expected picture on the CPU. The steps name tensors but no layers, so the weights
// are taken in step order; moving, adding or dropping a step that uses weights shifts those of the
// later ones.
cv::Mat styleReference(const StyleWeights& w, const cv::Mat& input)
{
    Machine m(w.layers, w.vectors);
    nnref::Tensor x = fromImage(input);
    // Only the three colour values of each four-value pixel are scaled; the fourth keeps what
    // fromImage gave it. A colour of 0.5 becomes 127.5.
    for (int i = 0; i < x.h * x.w; ++i)
        for (int c = 0; c < 3; ++c)
            x.v[size_t(i) * 4 + c] *= 255.0;
    // Rounding has to follow the scaling, because half floats get coarser as numbers grow: between
    // 128 and 256 they lie 0.125 apart.
    nnref::roundToHalf(x);
    m.t["x"] = x;
    // Two poolings take a 64x32 input to 16x8 before the residual blocks.
    std::vector<Step> steps = {{Op::Conv, "x", "", "a", 2},  {Op::Pool, "a", "", "a"}, {Op::Conv, "a", "", "a", 2},
                               {Op::Pool, "a", "", "a"},     {Op::Conv, "a", "", "r", 2}};
    for (int k = 0; k < 5; ++k)
        steps.push_back({Op::Residual, "r", "", "r"});
    // Two enlargements undo the two poolings, 16x8 back to 64x32, so the result has the input's
    // size.
    steps.insert(steps.end(), {{Op::Up, "r", "", "u"},
                               {Op::Conv, "u", "", "a", 2},
                               {Op::Up, "a", "", "u"},
                               {Op::Conv, "u", "", "a", 2},
                               {Op::Conv, "a", "", "out", 0}});
    m.run(steps);
    nnref::Tensor out = m.t["out"];
    for (double& v : out.v)
        v = std::tanh(v);
    nnref::roundToHalf(out);
    cv::Mat img = toImage(out);
    for (int y = 0; y < img.rows; ++y)
        for (int xx = 0; xx < img.cols; ++xx) {
            cv::Vec4f& p = img.at<cv::Vec4f>(y, xx);
            // Tanh gives -1..1, mapped here to 0..1: -1 becomes 0 and 0 becomes 0.5. Alpha is 1
            // whatever the fourth channel held.
            p = cv::Vec4f(p[0] * 0.5f + 0.5f, p[1] * 0.5f + 0.5f, p[2] * 0.5f + 0.5f, 1.0f);
        }
    return img;
}

}

TEST_F(ModelTest, StyleTransferMatchesItsReference)
{
    const StyleWeights w = styleWeights(3);
    ASSERT_TRUE(w.archive.write(path("style.npz")));
    EXPECT_EQ(w.archive.members.size(), 42u);
    TGLStyleTransfer net;
    ASSERT_TRUE(net.setup(path("style.npz")));
    // The second size is not square, so swapped width and height would show.
    for (const QSize s : {QSize(64, 64), QSize(64, 32)}) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        const cv::Mat in = modeltest::photo(s.width(), s.height(), 120, 200);
        const TSFbo input = seldrintest::upload(in, GL_RGBA32F);
        const TSFbo out = net.inference(input, 0, false);
        ASSERT_EQ(out.size(), s);
        EXPECT_EQ(out.internalFormat(), uint(GL_RGBA32F));
        const cv::Mat got = seldrintest::download(out), want = styleReference(w, in);
        // The input is scaled by 255, so half-float rounding early on weighs more
        // than in the U-Nets.
        EXPECT_LE(seldrintest::maxAbs(got, want), 3e-2);
        EXPECT_GE(seldrintest::psnr(got, want), 55.0);
        EXPECT_EQ(seldrintest::maxAbs(seldrintest::download(net.inference(input, 0, false)), got), 0.0)
            << "a second inference starts from the first weight again";
    }
}

TEST_F(ModelTest, AdjustNetLogsItsWeightsAndGivesNoImage)
{
    const StyleWeights w = styleWeights(9);
    ASSERT_TRUE(w.archive.write(path("adjust.npz")));
    TGLAdjustNet net;
    ASSERT_TRUE(net.setup(path("adjust.npz")));
    vltest::MessageLog log;
    const TSFbo input = seldrintest::upload(modeltest::photo(16, 16), GL_RGBA16F);
    EXPECT_TRUE(net.inference(input, 0, false).isEmpty());
    EXPECT_TRUE(log.contains("Network structure"));
    // A network that was never set up must also return an empty image.
    EXPECT_TRUE(TGLAdjustNet().inference(input).isEmpty());
}
