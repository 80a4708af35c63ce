// Convolutions against the CPU reference: packed kernels of every program,
// explicit weight matrices, parameters, wrapped inputs and the refusals; and
// OpenCV dnn's convolution on the same weights.
#include "seldrintest/nntest.h"
#include <opencv2/dnn.hpp>

using namespace nntest;
using npztest::Member;

namespace {

// Runs the net's convolution calls on GL textures and compares the downloaded results with a
// computation outside GL. Each match test loads random weights through a temporary npz file,
// uploads a random input tensor, runs one call and reads the output layers back. The net's weights
// hold a cursor that successful calls move on, so the order of tensors in a file must match the
// order in which a call reads them. The refusal test checks the opposite: a call that fails must
// leave cursor and output tensor as they were.
class Conv : public vltest::GlResourceTest
{
protected:
    QTemporaryDir dir;
    Net net;
};

enum class Op { Conv2D, Conv2DExt, P, P2 };

// One row of the table below. Rows fill the fields by position, so a new field belongs at the end
// with a default, or the existing rows shift.
struct Case
{
    const char* what;
    Op op;
    int k, nIn, nOut;
    bool bias;
    // The P and P2 rows don't pass this on: their calls get NONE and the reference uses 3.
    int act; // conv2D: RECTIFICATION; conv2DExt: 2 = ReLU
    int side = 12;
    int inStart = 0, inCapacity = 0; // 0: exactly the input's layers from 0
    // Left at 0 for the plain operations, so the parameter terms drop out of the expected sum.
    float p0 = 0, p1 = 0;
};

}

