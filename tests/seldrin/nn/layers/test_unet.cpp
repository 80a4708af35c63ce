// U-Net blocks: encoder and decoder blocks with the skip concatenation in both
// orders, output heads, and set-up, against the CPU reference.
#include "seldrin/nn/tglunet.h"
#include "seldrintest/nntest.h"

using namespace nntest;

namespace {

// Opens the network's protected building blocks to the tests, which run them one at a time and
// compare the downloaded result with the same convolutions, pooling and upsampling done on the
// CPU. Each test writes its random layers to an archive, loads it through setup, uploads the
// features and calls a block. The blocks share the cursor currentTensor in the weights: each
// convolution takes a kernel and a bias from it, so calls must follow the archive's order or reset
// the cursor first.
class UNet : public TGLUNet
{
public:
    TSFbo inference(const TSFbo&, int, bool) override { return TSFbo(); }
    using TGLConvNet::weights;
    using TGLUNet::conv_conv;
    using TGLUNet::feat2image;
    using TGLUNet::feat2image_noact;
    using TGLUNet::pool_conv_conv;
    using TGLUNet::unpool_compress_conv_conv;
    using TGLUNet::unpool_conv_conv;
};

class UNetBlocks : public vltest::GlResourceTest
{
protected:
    QTemporaryDir dir;
    UNet net;

    // Writes to the same file each time and sets the same net up again, so a later call in a test
    // replaces the earlier weights. A failed write skips setup and returns false.
    bool load(const std::vector<npztest::Member>& members)
    {
        const QString path = dir.filePath("u.npz");
        return npztest::writeNpz(path.toStdString(), members) && net.setup(path);
    }
};

struct Layer
{
    nnref::Kernel k;
    std::vector<float> b;
};

Layer layer(int in, int out, unsigned seed)
{
    // The offset gives the bias another seed than the kernel.
    return Layer{randomKernel(3, 3, in, out, seed), randomVector(out, seed + 1000)};
}

nnref::Tensor apply(const nnref::Tensor& in, const Layer& l, int act = 3)
{
    return nnref::conv(in, l.k, asDouble(l.b), act);
}

// Members named so that byte order is the order of the layers.
std::vector<npztest::Member> members(const std::vector<Layer>& layers)
{
    std::vector<npztest::Member> m;
    for (size_t i = 0; i < layers.size(); ++i) {
        // Two layers give a0_W, a1_b, b0_W, b1_b: the digit keeps each kernel ahead of its own
        // bias.
        const std::string n = std::string(1, char('a' + i));
        m.push_back(member(n + "0_W", layers[i].k));
        m.push_back(npztest::floats(n + "1_b", {layers[i].b.size()}, layers[i].b));
    }
    return m;
}

}

TEST_F(UNetBlocks, SetupReportsWhetherTheWeightsCanBeUsed)
{
    vltest::MessageLog log;
    EXPECT_FALSE(net.setup(dir.filePath("missing.npz")));
    EXPECT_TRUE(log.contains("Failed to set weights"));
    EXPECT_TRUE(load(members({layer(4, 16, 1)})));
    UNet copy = net;
    EXPECT_EQ(copy.weightsObject(), net.weightsObject()) << "copies share the weights";
    // Clearing one net drops only its own hold on the shared weights; the copy must keep them.
    net.clear();
    EXPECT_NE(copy.weightsObject(), nullptr);
}

