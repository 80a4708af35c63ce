// The GPU result cache and the framebuffer pool: limits, least-recently-used
// eviction, uid checks and the pool's share of the budget.
#include "corvane/corvaneresources.h"
#include "corvane/glcache.h"
#include "gl/glfixture.h"
#include "corvane/tsfbo.h"

using GLCacheTest = vltest::GlResourceTest;

TEST_F(GLCacheTest, ZeroLimitsCacheAndPoolNothing)
{
    GLCache::setMax(0, 0, 0);
    {
        TSFbo a(QSize(16, 16), GL_RGBA8);
        GLCache::set("a", a);
        EXPECT_EQ(GLCache::fboCacheCount(), 0);
        EXPECT_TRUE(GLCache::get("a", 0).isEmpty());
    }
    EXPECT_EQ(GLCache::bufferCount(), 0);
}

TEST_F(GLCacheTest, GetChecksUidAndKeepsOrderOfUse)
{
    TSFbo a(QSize(8, 8), GL_RGBA8);
    GLCache::set("k", a);
    EXPECT_EQ(GLCache::get("k", 0).uid(), a.uid());
    EXPECT_EQ(GLCache::get("k", a.uid()).texture(), a.texture());
    EXPECT_TRUE(GLCache::get("k", a.uid() + 1).isEmpty());
    EXPECT_TRUE(GLCache::get("k", 0).isEmpty());
    EXPECT_TRUE(GLCache::get("missing").isEmpty());

    TSFbo empty;
    GLCache::set("e", empty);
    EXPECT_EQ(GLCache::fboCacheCount(), 0);
}

TEST_F(GLCacheTest, SameKeyReplacesAndSizesAddUp)
{
    TSFbo small(QSize(64, 64), GL_RGBA8);   // 16 KB
    TSFbo large(QSize(64, 64), GL_RGBA32F); // 64 KB
    TSFbo other(QSize(32, 32), GL_R16);     // 2 KB
    GLCache::set("x", small);
    GLCache::set("y", other);
    GLCache::set("x", large);
    EXPECT_EQ(GLCache::fboCacheCount(), 2);
    EXPECT_EQ(GLCache::fboCacheKB(), 66);
    EXPECT_TRUE(GLCache::release("x"));
    EXPECT_FALSE(GLCache::release("x"));
    EXPECT_EQ(GLCache::fboCacheKB(), 2);
}

TEST_F(GLCacheTest, MakeRoomTrimsLeastRecentlyUsedToTheEntryLimit)
{
    GLCache::setMax(10, 32, 1536000);
    // Allocating makes room too, so all images exist before any is cached.
    QVector<TSFbo> images;
    for (int i = 0; i < 12; ++i)
        images << TSFbo(QSize(4, 4 + i), GL_RGBA8);
    for (int i = 0; i < 12; ++i)
        GLCache::set(QString::number(i), images[i]);
    EXPECT_EQ(GLCache::fboCacheCount(), 12);
    GLCache::get("0"); // now the most recently used
    GLCache::makeRoom(0);
    EXPECT_EQ(GLCache::fboCacheCount(), 10);
    EXPECT_FALSE(GLCache::get("0").isEmpty());
    EXPECT_TRUE(GLCache::get("1").isEmpty());
    EXPECT_TRUE(GLCache::get("2").isEmpty());
    EXPECT_FALSE(GLCache::get("3").isEmpty());
}

TEST_F(GLCacheTest, MakeRoomEvictsForMemoryAndPoolsTheFramebuffers)
{
    const int base = TSFbo::totalKBytesUsed();
    GLCache::setMax(10, 32, base + 3000);
    {
        TSFbo a(QSize(512, 512), GL_RGBA8); // 1024 KB each
        GLCache::set("a", a);
    }
    // A new allocation asks for room for 8 bytes a pixel (2048 KB): the cached
    // entry no longer fits and goes; its framebuffer is reused at once.
    TSFbo b(QSize(512, 512), GL_RGBA8);
    EXPECT_EQ(GLCache::fboCacheCount(), 0);
    EXPECT_EQ(TSFbo::totalKBytesUsed(), base + 1024);
    GLCache::set("b", b);
    GLCache::set("c", TSFbo(QSize(100, 100), GL_R8)); // 9 KB
    b = TSFbo();
    EXPECT_EQ(TSFbo::totalKBytesUsed(), base + 1033);
    // 2000 KB more do not fit beside both entries: the older one goes to the
    // pool, which is then trimmed to what is left of the budget.
    GLCache::makeRoom(2000);
    EXPECT_EQ(GLCache::fboCacheCount(), 1);
    EXPECT_FALSE(GLCache::get("c").isEmpty());
    EXPECT_EQ(TSFbo::totalKBytesUsed(), base + 9);
    EXPECT_EQ(GLCache::bufferCount(), 0);
}

TEST_F(GLCacheTest, PoolIsHeldToASixthOfTheBudget)
{
    GLCache::setMax(10, 32, 60000 + TSFbo::totalKBytesUsed());
    {
        QVector<TSFbo> live;
        for (int i = 0; i < 6; ++i)
            live << TSFbo(QSize(512, 512), GL_RGBA16); // 2048 KB each
    }
    // Pooling stops once 10,000 KB are exceeded: the oldest goes for each newcomer.
    EXPECT_EQ(GLCache::bufferCount(), 5);
    EXPECT_EQ(GLCache::bufferKB(), 5 * 2048);

    GLCache::setMax(10, 2, 60000 + TSFbo::totalKBytesUsed());
    TSFbo(QSize(8, 8), GL_RGBA8);
    EXPECT_EQ(GLCache::bufferCount(), 2);
}

TEST_F(GLCacheTest, TexturesAreCachedWithoutUidCheck)
{
    cv::Mat m(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    ESTexture t(m, QOpenGLTexture::RGBA8_UNorm);
    GLCache::set("t", t);
    EXPECT_EQ(GLCache::getTexture("t").texture(), t.texture());
    EXPECT_TRUE(GLCache::getTexture("none").isEmpty());
    GLCache::set("empty", ESTexture());
    EXPECT_EQ(GLCache::fboCacheCount(), 1);
}

TEST_F(GLCacheTest, ClearAllLeavesEveryCounterAtZero)
{
    {
        TSFbo kept(QSize(32, 32), GL_RGBA8);
        GLCache::set("k", kept);
        TSFbo(QSize(40, 40), GL_RGBA8);
    }
    EXPECT_GT(GLCache::bufferCount(), 0);
    GLCache::clearAll();
    EXPECT_EQ(GLCache::fboCacheCount(), 0);
    EXPECT_EQ(GLCache::fboCacheKB(), 0);
    EXPECT_EQ(GLCache::bufferCount(), 0);
    EXPECT_EQ(GLCache::bufferKB(), 0);
}
