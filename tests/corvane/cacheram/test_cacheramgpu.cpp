// GPU images and textures kept in the RAM cache: read back on store, uploaded
// again on fetch, compressed textures kept as their blocks.
#include "gl/glfixture.h"
#include "core/testimages.h"
#include "corvane/cacheram.h"
#include "corvane/estexture.h"
#include "corvane/tsfbo.h"
#include "corvane/tsmat.h"

namespace {
// Adds an empty cache to the GL fixture. Set-up runs the base first and tear-down runs it last, so
// the cache is emptied while the GL fixture is still up.
class CacheRAMGpuTest : public vltest::GlResourceTest
{
protected:
    void SetUp() override
    {
        vltest::GlResourceTest::SetUp();
        CacheRAM::clear();
    }
    void TearDown() override
    {
        CacheRAM::clear();
        vltest::GlResourceTest::TearDown();
    }
};

// Reads level 0 as 8-bit RGBA. The driver decodes compressed textures on the way, so both kinds
// can be compared pixel by pixel. The pack alignment of 1 matches the tightly packed rows of the
// new matrix.
cv::Mat texturePixels(const ESTexture& t, QOpenGLFunctions_3_3_Core* gl)
{
    cv::Mat m(t.height(), t.width(), CV_8UC4);
    t.bind();
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m.data);
    t.release();
    return m;
}
}

// The stored entry is a map with the type name, the GL format and the pixels as a TSMat. The image
// fetched from it keeps the uid of the original but owns another texture, and its 16-bit pixels
// match exactly.
TEST_F(CacheRAMGpuTest, GpuImageComesBackWithItsPixelsAndFormat)
{
    const cv::Mat m = vltest::randomMat(64, 48, CV_16UC4);
    TSFbo image(m, 0);
    CacheRAM::set("fbo", image);
    const QVariantMap entry = CacheRAM::get("fbo").toMap();
    EXPECT_EQ(entry.value("type").toString(), QString("TSFbo"));
    EXPECT_EQ(entry.value("format").toInt(), GL_RGBA16);
    EXPECT_EQ(entry.value("data").value<TSMat>().uid(), image.uid());

    const TSFbo back = CacheRAM::getFbo("fbo");
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back.internalFormat(), uint(GL_RGBA16));
    EXPECT_EQ(back.uid(), image.uid());
    EXPECT_NE(back.texture(), image.texture());
    EXPECT_EQ(vltest::maxAbsDiff(back.dataToMat(CV_16UC4, true), m), 0.0);

    // The entry has pixels, but its type is TSFbo, so the TSMat getter returns nothing.
    EXPECT_TRUE(CacheRAM::getTSMat("fbo").isEmpty());
    EXPECT_TRUE(CacheRAM::getFbo("missing").isEmpty());
    TSFbo empty;
    CacheRAM::set("empty", empty);
    EXPECT_FALSE(CacheRAM::get("empty").isValid());
}

TEST_F(CacheRAMGpuTest, UncompressedTextureIsRebuiltFromItsPixels)
{
    const cv::Mat m = vltest::randomMat(40, 40, CV_8UC4);
    // MirroredRepeat differs from GL's default of Repeat, so finding it on the rebuilt texture
    // shows that the wrap mode was stored.
    ESTexture t(m, QOpenGLTexture::RGBA8_UNorm, false, QOpenGLTexture::MirroredRepeat);
    CacheRAM::set("tex", t);
    const QVariantMap entry = CacheRAM::get("tex").toMap();
    EXPECT_FALSE(entry.value("compressed").toBool());
    EXPECT_EQ(entry.value("width").toInt(), 40);
    const ESTexture back = CacheRAM::getTexture("tex");
    ASSERT_FALSE(back.isEmpty());
    EXPECT_NE(back.texture(), t.texture());
    EXPECT_EQ(back.wrapMode(), QOpenGLTexture::MirroredRepeat);
    EXPECT_EQ(vltest::maxAbsDiff(texturePixels(back, gl()), m), 0.0);
    EXPECT_TRUE(CacheRAM::getTexture("missing").isEmpty());
}

TEST_F(CacheRAMGpuTest, CompressedTextureKeepsItsBlocks)
{
    const cv::Mat flat(64, 64, CV_8UC4, cv::Scalar(40, 80, 160, 255));
    // DXT5 packs 4 x 4 pixels into a block of 16 bytes, which gives 64 / 4 = 16 blocks a side.
    ESTexture t(flat, QOpenGLTexture::RGBA_DXT5, false, QOpenGLTexture::Repeat);
    CacheRAM::set("dxt", t);
    const QVariantMap entry = CacheRAM::get("dxt").toMap();
    ASSERT_TRUE(entry.value("compressed").toBool());
    // 16 x 16 blocks of 16 bytes: 4096 bytes, cost 4 + 1 KB.
    EXPECT_EQ(entry.value("data").toByteArray().size(), 4096);
    {
        QMutexLocker lock(&CacheRAM::g_mutex);
        // The total is this one entry's cost because set-up emptied the cache.
        EXPECT_EQ(CacheRAM::g_ramCache.totalCost(), 5);
    }
    const ESTexture back = CacheRAM::getTexture("dxt");
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back.wrapMode(), QOpenGLTexture::Repeat);
    // Compared with the decoded original and not with the flat colour: DXT5 keeps its colour
    // endpoints in 5, 6 and 5 bits, so the first compression may already have shifted the values.
    // Keeping the blocks adds no second loss.
    EXPECT_EQ(vltest::maxAbsDiff(texturePixels(back, gl()), texturePixels(t, gl())), 0.0);
}
