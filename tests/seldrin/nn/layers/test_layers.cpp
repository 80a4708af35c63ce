// Layer operations other than convolutions, against the CPU reference or exact values.
#include "seldrintest/nntest.h"

using namespace nntest;

namespace {

// Runs normalisation, pooling, unpooling, copying, per-pixel and allocation calls on small GL
// tensors and checks the values read back. Larger random inputs go against the CPU reference,
// while small hand-made images have results that can be worked out on paper. Many tests also check
// the ring state of the output, meaning its start layer and used layers, since later calls append
// according to it. Tests with weights depend on the cursor in the net's weights, which has to be
// set back before the same tensors are read again.
class Layers : public vltest::GlResourceTest
{
protected:
    QTemporaryDir dir;
    Net net;
};

TSFbo image(const cv::Mat& m)
{
    return TSFbo(m, GL_RGBA32F, true);
}

// Takes height before width, the reverse of QSize, so a 3 by 2 tensor needs constant(2, 3, ...).
cv::Mat constant(int h, int w, cv::Scalar v)
{
    return cv::Mat(h, w, CV_32FC4, v);
}

}

TEST_F(Layers, InstanceNormalisationMatchesTheReference)
{
    // One scale and one shift per channel: 24 channels are 6 layers of 4.
    const std::vector<float> scale = randomVector(24, 1, 2.0f), shift = randomVector(24, 2);
    ASSERT_TRUE(loadWeights(net, dir, {npztest::floats("a_scale", {24}, scale), npztest::floats("b_shift", {24}, shift)}));

    // A wrapped ring: start 5, 6 layers of 8 -> texture layers 5, 6, 7, 0, 1, 2.
    const nnref::Tensor in = nnref::random(9, 8, 24, 3, -2, 3);
    // The output is created with start 0 but must end with the input's start of 5, because the
    // result keeps the input's ring position.
    ESTensorFbo t(QSize(8, 9), 5, 0, 8), out(QSize(8, 9), 0, 0, 8);
    upload(in, t);
    for (bool relu : {false, true}) {
        // Each successful call reads two tensors, so without this the second pass would start
        // behind the last one.
        net.weights->currentTensor = 0;
        ASSERT_TRUE(net.instantNorm(t, out, *net.weights, relu));
        EXPECT_EQ(net.weights->currentTensor, 2);
        EXPECT_EQ(out.startLayer(), 5);
        EXPECT_EQ(out.usedLayers(), 6);
        EXPECT_LE(nnref::maxRelativeError(download(out, 24), nnref::instanceNorm(in, scale, shift, relu), 24), 2e-3);
    }
    // Set back here as well, so that the refusal is due to the shared tensor and not to a cursor
    // at the end.
    net.weights->currentTensor = 0;
    EXPECT_FALSE(net.instantNorm(t, t, *net.weights, false)) << "in place is refused";

    // A flat layer gives the shift; 200 / 200.125 (a large mean, a tiny spread)
    // keeps its spread.
    cv::Mat fine = constant(6, 6, cv::Scalar::all(200));
    for (int y = 0; y < 6; ++y)
        for (int x = (y % 2); x < 6; x += 2)
            fine.at<cv::Vec4f>(y, x) = cv::Vec4f(200.125f, 200.125f, 200.125f, 200.125f);
    ESTensorFbo two(QSize(6, 6), 0, 0, 2), normed(QSize(6, 6), 0, 0, 2);
    // Layers are appended in call order: the flat image becomes layer 0 with scales and shifts 0
    // to 3, the checkerboard layer 1 with 4 to 7.
    two.fboToTensorLayer(image(constant(6, 6, cv::Scalar(0.5, -3, 7, 1000))));
    two.fboToTensorLayer(image(fine));
    net.weights->currentTensor = 0;
    ASSERT_TRUE(net.instantNorm(two, normed, *net.weights, false));
    const cv::Mat flat = layerMat(normed, 0), spread = layerMat(normed, 1);
    for (int c = 0; c < 4; ++c) {
        // Every deviation from the mean is 0 in a flat layer, so the scale has no effect and only
        // the shift is left, even for the value 1000.
        EXPECT_NEAR(flat.at<cv::Vec4f>(2, 3)[c], shift[size_t(c)], 1e-3);
        // The variance is 0.0625 squared, and 0.001 is added before the root. That gives about
        // 14.28, so the normalised values are about 0.892 and -0.892 before scale and shift.
        const double inv = 1 / std::sqrt(0.0625 * 0.0625 + 0.001);
        EXPECT_NEAR(spread.at<cv::Vec4f>(0, 0)[c], 0.0625 * inv * scale[size_t(4 + c)] + shift[size_t(4 + c)], 5e-3);
        EXPECT_NEAR(spread.at<cv::Vec4f>(0, 1)[c], -0.0625 * inv * scale[size_t(4 + c)] + shift[size_t(4 + c)], 5e-3);
    }
}

