// Textures: DDS files with DXT1/3/5 blocks written here (valid, truncated and
// hostile), uploads of CPU images, sharing and the KB total.
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "core/testimages.h"
#include "corvane/estexture.h"
#include "corvane/cvutils.h"
#include "corvane/imageio/imageiomanager.h"
#include "core/testpaths.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/tsfbo.h"
#include "corvane/tsmat.h"
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <QtCore/QtEndian>

namespace {
using ESTextureTest = vltest::GlResourceTest;

struct Rgb565
{
    // Red and blue range from 0 to 31, green from 0 to 63. A larger value would spill into the
    // neighbouring field in packed().
    int r, g, b; // 5, 6 and 5 bits
    // Red takes the top bits: {10, 40, 20} gives 20480 + 1280 + 20 = 21780.
    quint16 packed() const { return quint16((r << 11) | (g << 5) | b); }
    // Widens to 8 bits by repeating the top bits at the bottom, so that the maximum becomes 255:
    // 31 gives 248 + 7. {10, 40, 20} becomes 82, 162, 165.
    cv::Vec4b expanded(uchar alpha) const
    {
        return cv::Vec4b(uchar((r << 3) | (r >> 2)), uchar((g << 2) | (g >> 4)), uchar((b << 3) | (b >> 2)), alpha);
    }
};

// Writes in file order whatever the byte order of the machine. Nothing checks the offset: the
// array must reach four bytes past it.
void put32(QByteArray& b, int offset, quint32 v) { qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()) + offset); }

// Two 16-bit colours followed by four bytes of 2-bit indices. With both colours equal, the order
// of the two, which selects the DXT1 mode, makes no difference to index 0.
QByteArray colourBlock(const Rgb565& c)
{
    QByteArray block(8, '\0');
    qToLittleEndian(c.packed(), reinterpret_cast<uchar*>(block.data()));
    qToLittleEndian(c.packed(), reinterpret_cast<uchar*>(block.data()) + 2);
    return block; // all indices 0: every texel takes colour 0
}

// One solid colour per level; DXT3 alpha nibble 8 (136), DXT5 alpha 200.
QByteArray dds(const char* fourCC, int width, int height, int mipCount, const QVector<Rgb565>& levelColours)
{
    // Four bytes of magic and a header of 124; the blocks are appended behind it.
    QByteArray file(128, '\0');
    file.replace(0, 4, "DDS ");
    put32(file, 4, 124);
    put32(file, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
    put32(file, 12, quint32(height));
    put32(file, 16, quint32(width));
    put32(file, 28, quint32(mipCount));
    put32(file, 76, 32);
    put32(file, 80, 0x4);
    file.replace(84, 4, fourCC);
    const bool dxt1 = qstrcmp(fourCC, "DXT1") == 0;
    const bool dxt5 = qstrcmp(fourCC, "DXT5") == 0;
    int w = width, h = height;
    // A count of 0 is written to the header as it is, but level 0 still gets its blocks.
    for (int level = 0; level < qMax(1, mipCount); ++level) {
        // Sizes round up to whole blocks of 4 x 4: 13 x 7 needs 4 * 2 = 8, 6 x 3 needs 2 and 3 x 1
        // needs 1.
        const int blocks = ((w + 3) / 4) * ((h + 3) / 4);
        QByteArray block;
        if (!dxt1) {
            QByteArray alpha(8, '\0');
            if (dxt5) {
                // The first alpha end point is 200. The six index bytes stay 0, so every texel
                // takes it and the 10 goes unused.
                alpha[0] = char(200);
                alpha[1] = char(10);
            } else {
                // Two nibbles of 8 per byte; a nibble widens by 17, so 8 * 17 = 136.
                alpha.fill(char(0x88));
            }
            block += alpha;
        }
        // Levels without a colour in the list become pure red, which lets callers pass an empty
        // list.
        block += colourBlock(levelColours.value(level, Rgb565{31, 0, 0}));
        for (int i = 0; i < blocks; ++i)
            file += block;
        // Halves with rounding down and stops at 1: 13, 6, 3 and 7, 3, 1.
        w = qMax(1, w / 2);
        h = qMax(1, h / 2);
    }
    return file;
}

// Asks the driver for the size of the level and for its pixels as RGBA bytes. Compressed levels
// come back decoded, and formats without alpha get 255. The texture's context must be current.
cv::Mat readLevel(const ESTexture& t, int level, QOpenGLFunctions_3_3_Core* gl)
{
    t.bind();
    GLint w = 0, h = 0;
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    cv::Mat m(h, w, CV_8UC4);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, m.data);
    t.release();
    return m;
}

