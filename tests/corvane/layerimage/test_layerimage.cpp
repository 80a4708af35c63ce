// Image layers: which resolution of a picture the worker fetches for a
// canvas and keeps in RAM, the default scale it tells its node, and the
// level of a texture resource it reads for a request, with alpha files,
// scrambled levels and broken descriptions.
#include "corvane/cacheram.h"
#include "corvane/corvane.h"
#include "corvane/glcolorspace.h"
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "corvane/teffectworker.h"
#include "core/testpaths.h"
#include "corvane/ttreenodelayerimage.h"
#include "corvane/ttreenodelayerimageworker.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The effect side: only the input the layer reads.
class HostWorker : public TEffectWorker
{
public:
    explicit HostWorker(uint uid) : TEffectWorker(QStringLiteral("LayerHost"), uid, 0) {}
    // The picture goes in twice, as the preprocessed input member and as state data under this
    // worker's own uid, so both ways of reading the host's input see the same image.
    void setInputImage(const TSMat& image)
    {
        m_preprocedInput = image;
        setStateData({{"uid", m_uid}, {"input", QVariant::fromValue(image)}, {"procMode", "PREVIEW"}});
    }
};

// Gives the tests a worker that can be made without a real rendering step: doProc() is a stub, and
// the using declarations make the loading and scaling methods callable from outside the class.
class ImageWorker : public TTreeNodeLayerImageWorker
{
public:
    using TTreeNodeLayerImageWorker::TTreeNodeLayerImageWorker;
    QString doProc(TSFbo&) override { return QString(); }
    // The class name is added to the caller's parameters, and the state is filed under the
    // worker's own uid, so a test lists just the values it cares about.
    void setParams(QVariantMap p)
    {
        p.insert("className", className());
        setStateData({{"uid", uid()}, {"params", p}});
    }
    using TTreeNodeLayerImageWorker::decMatKey;
    using TTreeNodeLayerImageWorker::layerFullSize;
    using TTreeNodeLayerImageWorker::loadedFboFromTSMat;
    using TTreeNodeLayerImageWorker::updateDefaultScaleXY;
};

// Each call allocates a new matrix with the same colour, so two results of one size differ in
// identity but not in pixels. With three channels the fourth scalar value, 255, is ignored.
TSMat solid(int width, int height, int type = CV_8UC3)
{
    return TSMat(cv::Mat(height, width, type, cv::Scalar(40, 120, 200, 255)));
}