TEST_F(Layers, ResidualBlockMatchesTheReference)
{
    const nnref::Kernel k1 = randomKernel(3, 3, 16, 16, 4), k2 = randomKernel(3, 3, 16, 16, 5);
    const std::vector<float> s1 = randomVector(16, 6, 2), h1 = randomVector(16, 7), s2 = randomVector(16, 8, 2), h2 = randomVector(16, 9);
    // Kernel, scale and shift, twice, in reading order. There are no bias tensors, so the
    // reference convolutions get an empty list.
    ASSERT_TRUE(loadWeights(net, dir, {member("a", k1), npztest::floats("b", {16}, s1), npztest::floats("c", {16}, h1),
                                       member("d", k2), npztest::floats("e", {16}, s2), npztest::floats("f", {16}, h2)}));
    const nnref::Tensor in = nnref::random(8, 10, 16, 10);
    // The output has no size or layers of its own here; the block has to set it up.
    ESTensorFbo t(QSize(10, 8), 0, 0, 4), out;
    upload(in, t);
    ASSERT_TRUE(net.residualBlock(t, out, *net.weights));
    EXPECT_EQ(net.weights->currentTensor, 6);
    // The expected chain is convolution, normalisation with ReLU, convolution, normalisation
    // without ReLU, and then the input added. No activation follows the sum.
    nnref::Tensor r = nnref::conv(in, k1, {}, 0);
    r = nnref::instanceNorm(r, s1, h1, true);
    r = nnref::conv(r, k2, {}, 0);
    r = nnref::instanceNorm(r, s2, h2, false);
    EXPECT_LE(nnref::maxRelativeError(download(out, 16), nnref::add(r, in), 16), 3e-3);
}

TEST_F(Layers, PoolingAveragesTexelBlocks)
{
    // To 2 and to 1 texel: the blocks are read by texel index.
    cv::Mat m(2, 4, CV_32FC4);
    // Row by row, 4 to a row. The left block is 1, 2, 3, 4 with mean 2.5, the right one 5, 6, 7, 9
    // with mean 27 / 4 = 6.75.
    const float v[8] = {1, 2, 5, 6, 3, 4, 7, 9};
    for (int i = 0; i < 8; ++i)
        m.at<cv::Vec4f>(i / 4, i % 4) = cv::Vec4f(v[i], -v[i], 2 * v[i], 0);
    ESTensorFbo in(QSize(4, 2), 0, 0, 1), out(QSize(2, 1), 0, 0, 1);
    in.fboToTensorLayer(image(m));
    ASSERT_TRUE(net.pool2D(in, out));
    const cv::Mat p = layerMat(out, 0);
    EXPECT_EQ(p.at<cv::Vec4f>(0, 0), cv::Vec4f(2.5f, -2.5f, 5, 0));
    EXPECT_EQ(p.at<cv::Vec4f>(0, 1), cv::Vec4f(6.75f, -6.75f, 13.5f, 0));
    ESTensorFbo one(QSize(1, 1), 0, 0, 1), half(QSize(2, 1), 0, 0, 1);
    ESTensorFbo square(QSize(2, 2), 0, 0, 1);
    // The left block as a view into m, whose rows aren't adjacent in memory, so the upload must
    // respect the row step.
    square.fboToTensorLayer(image(m(cv::Rect(0, 0, 2, 2))));
    ASSERT_TRUE(net.pool2D(square, one));
    EXPECT_EQ(layerMat(one, 0).at<cv::Vec4f>(0, 0), cv::Vec4f(2.5f, -2.5f, 5, 0));

    const nnref::Tensor big = nnref::random(64, 64, 32, 11);
    ESTensorFbo a(QSize(64, 64), 0, 0, 8), b(QSize(32, 32), 0, 0, 8);
    upload(big, a);
    ASSERT_TRUE(net.pool2D(a, b));
    EXPECT_EQ(b.usedLayers(), 8);
    EXPECT_LE(nnref::maxRelativeError(download(b, 32), nnref::pool2(big), 32), 1e-3);

    vltest::MessageLog log;
    // Half of 64 is 32, so a width of 31 doesn't fit. The 3 used layers must survive the refusal.
    ESTensorFbo odd(QSize(31, 32), 0, 3, 8);
    EXPECT_FALSE(net.pool2D(a, odd));
    EXPECT_EQ(odd.usedLayers(), 3);
    EXPECT_TRUE(log.contains("InputSize(")) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(") in pooling layer"));
}

