// GPU image handles: the null image, sharing and copy-on-write, the framebuffer
// pool, and the counters of GPU memory held by images.
#include <opencv2/imgcodecs.hpp>
#include <QTemporaryDir>
#include "core/messagelog.h"
#include "core/testimages.h"
#include "corvane/corvaneresources.h"
#include "corvane/glcache.h"
#include "gl/glfixture.h"
#include "corvane/tsfbo.h"

using TSFboTest = vltest::GlResourceTest;

TEST_F(TSFboTest, NullImage)
{
    const TSFbo n;
    EXPECT_TRUE(n.isEmpty());
    EXPECT_EQ(n.uid(), 0u);
    // The null image reports 0 by 0, which differs from a default QSize with its -1 by -1.
    EXPECT_EQ(n.size(), QSize(0, 0));
    EXPECT_EQ(n.texture(), 0u);
    EXPECT_EQ(n.channels(), 0);
    // A ratio of 0 to 0 has no value, so the null image answers 1.
    EXPECT_FLOAT_EQ(n.aspect(), 1.0f);
    EXPECT_FALSE(n.hasAlpha());
    EXPECT_EQ(n.textureSizeKB(), 0);

    // Taken before the zero-width request, which must end as a null image without leaving anything
    // in the pool.
    const int pooled = GLCache::bufferCount();
    const TSFbo zero(QSize(0, 10), GL_RGBA16F);
    EXPECT_TRUE(zero.isEmpty());
    EXPECT_EQ(zero.uid(), 0u);
    EXPECT_EQ(GLCache::bufferCount(), pooled);
}

TEST_F(TSFboTest, FormatTables)
{
    struct Row { uint format; int bytes; int channels; bool alpha; };
    // GL_RGB10_A2 is listed with three channels and no alpha: its two alpha bits are not counted
    // as a usable channel.
    const Row rows[] = {
        {GL_R8, 1, 1, false},        {GL_R16, 2, 1, false},      {GL_RG8, 2, 2, false},
        {GL_R16F, 2, 1, false},      {GL_RGBA8, 4, 4, true},     {GL_RGB10_A2, 4, 3, false},
        {GL_RG16, 4, 2, false},      {GL_R32F, 4, 1, false},     {GL_RG16F, 4, 2, false},
        {GL_R11F_G11F_B10F, 4, 3, false}, {GL_RGB16, 6, 3, false}, {GL_RGB16F, 6, 3, false},
        {GL_RGBA16, 8, 4, true},     {GL_RG32F, 8, 2, false},    {GL_RGBA16F, 8, 4, true},
        {GL_RGB32F, 12, 3, false},   {GL_RGBA32F, 16, 4, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TSFbo::bytesPerPixel(r.format), r.bytes) << r.format;
        EXPECT_EQ(TSFbo::channels(r.format), r.channels) << r.format;
        EXPECT_EQ(TSFbo::hasAlpha(r.format), r.alpha) << r.format;
        // Of the listed formats only GL_RGB32F is not preferred, although it can still be rendered
        // to.
        EXPECT_EQ(TSFbo::isPreferedFormat(r.format), r.format != GL_RGB32F) << r.format;
        // Every format the system renders to must be renderable here.
        const TSFbo image(QSize(3, 2), r.format);
        EXPECT_FALSE(image.isEmpty()) << r.format;
        EXPECT_EQ(image.internalFormat(), r.format);
    }
    // The log opens after the loop, so it counts only the two calls on GL_RGB8. That format is not
    // in the table, and its size falls back to 4 bytes.
    vltest::MessageLog log;
    EXPECT_EQ(TSFbo::bytesPerPixel(GL_RGB8), 4);
    EXPECT_FALSE(TSFbo::isPreferedFormat(GL_RGB8));
    EXPECT_EQ(log.count("unknown format, please Add"), 1);
    EXPECT_EQ(log.count("Error!!! - unsupported format: "), 1);
}