// Joins the three things a load depends on: a GL context from the base fixture, a temporary
// texture folder and the static RAM cache. The worker is attached to the host as its root data,
// and each test gets a fresh pair.
class LayerImageTest : public vltest::GlResourceTest
{
protected:
    void SetUp() override
    {
        GlResourceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        Corvane::setTgrcFolder(dir.path());
        CacheRAM::setMax(200000);
        // The cache is static and outlives a test. Its keys are built from names such as
        // plain_2.jpg, so an entry left by an earlier test could be served in place of this test's
        // file.
        CacheRAM::clear();
        host.reset(new HostWorker(0x7f001001));
        worker.reset(new ImageWorker(QStringLiteral("ImageLayerUnderTest"), 0x7f001002, 0));
        worker->setRootData(host.get());
    }
    void TearDown() override
    {
        // The worker goes first because it was given the host as a plain pointer. The base fixture
        // comes last, so that cached buffers and workers are released before it tears down.
        worker.reset();
        host.reset();
        CacheRAM::clear();
        GlResourceTest::TearDown();
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // imwrite() takes three-channel data as BGR, so RGB input is swapped first, while a grey
    // matrix is written as it is. JPEG is lossy even at quality 100, which is why the pixel checks
    // allow a difference of 2 or 3.
    void writeJpeg(const QString& name, const cv::Mat& rgbOrGrey) const
    {
        cv::Mat out = rgbOrGrey;
        if (out.channels() == 3)
            cv::cvtColor(rgbOrGrey, out, cv::COLOR_RGB2BGR);
        ASSERT_TRUE(cv::imwrite(path(name).toStdString(), out, {cv::IMWRITE_JPEG_QUALITY, 100}));
    }
    void writeDescription(const QString& guid, const QByteArray& json) const
    {
        ASSERT_TRUE(vltest::writeFile(path(guid + ".json"), json));
    }
    QTemporaryDir dir;
    std::unique_ptr<HostWorker> host;
    std::unique_ptr<ImageWorker> worker;
};

TEST_F(LayerImageTest, PictureIsReducedJustEnoughAndKeptInRam)
{
    // The 4000 by 3000 table at a tenth of the size.
    const TSMat image = solid(400, 300);
    // The larger of the two side ratios decides, so the result still covers the request: 100/400
    // is 0.25 and 100/300 is 0.333, giving a third and 100 rows. At 380 by 290 the ratio is about
    // 0.97 and the picture stays whole. At 10 by 10 it would be 0.033, but the scale stops at 0.1,
    // giving 30 rows.
    const struct
    {
        QSize request;
        float scale;
        int rows;
    } rows[] = {{{100, 100}, 1.0f / 3.0f, 100}, {{380, 290}, 1.0f, 300}, {{10, 10}, 0.1f, 30}};
    for (const auto& row : rows) {
        const TSFbo f = worker->loadedFboFromTSMat(image, "PREVIEW", row.request, worker->decMatKey());
        EXPECT_FLOAT_EQ(f.scale(), row.scale) << row.request.width();
        EXPECT_NEAR(f.height(), row.rows, 1) << row.request.width();
    }
    // The same request again serves the kept reduction; a new picture replaces it.
    worker->loadedFboFromTSMat(image, "PREVIEW", {100, 100}, worker->decMatKey());
    // The address of the pixel buffer is compared, not the pixels: a reduction made again would
    // look the same but lie elsewhere.
    const uchar* kept = CacheRAM::getTSMat(worker->decMatKey()).mat().data;
    worker->loadedFboFromTSMat(image, "PREVIEW", {100, 100}, worker->decMatKey());
    EXPECT_EQ(CacheRAM::getTSMat(worker->decMatKey()).mat().data, kept);
    // Size and colour equal those of the first picture, so the worker can tell them apart only by
    // identity. Keeping the old reduction here would show a stale picture for a new one.
    const TSMat other = solid(400, 300);
    worker->loadedFboFromTSMat(other, "PREVIEW", {100, 100}, worker->decMatKey());
    EXPECT_NE(CacheRAM::getTSMat(worker->decMatKey()).mat().data, kept);
    EXPECT_NE(CacheRAM::getTSMat(worker->decMatKey()).uid(), 0u);
}

TEST_F(LayerImageTest, DefaultScaleKeepsThePictureAspectOnce)
{
    // A 600 by 400 picture fitted into the 300 by 300 input fills the width and takes 200 of 300
    // rows, hence 1.0 and 0.667.
    host->setInputImage(solid(300, 300));
    worker->setParams({{"textureType", 1}, {"image", QVariant::fromValue(solid(600, 400))}});
    QSignalSpy told(worker.get(), &TTreeNodeLayerImageWorker::defaultScaleChanged);
    const QSizeF d = worker->updateDefaultScaleXY();
    EXPECT_DOUBLE_EQ(d.width(), 1.0);
    EXPECT_NEAR(d.height(), 0.667, 0.001);
    EXPECT_EQ(told.count(), 1);
    // With nothing changed since the first call, the result is (-1, -1) and no signal follows, so
    // the node is not told the same default twice.
    EXPECT_EQ(worker->updateDefaultScaleXY(), QSizeF(-1, -1));
    EXPECT_EQ(told.count(), 1);

    vltest::MessageLog log;
    // An unknown type has no picture to measure: the size comes back as (-1, -1) and the reason
    // goes to the log.
    worker->setParams({{"textureType", 7}});
    EXPECT_EQ(worker->layerFullSize(), QSize(-1, -1));
    EXPECT_TRUE(log.contains("no such textureType"));
}

TEST_F(LayerImageTest, JpegLevelsWithAlphaAndScrambling)
{
    const QString guid = "0a1b2c3d-0000-4000-8000-00000000abcd";
    // The files are far smaller than the sizes declared in the description. Levels are chosen by
    // the declared size, while the size of the loaded buffer tells which file was read.
    const QSize dims[] = {{256, 192}, {128, 96}, {64, 48}, {32, 24}};
    for (int i = 0; i < 4; ++i) {
        writeJpeg(QString("plain_%1.jpg").arg(i), cv::Mat(dims[i].height(), dims[i].width(), CV_8UC3, cv::Scalar(200, 120, 40)));
        writeJpeg(QString("alpha_%1.jpg").arg(i), cv::Mat(dims[i].height(), dims[i].width(), CV_8UC1, cv::Scalar(100)));
    }
    writeDescription(guid, R"({"type": "JPEGMipmaps", "alpha": true, "mipmaps": [
        {"size": {"width": 4000, "height": 3000}, "file": "plain_0.jpg", "alpha": "alpha_0.jpg"},
        {"size": {"width": 2000, "height": 1500}, "file": "plain_1.jpg", "alpha": "alpha_1.jpg"},
        {"size": {"width": 1000, "height": 750}, "file": "plain_2.jpg", "alpha": "alpha_2.jpg"},
        {"size": {"width": 500, "height": 375}, "file": "plain_3.jpg", "alpha": "alpha_3.jpg"}]})");
    const TResource resource(guid, "JPEGMipmaps");
    // A level is taken once 0.6 times its mean side falls below the request. For 1000 the values
    // 2100 and 1050 are too large and 525 fits, so the third level, declared as 1000 by 750, is
    // read.
    const struct
    {
        QSize request;
        QSize loaded;
    } rows[] = {
        {{1000, 1000}, dims[2]},  // 0.6 x the means: 2100, 1050, 525
        {{1000, 200}, dims[2]},   // a short side is raised alone
        {{200, 1000}, dims[3]},   // width 320 reaches no level: the last
        {{5000, 5000}, dims[0]},
    };
    for (const auto& row : rows) {
        const TSFbo f = worker->loadedFboFromData(resource, row.request);
        EXPECT_EQ(f.size(), row.loaded) << row.request.width() << "x" << row.request.height();
    }
    const cv::Mat plain = worker->loadedFboFromData(resource, {1000, 1000}).dataToMat(CV_8UC4, true);
    EXPECT_NEAR(plain.at<cv::Vec4b>(3, 3)[3], 100, 2);
    // Served from RAM afterwards, even with the file gone.
    EXPECT_FALSE(CacheRAM::getFbo("plain_2.jpg_tRC").isEmpty());
    // With the colour file gone, the right size at the next load can come only from the cache.
    ASSERT_TRUE(QFile::remove(path("plain_2.jpg")));
    EXPECT_EQ(worker->loadedFboFromData(resource, {1000, 1000}).size(), dims[2]);

    // A missing chosen level falls back to the last one and is not kept.
    ASSERT_TRUE(QFile::remove(path("plain_1.jpg")));
    // 1800 lies between 1050 and 2100, so the 2000 by 1500 level is chosen, and its file was just
    // removed. Keeping the fallback under that level's name would go on serving the smallest
    // picture in its place.
    EXPECT_EQ(worker->loadedFboFromData(resource, {1800, 1800}).size(), dims[3]);
    EXPECT_TRUE(CacheRAM::getFbo("plain_1.jpg_tRC").isEmpty());

    // A scrambled level gives back the same colour and alpha as the plain one.
    cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(200, 120, 40)), alpha(48, 64, CV_8UC1, cv::Scalar(100));
    // Scrambling works in place on the matrices and has to come before they are written, so that
    // the files hold scrambled pixels and the loader has to undo it.
    GlColorSpace::scrambleRGB(colour);
    GlColorSpace::scrambleA(alpha);
    writeJpeg("mixed.jpg", colour);
    writeJpeg("mixed_a.jpg", alpha);
    const QString scrambledGuid = "0a1b2c3d-0000-4000-8000-00000000abce";
    writeDescription(scrambledGuid, R"({"type": "JPEGMipmaps", "alpha": true, "scrambled": true, "mipmaps": [
        {"size": {"width": 1000, "height": 750}, "file": "mixed.jpg", "alpha": "mixed_a.jpg"}]})");
    const cv::Mat unscrambled = worker->loadedFboFromData(TResource(scrambledGuid, "JPEGMipmaps"), {1000, 1000})
                                    .dataToMat(CV_8UC4, true);
    ASSERT_EQ(unscrambled.size(), cv::Size(64, 48));
    // Both pictures are 64 by 48 and come from the same colour and alpha, so the same position can
    // be compared. The tolerance of 3 covers the JPEG loss on both sides.
    const cv::Vec4b a = unscrambled.at<cv::Vec4b>(5, 5), b = plain.at<cv::Vec4b>(5, 5);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(a[c], b[c], 3) << "channel " << c;
}

