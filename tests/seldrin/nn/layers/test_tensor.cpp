// Feature tensors: rings of RGBA16F layers in one array texture, their memory
// accounting, output binding, layer transfers and per-layer arithmetic.
#include "seldrintest/nntest.h"
#include <array>

using namespace nntest;

namespace {

// Checks the tensor handle against plain CPU arithmetic: what it allocates and counts, how its
// ring of layers wraps, and what the GPU passes compute on it. Data goes in through upload or
// fboToTensorLayer, is processed in the array texture and comes back through download or layerMat
// for comparison. The helpers read GL state directly, so they report whatever framebuffer and
// viewport the previous call left bound.
class Tensors : public vltest::GlResourceTest
{
protected:
    GLint attachedLayer(int attachment)
    {
        GLint layer = -1;
        gl()->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + attachment,
                                                    GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
        return layer;
    }
    std::array<GLint, 4> viewport()
    {
        std::array<GLint, 4> v{};
        gl()->glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }
};

TSFbo flat(const QSize& size, cv::Scalar value)
{
    return TSFbo(cv::Mat(size.height(), size.width(), CV_32FC4, value), GL_RGBA32F, true);
}

}

TEST_F(Tensors, SizesCapacityAndMemoryAccounting)
{
    // The counters are static and may already include other live textures, so the checks compare
    // against these starting values.
    const int kb = TSFbo::totalKBytesUsed(), count = TSFbo::count();
    {
        ESTensorFbo none;
        EXPECT_EQ(none.capacity(), 16);
        EXPECT_EQ(none.startLayer(), 0);
        EXPECT_EQ(none.usedLayers(), 0);
        EXPECT_EQ(none.texture(), 0u);
        EXPECT_EQ(TSFbo::totalKBytesUsed(), kb);
        ESTensorFbo zero(QSize(8, 8), 0, 0, 0);
        EXPECT_FALSE(zero.hasTexture());
    }
    {
        ESTensorFbo t(QSize(256, 256), 0, 0, 8);
        EXPECT_TRUE(t.hasTexture());
        // 256 x 256 texels of 8 bytes in 8 layers are 4194304 bytes, or 4096 KB.
        EXPECT_EQ(TSFbo::totalKBytesUsed(), kb + 4096);
        EXPECT_EQ(TSFbo::count(), count + 1);
        ESTensorFbo copy = t;
        copy.setStartLayer(3);
        EXPECT_EQ(t.startLayer(), 3) << "handles share one record";
        EXPECT_TRUE(copy.sharesDataWith(t));
        t = ESTensorFbo();
        EXPECT_EQ(TSFbo::totalKBytesUsed(), kb + 4096) << "still held by the copy";
    }
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb);
    EXPECT_EQ(TSFbo::count(), count);
    // One layer is 16384 x 16384 x 8 bytes = 2097152 KB, and 64 of them are 134217728 KB; the same
    // size in bytes would overflow 32 bits.
    EXPECT_EQ(ESTensorFbo::kiloBytes(QSize(16384, 16384), 64), 131072LL * 1024) << "64-bit";

    vltest::MessageLog log;
    ESTensorFbo tooDeep(QSize(8, 8), 0, 0, 1 << 20);
    EXPECT_FALSE(tooDeep.hasTexture());
    EXPECT_TRUE(log.contains("ERROR!!!"));
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb);
}

TEST_F(Tensors, OutputBindingWrapsTheRing)
{
    ESTensorFbo t(QSize(8, 6), 0, 0, 8);
    // Attachment i gets layer (6 + i) % 8, hence 6, 7, 0 and 1.
    t.bindLayersForOutput(6, 4, 8);
    EXPECT_EQ(attachedLayer(0), 6);
    EXPECT_EQ(attachedLayer(1), 7);
    EXPECT_EQ(attachedLayer(2), 0);
    EXPECT_EQ(attachedLayer(3), 1);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 6}));
    // No layers, or more than the ring has, leave the old attachments in place, yet the viewport
    // is still set to the tensor's size.
    for (int count : {0, 9}) {
        gl()->glViewport(0, 0, 1, 1);
        t.bindLayersForOutput(2, count, 8);
        EXPECT_EQ(attachedLayer(0), 6) << count;
        EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 6})) << count;
    }
    gl()->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context()->defaultFramebufferObject());
}