TEST_F(TSFboTest, ReleasedFramebufferIsReusedBySameSizeAndFormatOnly)
{
    GLuint texture = 0;
    uint firstUid = 0;
    {
        TSFbo a(QSize(100, 100), GL_RGBA16);
        texture = a.texture();
        firstUid = a.uid();
        // 100 * 100 pixels at 8 bytes are 80000 bytes, or 78.125 KB, reported as 78.
        EXPECT_EQ(a.textureSizeKB(), 78);
    }
    // Leaving the block released the only handle, so the framebuffer moved to the pool instead of
    // being deleted.
    EXPECT_EQ(GLCache::bufferCount(), 1);
    EXPECT_EQ(GLCache::bufferKB(), 78);

    TSFbo other(QSize(100, 100), GL_RGBA16F);
    // This format also takes 8 bytes per pixel at the same size, yet the pooled buffer must not be
    // used, because the format itself has to match.
    EXPECT_NE(other.texture(), texture);
    EXPECT_EQ(GLCache::bufferCount(), 1);

    TSFbo again(QSize(100, 100), GL_RGBA16);
    EXPECT_EQ(again.texture(), texture);
    // The texture is recycled but the image is a new one, so a uid remembered from the old image
    // must not match it.
    EXPECT_NE(again.uid(), firstUid);
    EXPECT_EQ(GLCache::bufferCount(), 0);
    EXPECT_EQ(GLCache::bufferKB(), 0);
}

TEST_F(TSFboTest, BindingASharedImageDetachesAndKeepsTheOtherPixels)
{
    const cv::Mat pixels = vltest::randomMat(20, 30, CV_8UC4);
    TSFbo a(pixels, 0, true);
    TSFbo b = a;
    EXPECT_EQ(a.texture(), b.texture());
    const uint uid = a.uid();

    // Binding opens the image for drawing, so b has to move to its own framebuffer first;
    // otherwise the clear below would also paint a red.
    ASSERT_TRUE(b.bind());
    gl()->glViewport(0, 0, b.width(), b.height());
    gl()->glClearColor(1, 0, 0, 1);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    b.release();

    EXPECT_NE(a.texture(), b.texture());
    EXPECT_EQ(a.uid(), uid);
    // Drawing may change the pixels, so the bound image takes a new uid while the untouched one
    // keeps its own.
    EXPECT_NE(b.uid(), uid);
    EXPECT_EQ(vltest::maxAbsDiff(a.dataToMat(CV_8UC4, true), pixels), 0.0);
    const cv::Mat red = b.dataToMat(CV_8UC4, true);
    EXPECT_EQ(red.at<cv::Vec4b>(7, 9), cv::Vec4b(255, 0, 0, 255));
}

TEST_F(TSFboTest, SettersDetachOnlyOnChangeAndCloneCopiesPixels)
{
    const cv::Mat pixels = vltest::randomMat(8, 8, CV_16UC4);
    TSFbo a(pixels, 0, true);
    a.setName("n");
    TSFbo b = a;
    b.setName("n");
    // The scale differs from 1 only by a tiny rounding amount, which counts as no change and must
    // not cost a copy.
    b.setScale(1.000001f);
    EXPECT_EQ(b.texture(), a.texture());

    b.setScale(0.5f);
    EXPECT_NE(b.texture(), a.texture());
    // A new scale needs separate storage but leaves the pixels alone, so the uid stays, in
    // contrast to bind().
    EXPECT_EQ(b.uid(), a.uid());
    EXPECT_FLOAT_EQ(a.scale(), 1.0f);
    EXPECT_EQ(vltest::maxAbsDiff(b.dataToMat(CV_16UC4, true), pixels), 0.0);

    const TSFbo c = a.clone();
    // clone() copies the pixels at once instead of waiting for a write. The copy still equals a
    // and shares its uid.
    EXPECT_NE(c.texture(), a.texture());
    EXPECT_EQ(c.uid(), a.uid());
    EXPECT_EQ(c.name(), QString("n"));
    EXPECT_TRUE(c == a);
    EXPECT_EQ(vltest::maxAbsDiff(c.dataToMat(CV_16UC4, true), pixels), 0.0);
}