// Meaningful for compressed formats only; OpenGL reports an error for this query on others.
GLint compressedSize(const ESTexture& t, int level, QOpenGLFunctions_3_3_Core* gl)
{
    t.bind();
    GLint size = 0;
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    t.release();
    return size;
}

// An empty matrix counts as equal, so callers check first that the texture is not empty.
bool allEqual(const cv::Mat& m, const cv::Vec4b& v)
{
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (m.at<cv::Vec4b>(y, x) != v)
                return false;
    return true;
}
}

TEST_F(ESTextureTest, Dxt1LevelsUploadWithTheirBlockSizes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("levels.dds");
    // A different colour per level, so that a level uploaded from the wrong place in the file
    // shows up as the wrong colour.
    const QVector<Rgb565> colours{{31, 0, 0}, {0, 63, 0}, {0, 0, 31}};
    ASSERT_TRUE(vltest::writeFile(path, dds("DXT1", 13, 7, 3, colours)));
    const ESTexture t(path, true, false, false, QOpenGLTexture::Repeat);
    ASSERT_FALSE(t.isEmpty());
    EXPECT_EQ(t.size(), QSize(13, 7));
    EXPECT_EQ(t.uid(), 0u);
    EXPECT_EQ(t.wrapMode(), QOpenGLTexture::Repeat);
    EXPECT_EQ(t.qGLTexture()->format(), QOpenGLTexture::RGBA_DXT1);
    EXPECT_EQ(t.qGLTexture()->minificationFilter(), QOpenGLTexture::NearestMipMapLinear);
    // 4 x 2, 2 x 1 and 1 block of 8 bytes.
    EXPECT_EQ(compressedSize(t, 0, gl()), 64);
    EXPECT_EQ(compressedSize(t, 1, gl()), 16);
    EXPECT_EQ(compressedSize(t, 2, gl()), 8);
    for (int level = 0; level < 3; ++level)
        EXPECT_TRUE(allEqual(readLevel(t, level, gl()), colours[level].expanded(255))) << level;
}

TEST_F(ESTextureTest, Dxt3AndDxt5CarryTheirAlpha)
{
    QTemporaryDir dir;
    const Rgb565 c{10, 40, 20};
    ASSERT_TRUE(vltest::writeFile(dir.filePath("a.dds"), dds("DXT3", 8, 8, 2, {c, c})));
    ASSERT_TRUE(vltest::writeFile(dir.filePath("b.dds"), dds("DXT5", 16, 4, 1, {c})));
    const ESTexture t3(dir.filePath("a.dds"), true, false);
    const ESTexture t5(dir.filePath("b.dds"), true, false);
    ASSERT_FALSE(t3.isEmpty());
    ASSERT_FALSE(t5.isEmpty());
    EXPECT_EQ(t3.qGLTexture()->format(), QOpenGLTexture::RGBA_DXT3);
    EXPECT_EQ(t5.qGLTexture()->format(), QOpenGLTexture::RGBA_DXT5);
    // Reads the second level, 4 x 4 and so a single block, to cover the step past level 0 with
    // 16-byte blocks.
    EXPECT_TRUE(allEqual(readLevel(t3, 1, gl()), c.expanded(136)));
    EXPECT_TRUE(allEqual(readLevel(t5, 0, gl()), c.expanded(200)));
    // A shader reads the same texels as the driver's decoder.
    const cv::Mat drawn = TSFbo(t5, GL_RGBA8).dataToMat(CV_8UC4, true);
    EXPECT_TRUE(allEqual(drawn, c.expanded(200)));

    // A mip-map count of 0 still uploads level 0.
    ASSERT_TRUE(vltest::writeFile(dir.filePath("c.dds"), dds("DXT5", 4, 4, 0, {c})));
    const ESTexture t0(dir.filePath("c.dds"), true, false);
    ASSERT_FALSE(t0.isEmpty());
    EXPECT_EQ(compressedSize(t0, 0, gl()), 16);
}