TEST_F(Conv, PackedConvolutionsMatchTheReference)
{
    // The numbers after the activation are side, inStart and inCapacity, then p0 and p1. The
    // wrapped row has 16 inputs, so 4 layers starting at 6 in a ring of 8: texture layers 6, 7, 0,
    // 1.
    const Case cases[] = {
        {"3x3 16->16 leaky, bias", Op::Conv2D, 3, 16, 16, true, 3},
        {"3x3 3->16 ELU", Op::Conv2D, 3, 3, 16, true, 1},
        {"3x3 16->3 (3-channel program)", Op::Conv2D, 3, 16, 3, true, 0},
        {"3x3 8->4 ReLU", Op::Conv2D, 3, 8, 4, false, 2},
        {"3x3 16->12 (partial block)", Op::Conv2D, 3, 16, 12, true, 0},
        {"3x3 12->40 (two blocks and a part)", Op::Conv2D, 3, 12, 40, true, 3},
        {"3x3 128->16", Op::Conv2D, 3, 128, 16, true, 3, 8},
        {"5x5 6->16", Op::Conv2D, 5, 6, 16, true, 3},
        {"5x5 16->3", Op::Conv2D, 5, 16, 3, false, 0},
        {"9x9 4->16", Op::Conv2D, 9, 4, 16, true, 0},
        {"3x3 wrapped input ring", Op::Conv2D, 3, 16, 16, true, 3, 12, 6, 8},
        {"11x11 through conv2DExt", Op::Conv2DExt, 11, 4, 16, true, 0, 14},
        {"7x7 conv2DExt ReLU, 3 outputs", Op::Conv2DExt, 7, 8, 3, true, 2},
        {"1x1 conv2DExt, 32 outputs", Op::Conv2DExt, 1, 16, 32, false, 0},
        {"p", Op::P, 3, 8, 16, true, 3, 12, 0, 0, 0.75f},
        {"p, 40 outputs", Op::P, 3, 4, 40, true, 3, 12, 0, 0, -1.5f},
        {"2p", Op::P2, 3, 8, 16, true, 3, 12, 0, 0, 0.5f, -2.0f},
    };
    // Each case takes five seeds, the first one 11 to 15, so no two arrays share a seed. Inserting
    // a row changes the data of the rows after it.
    int seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const nnref::Kernel k = randomKernel(c.k, c.k, c.nIn, c.nOut, unsigned(++seed));
        const std::vector<float> bias = randomVector(c.nOut, unsigned(++seed));
        const std::vector<float> w0 = randomVector(c.nOut, unsigned(++seed)), w1 = randomVector(c.nOut, unsigned(++seed));
        // Order matters: kernel, weights of p0, weights of p1, bias. Tensors that the call won't
        // read are left out, so the cursor can be compared with the member count.
        std::vector<Member> members{member("a_W", k)};
        if (c.op == Op::P || c.op == Op::P2)
            members.push_back(npztest::floats("b_p0", {size_t(c.nOut)}, w0));
        if (c.op == Op::P2)
            members.push_back(npztest::floats("c_p1", {size_t(c.nOut)}, w1));
        if (c.bias)
            members.push_back(npztest::floats("d_b", {size_t(c.nOut)}, bias));
        ASSERT_TRUE(loadWeights(net, dir, members));

        // The width is 3 more than the height, so swapped axes can't go unnoticed. The reference
        // takes height first, QSize takes width first.
        const nnref::Tensor in = nnref::random(c.side, c.side + 3, c.nIn, unsigned(++seed));
        // Four channels share a layer, rounded up: 3 inputs need 1 layer, 6 need 2.
        const int inLayers = (c.nIn + 3) / 4;
        ESTensorFbo input(QSize(c.side + 3, c.side), c.inStart, 0, c.inCapacity ? c.inCapacity : inLayers);
        upload(in, input);
        // Start 5 and 2 used layers are deliberately stale values. The call has to reset them,
        // which the checks on startLayer and usedLayers below rely on.
        ESTensorFbo out(QSize(c.side + 3, c.side), 5, 2, 12);

        // Bias and parameters are constants per output, so the reference gets them as one sum
        // added before the activation. For the 2p row that is bias + 0.5 * w0 - 2 * w1.
        std::vector<double> extra(size_t(c.nOut), 0.0);
        for (int o = 0; o < c.nOut; ++o)
            extra[size_t(o)] = (c.bias ? bias[size_t(o)] : 0.0) + c.p0 * double(w0[size_t(o)]) + c.p1 * double(w1[size_t(o)]);
        bool ok = false;
        int act = c.act;
        switch (c.op) {
        case Op::Conv2D:
            ok = net.conv2D(input, out, *net.weights, TGLConvNet::RECTIFICATION(c.act), c.bias);
            break;
        case Op::Conv2DExt:
            ok = net.conv2DExt(input, out, *net.weights, c.act == 2, false, c.bias);
            break;
        case Op::P:
            ok = net.conv2D_p(input, out, *net.weights, c.p0, TGLConvNet::NONE);
            // The parameter programs are expected to give the leaky result even though NONE is
            // passed, so the reference is switched to 3.
            act = 3;
            break;
        case Op::P2:
            ok = net.conv2D_2p(input, out, *net.weights, c.p0, c.p1, TGLConvNet::NONE);
            act = 3;
            break;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(net.weights->currentTensor, int(members.size())) << "the cursor passes every tensor read";
        EXPECT_EQ(out.startLayer(), 0);
        // Outputs are written in blocks of 16 channels, which is 4 layers. 3 outputs still use 4
        // layers, 40 outputs use 55 / 16 = 3 blocks and so 12 layers, the full capacity.
        EXPECT_EQ(out.usedLayers(), std::min(12, (c.nOut + 15) / 16 * 4));

        const nnref::Tensor want = nnref::conv(in, k, extra, act);
        const int channels = std::min(c.nOut, 48);
        // Rounded up to whole layers so that the unused channels are read too: with 3 outputs
        // channel 3 is downloaded, and the loop below expects it to be 0.
        const nnref::Tensor got = download(out, (channels + 3) / 4 * 4);
        EXPECT_LE(nnref::maxRelativeError(got, want, channels), 2e-3);
        // Channels of the last layer past the outputs stay 0.
        for (int ch = c.nOut; ch < (c.nOut + 3) / 4 * 4; ++ch)
            EXPECT_EQ(got.at(c.side / 2, c.side / 2, ch), 0.0) << "channel " << ch;
    }
}