TEST_F(TSFboTest, CountersFollowLiveImagesAndReturnToZero)
{
    // The totals cover the whole process, so the checks are made relative to their values at the
    // start.
    const int count0 = TSFbo::count();
    const int kb0 = TSFbo::totalKBytesUsed();
    {
        TSFbo a(QSize(64, 64), GL_RGBA16F); // 32 KB
        TSFbo b(QSize(64, 32), GL_R8);      // 2 KB
        TSFbo shared = a;
        // Three handles but two framebuffers: shared adds neither to the count nor to the
        // kilobytes.
        EXPECT_EQ(TSFbo::count(), count0 + 2);
        EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0 + 34);
        // The peak may come from earlier images, so only a lower bound can be checked.
        EXPECT_GE(TSFbo::maxKBytesUsed(), kb0 + 34);
        GLCache::set("kept", a);
    }
    // The cached image stays counted until the cache lets it go.
    EXPECT_EQ(TSFbo::count(), count0 + 1);
    GLCache::clearAll();
    EXPECT_EQ(TSFbo::count(), count0);
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0);
    TSFbo::resetMaxKBbytes();
    // Resetting brings the peak down to the current use, not to zero.
    EXPECT_EQ(TSFbo::maxKBytesUsed(), kb0);

    // One call adjusts both totals: a positive amount also adds one image to the count, and a
    // negative amount takes one off.
    TSFbo::incTotalKBytesUsed(648);
    EXPECT_EQ(TSFbo::count(), count0 + 1);
    TSFbo::incTotalKBytesUsed(-648);
    EXPECT_EQ(TSFbo::count(), count0);
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0);
}

TEST_F(TSFboTest, MetatypeHashesByUid)
{
    const TSFbo a(QSize(4, 4), GL_RGBA8);
    // The hash of a wrapped image is its uid itself, so images with equal uids hash alike without
    // their pixels being read.
    EXPECT_EQ(TUid::hash(QVariant::fromValue(a)), a.uid());
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<TSFbo>()), "TSFbo");
}

TEST_F(TSFboTest, AdoptedFramebufferKeepsGivenUid)
{
    auto* raw = new QOpenGLFramebufferObject(QSize(10, 10), QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                             GL_RGBA8);
    // Taken after the raw framebuffer was created, so the increase inside the block comes from
    // wrapping it.
    const int count0 = TSFbo::count();
    {
        TSFbo adopted(raw, 4242);
        EXPECT_EQ(adopted.uid(), 4242u);
        EXPECT_EQ(TSFbo::count(), count0 + 1);
    }
    EXPECT_EQ(TSFbo::count(), count0);
    // Without a framebuffer the given uid 7 is dropped, and the result is the ordinary null image
    // with uid 0.
    EXPECT_TRUE(TSFbo(nullptr, 7).isEmpty());
    EXPECT_EQ(TSFbo(nullptr, 7).uid(), 0u);
}

// A stray imshow in a pass must neither open a window nor write anything
// unless debug output was asked for; with a debug folder it writes the pixels.
TEST_F(TSFboTest, ImshowStaysQuietUnlessDebugOutputIsAskedFor)
{
    // qgetenv gives a null array for an unset variable and a non-null one for a variable set to
    // nothing. The loop at the end relies on this to unset or restore each one.
    const QByteArray oldDir = qgetenv("VL_DEBUG_DIR");
    const QByteArray oldWindow = qgetenv("VL_DEBUG_WINDOW");
    // Both variables are cleared so that the quiet part does not depend on the environment the
    // tests are started in.
    qunsetenv("VL_DEBUG_DIR");
    qunsetenv("VL_DEBUG_WINDOW");
    const TSFbo image(QSize(4, 3), GL_RGBA8, QColor(255, 0, 0));
    {
        vltest::MessageLog log;
        image.imshow("quiet");
        image.imshow("quiet", false);
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join("\n").toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("VL_DEBUG_DIR", dir.path().toUtf8());
    image.imshow("dbg");
    // IMREAD_UNCHANGED keeps the alpha channel; the default mode would convert to three channels
    // and fail the type check.
    const cv::Mat written = cv::imread(dir.filePath("dbg.tif").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC4);
    EXPECT_EQ(written.size(), cv::Size(4, 3));
    EXPECT_EQ(written.at<cv::Vec4b>(2, 3), cv::Vec4b(0, 0, 255, 255)); // blue-first on disk
    for (const auto& [name, value] : {std::make_pair("VL_DEBUG_DIR", oldDir), std::make_pair("VL_DEBUG_WINDOW", oldWindow)}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}