TEST_F(Layers, UnpoolingSamplesBetweenTexelsWithZeroOrEdgeBorders)
{
    // The values are kept positive so that blending with a zero border can only lower them, which
    // the comparison of the last column needs.
    const nnref::Tensor in = nnref::random(4, 5, 8, 12, 0.5, 1.5);
    ESTensorFbo t(QSize(5, 4), 0, 0, 2);
    upload(in, t);
    double lastColumn[2] = {0, 0};
    for (bool edge : {false, true}) {
        SCOPED_TRACE(edge ? "edge" : "zero");
        ESTensorFbo out(QSize(10, 8), 3, 2, 4);
        // In unpool2D the last argument appends when true, as the call further down shows.
        // unpool2D_1 gets true here and is still expected to start at layer 0.
        ASSERT_TRUE(edge ? net.unpool2D_1(t, out, true) : net.unpool2D(t, out, false));
        EXPECT_EQ(out.startLayer(), 0);
        EXPECT_EQ(out.usedLayers(), 2);
        const nnref::Tensor got = download(out, 8), want = nnref::upsample2(in, edge);
        EXPECT_LE(nnref::maxRelativeError(got, want, 8), 2e-3);
        // Row 3 of 8 is away from the top and bottom, so only the right border affects this value.
        lastColumn[edge] = got.at(3, 9, 0);
    }
    // The last column lies half a texel beyond the input: blended with zero
    // there, or with the edge value.
    EXPECT_LT(lastColumn[0], 0.75 * lastColumn[1]);
    // Appending after 8 layers of a 16-layer ring writes texture layers 8 to 15.
    const nnref::Tensor in8 = nnref::random(4, 5, 32, 13);
    ESTensorFbo src(QSize(5, 4), 0, 0, 8), dst(QSize(10, 8), 0, 0, 16);
    upload(in8, src);
    upload(nnref::random(8, 10, 32, 14), dst);
    // Layer 7 is the last one in use before the append, so a write that starts one layer early
    // would change it.
    const cv::Mat before = layerMat(dst, 7);
    ASSERT_TRUE(net.unpool2D(src, dst, true));
    EXPECT_EQ(dst.usedLayers(), 16);
    EXPECT_EQ(cv::norm(layerMat(dst, 7), before, cv::NORM_INF), 0.0);
    nnref::Tensor up = nnref::upsample2(in8, false), tail(8, 10, 32);
    // All 16 layers are read, and the first 32 channels, the old content, are skipped below.
    const nnref::Tensor all = download(dst, 64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 32; ++c)
                tail.at(y, x, c) = all.at(y, x, 32 + c);
    EXPECT_LE(nnref::maxRelativeError(tail, up, 32), 2e-3);
}