// With every parameter at 0 the terms p0 * w0 and p1 * w1 vanish, so the three programs must agree
// exactly and no tolerance is given.
TEST_F(Conv, ParameterZeroEqualsThePlainConvolution)
{
    const nnref::Kernel k = randomKernel(3, 3, 8, 16, 3);
    const std::vector<float> bias = randomVector(16, 4), w0 = randomVector(16, 5), w1 = randomVector(16, 6);
    const nnref::Tensor in = nnref::random(10, 10, 8, 7);
    ESTensorFbo input(QSize(10, 10), 0, 0, 2);
    upload(in, input);

    // The same kernel and bias go into all three files. Only the parameter vectors between them
    // differ, and the bias stays last.
    ASSERT_TRUE(loadWeights(net, dir, {member("a", k), npztest::floats("b", {16}, bias)}, "plain.npz"));
    ESTensorFbo plain(QSize(10, 10), 0, 0, 4);
    ASSERT_TRUE(net.conv2D(input, plain, *net.weights, TGLConvNet::LEAKY_RELU, true));
    const cv::Mat want = layerMat(plain, 0);

    ASSERT_TRUE(loadWeights(net, dir, {member("a", k), npztest::floats("b", {16}, w0), npztest::floats("c", {16}, bias)}, "p.npz"));
    ESTensorFbo p(QSize(10, 10), 0, 0, 4);
    // No activation is passed here. The comparison with the LEAKY_RELU result holds only while the
    // default gives the same activation.
    ASSERT_TRUE(net.conv2D_p(input, p, *net.weights, 0.0f));
    // NORM_INF is the largest absolute difference, so 0 means that no channel of any texel in
    // layer 0 differs.
    EXPECT_EQ(cv::norm(layerMat(p, 0), want, cv::NORM_INF), 0.0);

    ASSERT_TRUE(loadWeights(net, dir, {member("a", k), npztest::floats("b", {16}, w0), npztest::floats("c", {16}, w1),
                                       npztest::floats("d", {16}, bias)}, "p2.npz"));
    ESTensorFbo p2(QSize(10, 10), 0, 0, 4);
    ASSERT_TRUE(net.conv2D_2p(input, p2, *net.weights, 0.0f, 0.0f));
    EXPECT_EQ(cv::norm(layerMat(p2, 0), want, cv::NORM_INF), 0.0);
}