// A level whose alpha file does not match its colour file (another size, or
// a colour file that is not three 8-bit channels) gives no picture, says so
// and is not kept, so a later layer asking for it does not get it either.
TEST_F(LayerImageTest, LevelsWhoseAlphaDoesNotPairGiveNoPicture)
{
    writeJpeg("colour.jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 120, 40)));
    writeJpeg("grey.jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)));
    // This one is a PNG because JPEG cannot hold a fourth channel.
    ASSERT_TRUE(cv::imwrite(path("rgba.png").toStdString(), cv::Mat(48, 64, CV_8UC4, cv::Scalar(1, 2, 3, 4))));
    writeJpeg("alpha.jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(100)));
    writeJpeg("alpha_small.jpg", cv::Mat(24, 32, CV_8UC1, cv::Scalar(100)));
    const struct
    {
        const char* name;
        const char* colour;
        const char* alpha;
    } rows[] = {
        {"alpha of another size", "colour.jpg", "alpha_small.jpg"},
        {"grey colour file", "grey.jpg", "alpha.jpg"},
        {"colour file with four channels", "rgba.png", "alpha.jpg"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is padded to two digits, giving endings 0100, 0101 and 0102. Each row thus
        // has a guid and a description of its own.
        const QString guid = QString("0a1b2c3d-0000-4000-8000-0000000001%1").arg(n++, 2, 10, QChar('0'));
        writeDescription(guid, QString(R"({"type": "JPEGMipmaps", "alpha": true, "mipmaps": [
            {"size": {"width": 640, "height": 480}, "file": "%1", "alpha": "%2"}]})")
                                   .arg(row.colour, row.alpha)
                                   .toUtf8());
        // A new log for each row, so that a message from an earlier row cannot satisfy the check.
        vltest::MessageLog log;
        EXPECT_TRUE(worker->loadedFboFromData(TResource(guid, "JPEGMipmaps"), {500, 500}).isEmpty());
        EXPECT_TRUE(log.contains("do not pair"));
        EXPECT_TRUE(CacheRAM::getFbo(QString(row.colour) + "_tRC").isEmpty()) << "kept for later layers";
    }
    // The same colour file with a matching alpha is a picture.
    writeDescription("0a1b2c3d-0000-4000-8000-000000000199", R"({"type": "JPEGMipmaps", "alpha": true, "mipmaps": [
        {"size": {"width": 640, "height": 480}, "file": "colour.jpg", "alpha": "alpha.jpg"}]})");
    // colour.jpg was refused in the first row and has the same cache name here, so this also shows
    // that the refusal left nothing behind.
    EXPECT_EQ(worker->loadedFboFromData(TResource("0a1b2c3d-0000-4000-8000-000000000199", "JPEGMipmaps"), {500, 500})
                  .size(),
              QSize(64, 48));
}