TEST_F(Layers, CopiesTransfersAndPerPixelOperations)
{
    // copyTensor appends after the used layers of a wrapped ring.
    const nnref::Tensor a = nnref::random(5, 6, 20, 15), b = nnref::random(5, 6, 8, 16);
    // The 2 layers of b lie at texture layers 7 and 0, so the 5 copied ones go to 1 to 5 and 7 are
    // used.
    ESTensorFbo in(QSize(6, 5), 0, 0, 5), out(QSize(6, 5), 7, 0, 8);
    upload(a, in);
    upload(b, out);
    const ESTensorFbo r = net.copyTensor(in, out);
    EXPECT_TRUE(r.sharesDataWith(out));
    EXPECT_EQ(out.usedLayers(), 7);
    EXPECT_EQ(nnref::maxRelativeError(download(out, 28), nnref::concat(b, a), 28), 0.0);

    // Median of layers 0..3 per channel.
    ESTensorFbo four(QSize(3, 2), 0, 0, 4);
    // With four layers the median is the mean of the middle two: 0.3 and 0.5 give 0.4. Channels
    // are sorted separately, so the squares give (0.09 + 0.25) / 2 = 0.17 and not 0.4 squared.
    for (float v : {0.1f, 0.9f, 0.3f, 0.5f})
        net.fboToTensorLayer(image(constant(2, 3, cv::Scalar(v, 1 - v, v * v, 0.25))), four);
    const cv::Mat med = net.tensorLayerMedian(four).dataToMat(CV_32FC4, true);
    EXPECT_NEAR(med.at<cv::Vec4f>(1, 2)[0], 0.4f, 1e-3);
    EXPECT_NEAR(med.at<cv::Vec4f>(1, 2)[1], 0.6f, 1e-3);
    EXPECT_NEAR(med.at<cv::Vec4f>(1, 2)[2], (0.09f + 0.25f) / 2, 1e-3);
    EXPECT_NEAR(med.at<cv::Vec4f>(1, 2)[3], 0.25f, 1e-3);

    // residue adds one channel of B to A's red.
    const TSFbo A = image(constant(2, 2, cv::Scalar(0.1, 0.2, 0.3, 0.4)));
    const TSFbo B = image(constant(2, 2, cv::Scalar(1, 2, 3, 4)));
    // The index picks the channel of B: for ch = 2 red becomes 0.1 + 3 = 3.1, while the other
    // channels of A stay.
    for (int ch = 0; ch < 4; ++ch) {
        const cv::Vec4f got = net.residue(A, B, ch).dataToMat(CV_32FC4, true).at<cv::Vec4f>(1, 1);
        EXPECT_NEAR(got[0], 0.1f + float(ch + 1), 4e-3) << ch; // a half float step at 4
        EXPECT_NEAR(got[1], 0.2f, 1e-3);
        EXPECT_NEAR(got[2], 0.3f, 1e-3);
        EXPECT_NEAR(got[3], 0.4f, 1e-3);
    }

    const cv::Vec4f t = net.tanh(image(constant(1, 1, cv::Scalar(-2, 0, 0.5, 0.2)))).dataToMat(CV_32FC4, true).at<cv::Vec4f>(0, 0);
    EXPECT_NEAR(t[0], std::tanh(-2.0), 1e-3);
    EXPECT_NEAR(t[1], 0.0, 1e-3);
    EXPECT_NEAR(t[2], std::tanh(0.5), 1e-3);
    // Alpha isn't put through tanh: the input 0.2 comes out as exactly 1.
    EXPECT_EQ(t[3], 1.0f);

    // Layer 1 holds 0.9 in red. With false the layer is subtracted from itself and gives 0, with
    // true it is added and gives 1.8.
    const cv::Vec4f diff = net.subtractTensorLayer(four, four, 1, false).dataToMat(CV_32FC4, true).at<cv::Vec4f>(0, 0);
    const cv::Vec4f sum = net.subtractTensorLayer(four, four, 1, true).dataToMat(CV_32FC4, true).at<cv::Vec4f>(0, 0);
    EXPECT_EQ(diff, cv::Vec4f(0, 0, 0, 0));
    EXPECT_NEAR(sum[0], 1.8f, 2e-3);
}

TEST_F(Layers, TensorsAllocatedFromKernelShapes)
{
    {
        // The inner block ends this log before the second one is made, so each sees its own
        // messages.
        vltest::MessageLog log;
        EXPECT_FALSE(net.allocateTensor(QSize(8, 8), 0, true, 0).hasTexture());
        EXPECT_TRUE(log.contains("Need to setup weights first"));
    }
    ASSERT_TRUE(loadWeights(net, dir, {member("a", randomKernel(3, 3, 32, 64, 1)), npztest::floats("b", {64}, randomVector(64, 2))}));
    // The flag chooses the side of the kernel and the last argument adds layers. False takes the
    // 64 outputs, 16 + 32 = 48 layers; true takes the 32 inputs, 8 + 1 = 9.
    EXPECT_EQ(net.allocateTensor(QSize(8, 8), 0, false, 32).capacity(), 48);
    EXPECT_EQ(net.allocateTensor(QSize(8, 8), 0, true, 1).capacity(), 9);
    // The kernel is found by the index passed in, so allocating must not move the cursor that the
    // convolutions read from.
    EXPECT_EQ(net.weights->currentTensor, 0);
    vltest::MessageLog log;
    // Index 1 is the vector of 64 floats, which has no kernel shape to take a channel count from.
    EXPECT_FALSE(net.allocateTensor(QSize(8, 8), 1, true, 0).hasTexture());
    EXPECT_TRUE(log.contains("Not a conv layer"));
}