TEST_F(Conv, ExplicitWeightMatrixAppendsAfterTheUsedLayers)
{
    // The offset leaves three zero rows at the top, so a program that ignored it would read zeros
    // instead of weights. 20 outputs make 5 layers, which isn't a whole block of 16.
    const int kh = 3, nIn = 8, nOut = 20, rowOffset = 3;
    const nnref::Kernel k = randomKernel(kh, kh, nIn, nOut, 21);
    const std::vector<float> bias = randomVector(nOut, 22);
    const int L = (nIn + 3) / 4, outLayers = (nOut + 3) / 4;
    // Row rowOffset + o: output o's weights, column l*kh*kw + x*kw + y; the
    // biases in row rowOffset + nOut, four to a texel.
    cv::Mat W(rowOffset + nOut + 1, std::max(L * kh * kh, outLayers), CV_32FC4, cv::Scalar::all(0));
    // Each texel holds the weights of the four inputs in layer l, and y runs fastest. For l = 1, x
    // = 2, y = 1 the column is 9 + 6 + 1 = 16, of 18 in total.
    for (int o = 0; o < nOut; ++o)
        for (int l = 0; l < L; ++l)
            for (int x = 0; x < kh; ++x)
                for (int y = 0; y < kh; ++y)
                    for (int c = 0; c < 4; ++c)
                        W.at<cv::Vec4f>(rowOffset + o, l * kh * kh + x * kh + y)[c] = float(k.at(y, x, 4 * l + c, o));
    // Output 6, for example, has its bias in column 1, channel 2.
    for (int o = 0; o < nOut; ++o)
        W.at<cv::Vec4f>(rowOffset + nOut, o / 4)[o % 4] = bias[size_t(o)];
    const TSFbo weights(W, GL_RGBA32F, true);

    const nnref::Tensor in = nnref::random(9, 11, nIn, 23);
    ESTensorFbo input(QSize(11, 9), 0, 0, L);
    upload(in, input);
    // 8 channels fill layers 0 and 1, so the appended output starts at layer 2, channel 8.
    const nnref::Tensor before = nnref::random(9, 11, 8, 24);
    for (bool elu : {false, true}) {
        // Made anew for each activation, because appending changes the number of used layers.
        ESTensorFbo out(QSize(11, 9), 0, 0, 8);
        upload(before, out);
        const ESTensorFbo r = net.conv2DLayer(input, out, weights, QVector4D(kh, kh, nIn, nOut), rowOffset, elu, true);
        EXPECT_TRUE(r.sharesDataWith(out));
        EXPECT_EQ(out.usedLayers(), 2 + outLayers);
        // 2 old and 5 new layers make 7, hence 28 channels. The new ones are shifted down by 8
        // below to line up with the reference.
        const nnref::Tensor all = download(out, 28);
        const nnref::Tensor want = nnref::conv(in, k, asDouble(bias), elu ? 1 : 0);
        nnref::Tensor got(9, 11, nOut);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) {
                for (int c = 0; c < nOut; ++c)
                    got.at(y, x, c) = all.at(y, x, 8 + c);
                EXPECT_EQ(all.at(y, x, 3), before.at(y, x, 3)) << "the layers before stay";
            }
        EXPECT_LE(nnref::maxRelativeError(got, want, nOut), 2e-3) << (elu ? "ELU" : "none");
    }
    // Without append the output starts again at layer 0.
    ESTensorFbo out(QSize(11, 9), 4, 3, 8);
    net.conv2DLayer(input, out, weights, QVector4D(kh, kh, nIn, nOut), rowOffset, false, false);
    EXPECT_EQ(out.startLayer(), 0);
    EXPECT_EQ(out.usedLayers(), outLayers);
}