TEST_F(ESTextureTest, BrokenFilesGiveEmptyTexturesAndAnError)
{
    QTemporaryDir dir;
    const QByteArray good = dds("DXT1", 13, 7, 3, {});
    struct Case { const char* name; QByteArray bytes; };
    QByteArray badMagic = good;
    badMagic[0] = 'X';
    QByteArray badHeader = good;
    put32(badHeader, 4, 100);
    QByteArray hugeSize = good;
    // A width of 2^30 gives 2^28 blocks in each of two rows. At 8 bytes a block that is 2^32,
    // which wraps to 0 in 32 bits and would look as if it fitted the file.
    put32(hugeSize, 16, 0x40000000u);
    QByteArray manyLevels = good;
    // A 13 x 7 picture has four levels at most: 13, 6, 3 and 1 wide.
    put32(manyLevels, 28, 1000);
    QByteArray lyingLevels = good;
    // Four is a possible count for this size, so the fault can be found only by comparing the
    // bytes needed with those in the file.
    put32(lyingLevels, 28, 4); // the file holds only three
    // The good file has 128 + 64 + 16 + 8 = 216 bytes. The first case cuts it in the middle of the
    // last block, the third within the header.
    const Case cases[] = {
        {"truncated", good.left(good.size() - 4)},
        {"header only", good.left(128)},
        {"short header", good.left(60)},
        {"magic", badMagic},
        {"header size", badHeader},
        {"huge", hugeSize},
        {"mip count", manyLevels},
        {"missing level", lyingLevels},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("%1.dds").arg(c.name));
        ASSERT_TRUE(vltest::writeFile(path, c.bytes));
        // A new log per file, so the single error counted below belongs to this file.
        vltest::MessageLog log;
        const ESTexture t(path, true, false);
        EXPECT_TRUE(t.isEmpty()) << c.name;
        EXPECT_EQ(t.uid(), 0u) << c.name;
        EXPECT_EQ(log.count("ERROR!!!"), 1) << c.name;
    }

    const QString dxt2 = dir.filePath("dxt2.dds");
    ASSERT_TRUE(vltest::writeFile(dxt2, dds("DXT2", 4, 4, 1, {})));
    // This message is looked for on stderr, so the stream is captured around the load.
    // GetCapturedStderr() ends the capture and has to be called before other output is wanted.
    testing::internal::CaptureStderr();
    const ESTexture t(dxt2, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_NE(err.find("Could not load compressed texture not supported compression mode in dds"), std::string::npos);

    vltest::MessageLog log;
    EXPECT_TRUE(ESTexture(dir.filePath("missing.dds"), true, true).isEmpty());
    // A missing file gives an empty texture without a message, unlike a broken one.
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(ESTextureTest, FileCacheServesLaterLoads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cached.dds");
    const Rgb565 red{31, 0, 0}, blue{0, 0, 31};
    ASSERT_TRUE(vltest::writeFile(path, dds("DXT1", 8, 8, 1, {red})));
    // The texture itself is gone at the end of the line. What stays is the cached file content,
    // kept because the third argument is true.
    EXPECT_FALSE(ESTexture(path, true, true).isEmpty());
    ASSERT_TRUE(vltest::writeFile(path, dds("DXT1", 8, 8, 1, {blue})));
    // Asked without caching, the cached bytes still serve the path.
    EXPECT_TRUE(allEqual(readLevel(ESTexture(path, true, false), 0, gl()), red.expanded(255)));
    ESTexture::clearCache();
    // With the cache cleared the path is read from disk again and shows the colour written last.
    EXPECT_TRUE(allEqual(readLevel(ESTexture(path, true, false), 0, gl()), blue.expanded(255)));
}

TEST_F(ESTextureTest, MatUploadsKeepTheirPixels)
{
    const cv::Mat m16 = vltest::randomMat(9, 7, CV_16UC3);
    const ESTexture t16(m16, QOpenGLTexture::RGB16_UNorm);
    ASSERT_FALSE(t16.isEmpty());
    EXPECT_EQ(t16.uid(), 0u);
    t16.bind();
    cv::Mat back(9, 7, CV_16UC3);
    // Needed here: a row is 7 * 6 = 42 bytes, which the default alignment of 4 would pad to 44,
    // shifting the rows and writing past the matrix.
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_SHORT, back.data);
    t16.release();
    EXPECT_EQ(vltest::maxAbsDiff(back, m16), 0.0);

    // Rows of a region are read with their stride, not as a packed block.
    const cv::Mat big = vltest::randomMat(20, 20, CV_8UC4);
    const cv::Mat part = big(cv::Rect(1, 2, 5, 6));
    // A row of the region holds 5 * 4 = 20 bytes, but the next one starts 80 bytes further on in
    // the parent image.
    const ESTexture t8(part, QOpenGLTexture::RGBA8_UNorm);
    EXPECT_EQ(vltest::maxAbsDiff(readLevel(t8, 0, gl()), part), 0.0);

    // The driver compresses an uncompressed upload into DXT5 blocks.
    const cv::Mat flat(8, 8, CV_8UC4, cv::Scalar(128, 64, 32, 255));
    const ESTexture dxt(flat, QOpenGLTexture::RGBA_DXT5);
    // DXT colours have 5 or 6 bits per channel, so a small difference is allowed.
    EXPECT_LE(vltest::maxAbsDiff(readLevel(dxt, 0, gl()), flat), 8.0);

    EXPECT_TRUE(ESTexture(cv::Mat(), QOpenGLTexture::RGBA8_UNorm).isEmpty());
}