TEST_F(Tensors, LayersGoInAtTheRingsEndAndComeOutAsImages)
{
    const QSize size(5, 4);
    // With start 3 and 5 layers used, the next one goes to texture layer (3 + 5) % 8 = 0, which is
    // where layerMat looks for it.
    ESTensorFbo t(size, 3, 5, 8);
    t.fboToTensorLayer(flat(size, cv::Scalar(0.25, -2, 3.5, 1)));
    EXPECT_EQ(t.usedLayers(), 6);
    const cv::Mat layer0 = layerMat(t, 0);
    EXPECT_EQ(layer0.size(), cv::Size(5, 4));
    // All four values are exact in half precision, so no error is allowed.
    EXPECT_EQ(cv::norm(layer0, cv::Mat(4, 5, CV_32FC4, cv::Scalar(0.25, -2, 3.5, 1)), cv::NORM_INF), 0.0);
    const TSFbo image = t.tensorLayerToFbo(0);
    EXPECT_EQ(image.internalFormat(), uint(GL_RGBA16F));
}

TEST_F(Tensors, MulAddRepeatsAShorterOperand)
{
    const QSize size(6, 5);
    const nnref::Tensor a = nnref::random(5, 6, 16, 1), b = nnref::random(5, 6, 4, 2);
    ESTensorFbo A(size, 0, 0, 4), B(size, 0, 0, 1);
    upload(a, A);
    upload(b, B);
    // A has 4 layers and B only one, which is reused for each layer of A; the reference does the
    // same with c % 4.
    const ESTensorFbo r = ESTensorFbo::mulAdd(A, B, 2.0f, -0.5f, 0.125f);
    EXPECT_EQ(r.usedLayers(), 4);
    EXPECT_EQ(r.capacity(), 4);
    const nnref::Tensor got = download(r, 16);
    nnref::Tensor want(5, 6, 16);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 16; ++c)
                want.at(y, x, c) = 2.0 * a.at(y, x, c) - 0.5 * b.at(y, x, c % 4) + 0.125;
    nnref::roundToHalf(want);
    EXPECT_LE(nnref::maxRelativeError(got, want, 16), 1e-3);

    // A wrapped ring is added layer by layer of the tensor, not of the texture.
    ESTensorFbo W(size, 6, 0, 8);
    // Starting at 6, the four layers occupy texture layers 6, 7, 0 and 1.
    upload(a, W);
    const nnref::Tensor twice = download(ESTensorFbo::mulAdd(W, W, 1, 1, 0), 16);
    nnref::Tensor doubled = a;
    for (double& v : doubled.v)
        v *= 2;
    EXPECT_LE(nnref::maxRelativeError(twice, doubled, 16), 1e-3);
}

TEST_F(Tensors, LayerSumsOfAWrappedRingMatchDoubleSums)
{
    const nnref::Tensor a = nnref::random(9, 7, 16, 3, 100, 101); // a large mean, small spread
    ESTensorFbo t(QSize(7, 9), 6, 0, 8);
    upload(a, t);
    ASSERT_EQ(t.usedLayers(), 4);
    // The reference uses the stored texels, not a: between 64 and 128 half floats are 1/16 apart,
    // so upload has already rounded the values.
    const nnref::Tensor stored = download(t, 16);
    // List 0 holds each channel's sum over the 63 texels and list 1 its sum of squares, neither
    // divided by the count.
    const QList<QList<QVector4D>> mv = t.layerMeanVariance();
    ASSERT_EQ(mv.size(), 2);
    ASSERT_EQ(mv[0].size(), 4);
    const QList<ESTensorFbo::Moments> moments = t.layerMoments();
    for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 4; ++k) {
            double s = 0, q = 0;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 7; ++x) {
                    const double v = stored.at(y, x, 4 * l + k);
                    s += v;
                    q += v * v;
                }
            EXPECT_NEAR(mv[0][l][k], s, std::abs(s) * 1e-6) << l << "," << k;
            EXPECT_NEAR(mv[1][l][k], q, std::abs(q) * 1e-6) << l << "," << k;
            const double mean = s / 63;
            double var = 0;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 7; ++x)
                    var += (stored.at(y, x, 4 * l + k) - mean) * (stored.at(y, x, 4 * l + k) - mean);
            EXPECT_NEAR(moments[l].mean[k], mean, 1e-9);
            // The variance divides by n = 63, not n - 1. Mean squares near 10100 hide a variance
            // near 0.08, so this tolerance is out of reach for single precision sums.
            EXPECT_NEAR(moments[l].variance[k], var / 63, 1e-9);
            EXPECT_GT(moments[l].variance[k], 0.0);
        }
}