TEST_F(LayerImageTest, DdsLevelsByTheirMeanSide)
{
    // One-colour DXT1 files whose own sizes tell which level was read.
    auto dds = [](int width, int height) {
        QByteArray file(128, '\0');
        file.replace(0, 4, "DDS ");
        auto put = [&file](int offset, quint32 v) { qToLittleEndian(v, reinterpret_cast<uchar*>(file.data()) + offset); };
        put(4, 124);
        put(8, 0x1 | 0x2 | 0x4 | 0x1000);
        put(12, quint32(height));
        put(16, quint32(width));
        put(76, 32);
        put(80, 0x4);
        file.replace(84, 4, "DXT1");
        QByteArray block(8, '\0');
        // In a DXT1 block the first two bytes are a 5-6-5 colour, here full red. The remaining
        // zero bytes make every pixel index point to it.
        qToLittleEndian(quint16(0xF800), reinterpret_cast<uchar*>(block.data()));
        // A block covers 4 by 4 pixels and partial blocks count as whole ones: side 64 needs 16 x
        // 16 = 256 blocks, side 8 needs 4.
        for (int i = 0; i < ((width + 3) / 4) * ((height + 3) / 4); ++i)
            file += block;
        return file;
    };
    const int sides[] = {64, 32, 16, 8};
    for (int s : sides)
        ASSERT_TRUE(vltest::writeFile(path(QString("level%1.dds").arg(s)), dds(s, s)));
    const QString guid = "11111111-2222-4333-8444-555555555555";
    writeDescription(guid, R"({"type": "DDSMipmaps", "mipmaps": [
        {"size": {"width": 4096, "height": 4096}, "file": "level64.dds"},
        {"size": {"width": 2048, "height": 2048}, "file": "level32.dds"},
        {"size": {"width": 1024, "height": 1024}, "file": "level16.dds"},
        {"size": {"width": 512, "height": 512}, "file": "level8.dds"}]})");
    const TResource resource(guid, "DDSMipmaps");
    EXPECT_EQ(worker->loadedFboFromData(resource, {1000, 1000}).size(), QSize(16, 16));  // 1666 > 1024 first
    // 3000 / 0.6 is 5000, above the largest mean side of 4096, so the first level is taken.
    EXPECT_EQ(worker->loadedFboFromData(resource, {3000, 3000}).size(), QSize(64, 64));
    // This level was loaded two calls ago, yet with its file gone the same request falls back to
    // the last level: it is not served from RAM as a JPEG level is.
    ASSERT_TRUE(QFile::remove(path("level16.dds")));
    EXPECT_EQ(worker->loadedFboFromData(resource, {1000, 1000}).size(), QSize(8, 8));
}