// A refused call must return false, log an error and change neither the weight cursor nor the
// output's layer range.
TEST_F(Conv, KernelsWithoutAProgramAreRefused)
{
    const struct
    {
        const char* what;
        Op op;
        int k, nIn;
    } cases[] = {
        {"conv2D 7x7", Op::Conv2D, 7, 4},
        {"conv2D 1x1", Op::Conv2D, 1, 4},
        {"conv2D 1204 inputs", Op::Conv2D, 3, 1204},
        {"conv2D_p 5x5", Op::P, 5, 4},
        {"conv2D_2p 9x9", Op::P2, 9, 4},
        {"conv2DExt 13x13", Op::Conv2DExt, 13, 4},
        {"conv2DExt 4x4", Op::Conv2DExt, 4, 4},
        {"conv2DExt 1004 inputs", Op::Conv2DExt, 3, 1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four tensors are enough for even the longest read, kernel, two parameter vectors and
        // bias, so a refusal can't come from a tensor missing at the end.
        ASSERT_TRUE(loadWeights(net, dir, {member("a", randomKernel(c.k, c.k, c.nIn, 16, 1)), npztest::floats("b", {16}, randomVector(16, 2)),
                                           npztest::floats("c", {16}, randomVector(16, 3)), npztest::floats("d", {16}, randomVector(16, 4))}));
        // Start 2 and 3 used layers differ from what a successful call would set, so a reset
        // before the refusal would show.
        ESTensorFbo in(QSize(6, 6), 0, 1, 1), out(QSize(6, 6), 2, 3, 4);
        vltest::MessageLog log;
        // Starts as true so that only a value returned by the call can satisfy the check.
        bool ok = true;
        switch (c.op) {
        case Op::Conv2D:
            ok = net.conv2D(in, out, *net.weights, TGLConvNet::NONE, true);
            break;
        case Op::Conv2DExt:
            ok = net.conv2DExt(in, out, *net.weights, false, false, true);
            break;
        case Op::P:
            ok = net.conv2D_p(in, out, *net.weights, 1);
            break;
        case Op::P2:
            ok = net.conv2D_2p(in, out, *net.weights, 1, 1);
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("ERROR!!!"));
        EXPECT_EQ(net.weights->currentTensor, 0);
        EXPECT_EQ(out.startLayer(), 2);
        EXPECT_EQ(out.usedLayers(), 3);
    }
    // A cursor past the table, a tensor that is no kernel, no weights at all.
    ESTensorFbo in(QSize(6, 6), 0, 1, 1), out(QSize(6, 6), 0, 0, 4);
    // Uses the file left by the last loop pass: its tensors have indices 0 to 3, so 4 is one past
    // the end, and 1 is a plain vector of 16 floats.
    net.weights->currentTensor = 4;
    EXPECT_FALSE(net.conv2D(in, out, *net.weights, TGLConvNet::NONE, false));
    net.weights->currentTensor = 1;
    EXPECT_FALSE(net.conv2D(in, out, *net.weights, TGLConvNet::NONE, false));
    vltest::MessageLog log;
    TGLWEIGHTS empty(dir.filePath("missing.bin"));
    EXPECT_FALSE(net.conv2D(in, out, empty, TGLConvNet::NONE, false));
    EXPECT_FALSE(net.setWeights(new TGLWEIGHTS(dir.filePath("missing.bin"))));
    EXPECT_TRUE(log.contains("Failed to set weights"));
}

// A second implementation gets the same kernel and bias, so agreement doesn't rest on the
// reference convolution alone.
TEST_F(Conv, OpenCvDnnConvolutionAgrees)
{
    const int nIn = 16, nOut = 16, side = 16;
    const nnref::Kernel k = randomKernel(3, 3, nIn, nOut, 31);
    const std::vector<float> bias = randomVector(nOut, 32);
    ASSERT_TRUE(loadWeights(net, dir, {member("a", k), npztest::floats("b", {size_t(nOut)}, bias)}));
    const nnref::Tensor in = nnref::random(side, side, nIn, 33);
    ESTensorFbo input(QSize(side, side), 0, 0, 4), out(QSize(side, side), 0, 0, 4);
    upload(in, input);
    ASSERT_TRUE(net.conv2D(input, out, *net.weights, TGLConvNet::NONE, true));
    const nnref::Tensor got = download(out, nOut);

    cv::dnn::Net dnn = nnref::dnnConvolution(k, bias);
    // The blob is ordered batch, channel, row, column, while the reference tensor is indexed row,
    // column, channel. The loop below reorders it.
    const int nchw[] = {1, nIn, side, side};
    cv::Mat blob(4, nchw, CV_32F);
    for (int i = 0; i < nIn; ++i)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                blob.at<float>(cv::Vec4i(0, i, y, x)) = float(in.at(y, x, i));
    dnn.setInput(blob);
    const cv::Mat r = dnn.forward();
    double worst = 0;
    for (int o = 0; o < nOut; ++o)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double v = r.at<float>(cv::Vec4i(0, o, y, x));
                // The 1 in the divisor keeps values near zero from blowing up the error: at v = 0
                // a difference of 0.002 passes, at v = 9 one of 0.02.
                worst = std::max(worst, std::abs(got.at(y, x, o) - v) / (1 + std::abs(v)));
            }
    EXPECT_LE(worst, 2e-3);
}