TEST_F(UNetBlocks, DecoderConcatenatesTheSkipInEitherOrder)
{
    // Skip of capacity 24 holding 8 layers (32 channels) at 8x8; input of 16
    // layers (64 channels) at 4x4, upsampled into layers 8..23.
    const nnref::Tensor skipRef = nnref::random(8, 8, 32, 1), inRef = nnref::random(4, 4, 64, 2, -0.5, 0.5);
    // The first kernel takes 96 channels: 32 from the skip and 64 from the upsampled input.
    const Layer l1 = layer(96, 16, 3), l2 = layer(16, 16, 4);
    ASSERT_TRUE(load(members({l1, l2})));
    const nnref::Tensor up = nnref::upsample2(inRef, false);
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swap" : "skip first");
        ESTensorFbo skip(QSize(8, 8), 0, 0, 24), in(QSize(4, 4), 0, 0, 16), mid(QSize(8, 8), 0, 0, 4),
            out(QSize(8, 8), 0, 0, 4);
        // The block fills the skip's free layers and may move its start, so each round needs fresh
        // tensors.
        upload(skipRef, skip);
        upload(inRef, in);
        // Back to the first kernel, because the previous round left the cursor at 4, after two
        // kernels and two biases.
        net.weights->currentTensor = 0;
        ASSERT_TRUE(net.unpool_conv_conv(in, skip, mid, out, *net.weights, swap));
        EXPECT_EQ(skip.usedLayers(), 24);
        // The texture layout is the same for both orders. Starting at layer 8 reads the upsampled
        // layers 8..23 first and then wraps to the skip in 0..7, so swapping needs no copy.
        EXPECT_EQ(skip.startLayer(), swap ? 8 : 0);
        EXPECT_EQ(net.weights->currentTensor, 4);
        const nnref::Tensor cat = swap ? nnref::concat(up, skipRef) : nnref::concat(skipRef, up);
        EXPECT_LE(nnref::maxRelativeError(download(out, 16), apply(apply(cat, l1), l2), 16), 3e-3);
    }

    vltest::MessageLog log;
    ESTensorFbo skip(QSize(8, 8), 0, 0, 24), in(QSize(4, 4), 0, 0, 16), mid(QSize(8, 8), 0, 0, 4), out(QSize(8, 8), 0, 0, 4);
    upload(skipRef, skip);
    upload(nnref::random(4, 4, 32, 5), in); // 8 layers: 8 + 8 != 24
    net.weights->currentTensor = 0;
    EXPECT_FALSE(net.unpool_conv_conv(in, skip, mid, out, *net.weights, true));
    EXPECT_TRUE(log.contains("Skip tensor capacity( 24 ) != skip layer( 8 )+input layer( 8 )"))
        << log.messages().join('\n').toStdString();
    // The refusal comes before anything is changed: the skip keeps its 8 layers and no weight is
    // consumed, so the next call starts from the same state.
    EXPECT_EQ(skip.usedLayers(), 8);
    EXPECT_EQ(net.weights->currentTensor, 0);
    EXPECT_FALSE(net.unpool_compress_conv_conv(in, skip, mid, out, *net.weights, true));
    EXPECT_TRUE(log.contains("Skip tensor capacity != skip layer+input layer"));
}

TEST_F(UNetBlocks, CompressingDecoderUsesTheSkipAsScratch)
{
    const nnref::Tensor skipRef = nnref::random(8, 8, 16, 6), inRef = nnref::random(4, 4, 16, 7);
    // The skip and the input have 4 layers each, filling the capacity of 8 and giving the first
    // kernel 32 channels. The last kernel has 12 outputs, so only 3 of the 4 layers in out are
    // compared.
    const Layer l1 = layer(32, 16, 8), l2 = layer(16, 16, 9), l3 = layer(16, 12, 10);
    ASSERT_TRUE(load(members({l1, l2, l3})));
    ESTensorFbo skip(QSize(8, 8), 0, 0, 8), in(QSize(4, 4), 0, 0, 4), mid(QSize(8, 8), 0, 0, 4), out(QSize(8, 8), 0, 0, 4);
    upload(skipRef, skip);
    upload(inRef, in);
    ASSERT_TRUE(net.unpool_compress_conv_conv(in, skip, mid, out, *net.weights, true));
    const nnref::Tensor cat = nnref::concat(nnref::upsample2(inRef, false), skipRef);
    EXPECT_LE(nnref::maxRelativeError(download(out, 12), apply(apply(apply(cat, l1), l2), l3), 12), 3e-3);
}