TEST_F(LayerImageTest, MissingOrBrokenDescriptionsGiveNoPicture)
{
    const QString guid = "abcdef01-2345-4678-89ab-cdef01234567";
    const TResource resource(guid, "JPEGMipmaps");
    {
        // The log lives in its own block, so it collects the messages of this load alone.
        vltest::MessageLog log;
        EXPECT_TRUE(worker->loadedFboFromData(resource, {500, 500}).isEmpty());
        EXPECT_TRUE(log.contains("ERROR: textureType is not supported"));
        EXPECT_TRUE(log.contains("load texture failure"));
    }
    // The file now exists but cannot be parsed, which has to end in an empty result just like the
    // absent one.
    writeDescription(guid, "{ this is not json");
    EXPECT_TRUE(worker->loadedFboFromData(resource, {500, 500}).isEmpty());
    // Not remembered: the mended description is read at the next call.
    writeJpeg("fixed.jpg", cv::Mat(12, 16, CV_8UC3, cv::Scalar(10, 20, 30)));
    writeDescription(guid, R"({"type": "JPEGMipmaps", "mipmaps": [
        {"size": {"width": 160, "height": 120}, "file": "fixed.jpg"}]})");
    // The same guid has failed twice by now, so a remembered failure would show here as an empty
    // result.
    EXPECT_EQ(worker->loadedFboFromData(resource, {500, 500}).size(), QSize(16, 12));
    // A level file that cannot be read: nothing, without a colour conversion.
    writeDescription("abcdef01-2345-4678-89ab-cdef01234568", R"({"type": "JPEGMipmaps", "mipmaps": [
        {"size": {"width": 160, "height": 120}, "file": "absent.jpg"}]})");
    EXPECT_TRUE(worker->loadedFboFromData(TResource("abcdef01-2345-4678-89ab-cdef01234568", ""), {500, 500}).isEmpty());
}

TEST_F(LayerImageTest, NewImageLayerNode)
{
    TTreeNodeLayerImage layer(QStringLiteral("ImageLayerNodeUnderTest"), 100);
    EXPECT_EQ(layer.textureType(), 0);
    EXPECT_FLOAT_EQ(layer.opacity(), 0.5f);
    EXPECT_EQ(layer.inputType(), int(TTreeNode::INPUT_NONE));
    EXPECT_TRUE(layer.image().isEmpty());
    // The property is a QVariant, so the resource has to be taken out of it before its guid can be
    // read.
    EXPECT_TRUE(layer.textureGuid().value<TResource>().guid().isEmpty());
    const TSMat picture = solid(20, 10);
    QSignalSpy changed(&layer, &TTreeNodeLayerImage::imageChanged);
    layer.setImage(picture);
    EXPECT_EQ(changed.count(), 1);
    // Same uid and size: no change, whatever the pixels.
    TSMat same(cv::Mat(10, 20, CV_8UC3, cv::Scalar::all(0)));
    // Uid and size are what setImage() compares. Code that alters pixels in place therefore has to
    // give the picture a new uid, or the node emits no change.
    same.setUid(picture.uid());
    layer.setImage(same);
    EXPECT_EQ(changed.count(), 1);
}

}