TEST_F(ESTextureTest, QImageNeedsMoreThanTwoPixels)
{
    QImage two(2, 1, QImage::Format_RGBA8888);
    two.fill(Qt::red);
    QImage three(3, 1, QImage::Format_RGBA8888);
    three.fill(Qt::red);
    // One row of two pixels is treated as no picture, one of three is uploaded.
    EXPECT_TRUE(ESTexture(two, false).isEmpty());
    const ESTexture t(three, false);
    ASSERT_FALSE(t.isEmpty());
    EXPECT_EQ(readLevel(t, 0, gl()).at<cv::Vec4b>(0, 2), cv::Vec4b(255, 0, 0, 255));
}

TEST_F(ESTextureTest, HandlesShareAndTheTotalFollowsWrappedTextures)
{
    // Textures that live outside this test may be in the total, so the checks are made against
    // this start value.
    const uint total0 = ESTexture::totalKBytesUsed();
    auto* raw = new QOpenGLTexture(QOpenGLTexture::Target2D);
    raw->setFormat(QOpenGLTexture::RGB_DXT1);
    raw->setSize(1024, 1024);
    raw->allocateStorage();
    GLuint id = 0;
    {
        // Takes over the bare pointer: the test does not delete it, and the texture is gone once
        // the last handle is.
        ESTexture a(raw);
        EXPECT_NE(a.uid(), 0u);
        // DXT1 takes half a byte per texel: 1024 * 1024 / 2 bytes are 512 KB.
        EXPECT_EQ(ESTexture::totalKBytesUsed(), total0 + 512);
        ESTexture b = a;
        {
            ESTexture c = b;
            EXPECT_EQ(c.uid(), a.uid());
            EXPECT_EQ(c.texture(), a.texture());
        }
        // Copied while a handle is alive, to ask OpenGL about the name afterwards. The end of c
        // has not deleted the texture, as a and b still share it.
        id = a.texture();
        EXPECT_TRUE(gl()->glIsTexture(id));
        // The uid belongs to the shared texture and not to the handle, so a sees what was set
        // through b.
        b.setUid(99);
        EXPECT_EQ(a.uid(), 99u);
    }
    EXPECT_FALSE(gl()->glIsTexture(id));
    EXPECT_EQ(ESTexture::totalKBytesUsed(), total0);

    const ESTexture none;
    EXPECT_EQ(none.uid(), 0u);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.texture(), 0u);
    // Without a size there is no ratio to compute, and 1 is returned so that callers need not
    // divide by zero.
    EXPECT_FLOAT_EQ(none.aspect(), 1.0f);
}

TEST_F(ESTextureTest, SizeRuleByFormat)
{
    struct Row { QOpenGLTexture::TextureFormat format; int kb; };
    // 64 x 64 texels: the per-format byte counts of the accounting rule.
    const Row rows[] = {{QOpenGLTexture::RGB16U, 24}, {QOpenGLTexture::RGBA8U, 32}, {QOpenGLTexture::RGBA16U, 4},
                        {QOpenGLTexture::RGB_DXT1, 2}, {QOpenGLTexture::RGBA_DXT3, 4}, {QOpenGLTexture::RGBA_DXT5, 4},
                        {QOpenGLTexture::RGBA8_UNorm, 24}};
    for (const Row& r : rows) {
        QOpenGLTexture t(QOpenGLTexture::Target2D);
        t.setFormat(r.format);
        t.setSize(64, 64);
        // Computed from format and size alone; no storage is allocated here. For DXT1, 64 * 64 / 2
        // bytes are 2 KB.
        EXPECT_EQ(ESTexture::textureSizeKB(&t), r.kb) << r.format;
    }
}