TEST_F(UNetBlocks, EncoderBlocksPoolAndConvolve)
{
    const nnref::Tensor inRef = nnref::random(16, 16, 8, 11);
    const Layer l1 = layer(8, 16, 12), l2 = layer(16, 16, 13), l3 = layer(16, 12, 14), l4 = layer(12, 16, 15);
    ASSERT_TRUE(load(members({l1, l2, l3, l4})));
    ESTensorFbo in(QSize(16, 16), 0, 0, 2), mid(QSize(8, 8), 0, 0, 4), out(QSize(8, 8), 0, 0, 4);
    upload(inRef, in);
    // Takes tensors 0 to 3 and leaves the cursor at 4, where conv_conv below picks up l3 and l4
    // without a reset.
    ASSERT_TRUE(net.pool_conv_conv(in, mid, out, *net.weights));
    const nnref::Tensor pooled = apply(apply(nnref::pool2(inRef), l1), l2);
    EXPECT_LE(nnref::maxRelativeError(download(out, 16), pooled, 16), 3e-3);

    // The allocating form: its result has the second kernel's output layers.
    const ESTensorFbo r = net.conv_conv(out, *net.weights, 0);
    // A last argument of 0 sizes the result by the kernel: 16 outputs at 4 channels a layer make 4
    // layers.
    EXPECT_EQ(r.capacity(), 4);
    EXPECT_EQ(net.weights->currentTensor, 8);
    EXPECT_LE(nnref::maxRelativeError(download(r, 16), apply(apply(pooled, l3), l4), 16), 3e-3);

    net.weights->currentTensor = 0;
    // A non-zero last argument sets the capacity itself, here 6, though the kernel fills only 4
    // layers; the size is half that of the input.
    const ESTensorFbo p = net.pool_conv_conv(in, *net.weights, 6);
    EXPECT_EQ(p.size(), QSize(8, 8));
    EXPECT_EQ(p.capacity(), 6);
    EXPECT_LE(nnref::maxRelativeError(download(p, 16), pooled, 16), 3e-3);
}

TEST_F(UNetBlocks, ImageHeadsAddToTheBase)
{
    // Zero weights: the head's output is 0, tanh turns alpha into 1.
    const Layer zero1{nnref::Kernel{3, 3, 16, 16, std::vector<float>(3 * 3 * 16 * 16, 0.0f)}, std::vector<float>(16, 0.0f)};
    const Layer zero2{nnref::Kernel{3, 3, 16, 4, std::vector<float>(3 * 3 * 16 * 4, 0.0f)}, std::vector<float>(4, 0.0f)};
    ASSERT_TRUE(load(members({zero1, zero2})));
    const TSFbo base(cv::Mat(6, 6, CV_32FC4, cv::Scalar(0.2, 0.2, 0.2, 0.5)), GL_RGBA32F, true);
    ESTensorFbo feat(QSize(6, 6), 0, 0, 4), t1(QSize(6, 6), 0, 0, 4), t2(QSize(6, 6), 0, 0, 4);
    upload(nnref::random(6, 6, 16, 16), feat);
    TSFbo out;
    ASSERT_TRUE(net.feat2image(feat, base, t1, t2, out, *net.weights));
    const cv::Vec4f v = out.dataToMat(CV_32FC4, true).at<cv::Vec4f>(3, 3);
    EXPECT_NEAR(v[0], 0.2f, 1e-3);
    // The base's alpha of 0.5 plus 1 gives 1.5, so the output must not be clamped to 1.
    EXPECT_NEAR(v[3], 1.5f, 1e-3);

    // Random head without tanh: base + the second convolution's first four channels.
    const Layer h1 = layer(16, 16, 17), h2 = layer(16, 4, 18);
    // Setting up again also puts the cursor back at the first tensor, so no reset is needed after
    // the head above.
    ASSERT_TRUE(load(members({h1, h2})));
    const nnref::Tensor featRef = nnref::random(6, 6, 16, 19);
    ESTensorFbo f(QSize(6, 6), 0, 0, 4);
    upload(featRef, f);
    ASSERT_TRUE(net.feat2image_noact(f, base, t1, t2, out, *net.weights));
    // The second convolution runs with act 0 instead of the default 3, to match the head without
    // tanh.
    const nnref::Tensor head = apply(apply(featRef, h1), h2, 0);
    const cv::Mat got = out.dataToMat(CV_32FC4, true);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got.at<cv::Vec4f>(2, 4)[c], head.at(2, 4, c) + (c == 3 ? 0.5 : 0.2), 5e-3) << c;
}