namespace {
// Decodes with the reader under test, so that comparisons cover the upload and not differences
// between two decoders. The other results of the call are dropped.
cv::Mat readerResult(const QString& path)
{
    TImageSpec spec;
    QString colourSpace;
    bool converted = false;
    return ImageIOManager::loadFile(path, spec, colourSpace, converted, TSMat::ColorSpace(0), false, false, false);
}
}

TEST_F(ESTextureTest, PictureFilesGoThroughTheImageReader)
{
    QTemporaryDir dir;
    cv::Mat bgr = cv::imread(vltest::photo("chelsea.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty());
    const QString path = dir.filePath("cat.png");
    ASSERT_TRUE(cv::imwrite(path.toStdString(), bgr));
    const cv::Mat decoded = readerResult(path);
    ASSERT_EQ(decoded.type(), CV_8UC3);

    // Asks for caching with the third argument; the check with the changed file at the end relies
    // on this load.
    const ESTexture plain(path, false, true, false, QOpenGLTexture::Repeat);
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(plain.qGLTexture()->format(), QOpenGLTexture::RGB8_UNorm);
    EXPECT_EQ(plain.wrapMode(), QOpenGLTexture::Repeat);
    cv::Mat rgba;
    // readLevel() gives an opaque alpha for an RGB texture, so the expected picture gets one too.
    cv::cvtColor(decoded, rgba, cv::COLOR_RGB2RGBA);
    EXPECT_EQ(vltest::maxAbsDiff(readLevel(plain, 0, gl()), rgba), 0.0);

    // Compressed by the driver into DXT1 blocks: close on average.
    const ESTexture dxt(path, true, false);
    ASSERT_FALSE(dxt.isEmpty());
    EXPECT_EQ(dxt.qGLTexture()->format(), QOpenGLTexture::RGB_DXT1);
    cv::Mat diff;
    cv::absdiff(readLevel(dxt, 0, gl()), rgba, diff);
    // The mean of the first channel is tested, because single texels may differ more after block
    // compression.
    EXPECT_LT(cv::mean(diff)[0], 4.0);

    // The decoded image was cached: a changed file is not read again.
    cv::Mat flipped;
    cv::flip(bgr, flipped, 0);
    ASSERT_TRUE(cv::imwrite(path.toStdString(), flipped));
    EXPECT_EQ(vltest::maxAbsDiff(readLevel(ESTexture(path, false, false), 0, gl()), rgba), 0.0);
    ESTexture::clearCache();
    // The flipped picture differs from the first one, so any difference proves that the file was
    // read anew.
    EXPECT_GT(vltest::maxAbsDiff(readLevel(ESTexture(path, false, false), 0, gl()), rgba), 0.0);
}

TEST_F(ESTextureTest, DeepPicturesBecomeEightBitTextures)
{
    QTemporaryDir dir;
    cv::Mat grey(20, 30, CV_8UC1);
    // The upper bound is excluded, so the values run from 0 to 255.
    cv::randu(grey, 0, 256);
    const QString greyPath = dir.filePath("grey.png");
    ASSERT_TRUE(cv::imwrite(greyPath.toStdString(), grey));
    // The reader gives grey pictures as three channels.
    const ESTexture g(greyPath, false, false);
    ASSERT_FALSE(g.isEmpty());
    ASSERT_EQ(readerResult(greyPath).channels(), 3);
    EXPECT_EQ(g.qGLTexture()->format(), QOpenGLTexture::RGB8_UNorm);

    cv::Mat deep(16, 16, CV_16UC3);
    cv::randu(deep, 0, 65536);
    const QString deepPath = dir.filePath("deep.png");
    ASSERT_TRUE(cv::imwrite(deepPath.toStdString(), deep));
    // The expected pixels use the project's own 16 to 8 bit conversion, so the texture has to
    // round in the same way to match exactly.
    const cv::Mat decoded = CvUtils::convertTo8U(readerResult(deepPath));
    const ESTexture t(deepPath, false, false);
    ASSERT_FALSE(t.isEmpty());
    cv::Mat rgba;
    ASSERT_EQ(decoded.type(), CV_8UC3);
    cv::cvtColor(decoded, rgba, cv::COLOR_RGB2RGBA);
    EXPECT_EQ(vltest::maxAbsDiff(readLevel(t, 0, gl()), rgba), 0.0);

    // A damaged picture gives an empty texture.
    QFile::copy(vltest::photo("truncated.jpg"), dir.filePath("bad.jpg"));
    EXPECT_TRUE(ESTexture(dir.filePath("bad.jpg"), false, true).isEmpty());
}
