/*
 * Turns picture files, cv::Mat, QImage and framebuffer contents into OpenGL textures, each held by
 * a data block that destroys it at the end. The file constructor sends .dds paths through loadDDS,
 * which uploads the compressed blocks as they are, and other paths through loadImage, which brings
 * the picture to 8 bits first; both share one cache. The constructors need a current GL context.
 * Input they cannot use leaves d->texture null, so the accessors test for that and answer with 0
 * or a neutral value.
 */
#include "estexture.h"
#include "cvutils.h"
#include "glprog.h"
#include "imageio/imageiomanager.h"
#include "imageio/timagespec.h"
#include "tsmat.h"
#include "tsfbo.h"
#include <QtCore/QCache>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QOpenGLPixelTransferOptions>
#include <iostream>
#include <stdexcept>

std::atomic<uint> ESTexture::s_totalKBytesUsed{0};

namespace {
// Initialised when the program or library loads, so the type is registered by name before a queued
// signal or a QVariant needs it.
const int s_esTextureMetaType = qRegisterMetaType<ESTexture>("ESTexture");

// File bytes (DDS) and decoded 8-bit images, by the path as given, so repeated
// loads of one picture skip reading and decoding.
QCache<QString, QVariant>& fileCache()
{
    // The limit is a total cost, and both insertions give their cost in bytes, so this is 600 *
    // 1024 * 1024 bytes. The cache owns the QVariants and deletes the least recently used ones to
    // stay under it.
    static QCache<QString, QVariant> cache(629145600);
    return cache;
}

// Blocks until the driver has completed the commands issued so far, uploads included. It does
// nothing when no GL functions are available.
void finishGL()
{
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glFinish();
}

// The caller must have checked that four bytes exist at offset. Reading through qFromLittleEndian
// gives the same number on any host and needs no alignment.
quint32 le32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

bool isCompressedFormat(int format)
{
    switch (format) {
    case QOpenGLTexture::RGB_DXT1:
    case QOpenGLTexture::RGBA_DXT1:
    case QOpenGLTexture::RGBA_DXT3:
    case QOpenGLTexture::RGBA_DXT5:
        return true;
    default:
        return false;
    }
}

// The four magic bytes and the 124-byte header after them; the first mip level starts here.
const int kDdsHeaderBytes = 128;
}

ESTextureData::~ESTextureData()
{
    if (!texture)
        return;
    // The size is worked out while the texture still exists, because it depends on its width,
    // height and format.
    ESTexture::subtractKB(uint(ESTexture::textureSizeKB(texture)));
    texture->destroy();
    delete texture;
}

// ---------------------------------------------------------------------------

ESTexture::ESTexture(QOpenGLTexture* texture)
    : d(new ESTextureData)
{
    // A texture passed in belongs to this object from here on: the data block's destructor deletes
    // it, so the caller must not. Only the null case sets the uid to 0.
    if (!texture) {
        d->uid.set(0);
        return;
    }
    d->texture = texture;
    s_totalKBytesUsed += uint(textureSizeKB(texture));
}

ESTexture::~ESTexture() = default;

ESTexture::ESTexture(const QString& path, bool compressed, bool useCache, bool, QOpenGLTexture::WrapMode wrap)
    : d(new ESTextureData)
{
    d->uid.set(0);
    const QFileInfo info(path);
    // This comes before the cache lookup, so a cached picture whose file has since been deleted
    // gives an empty texture too.
    if (!info.exists() || !info.isReadable())
        return;
    qDebug() << "Before Parsing DDS" << path << compressed << useCache;
    if (info.suffix() == QLatin1String("dds"))
        loadDDS(path, useCache, wrap);
    else
        loadImage(path, compressed, useCache);
    // Either loader may have given up, and then there is no texture to set the mode on. loadDDS
    // leaves its own wrap argument to this line.
    if (d->texture)
        d->texture->setWrapMode(wrap);
    finishGL();
}

// Checks the header and the length of every level first and creates the texture only after that,
// so each early return leaves d->texture null with nothing to free.
void ESTexture::loadDDS(const QString& path, bool useCache, QOpenGLTexture::WrapMode)
{
    QByteArray bytes;
    // A cached entry is used whatever useCache says; the flag only decides whether bytes read from
    // disk are stored. The file's content is not compared, so a rewritten file shows up only after
    // its entry has been evicted or cleared.
    if (QVariant* cached = fileCache().object(path)) {
        bytes = cached->toByteArray();
        qDebug() << "cache hit" << path << bytes.size();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "cannot open file" << path;
            return;
        }
        bytes = file.readAll();
        if (useCache && !bytes.isEmpty())
            fileCache().insert(path, new QVariant(bytes), bytes.size());
    }
    if (bytes.isEmpty())
        return;

    // Everything below is read from the file, so every field and every level is
    // checked against the file's own length before the driver sees a byte.
    if (bytes.size() < kDdsHeaderBytes || !bytes.startsWith("DDS ") || le32(bytes, 4) != 124 || le32(bytes, 76) != 32) {
        qWarning() << "ERROR!!! not a DDS file:" << path;
        return;
    }
    const quint32 height = le32(bytes, 12);
    const quint32 width = le32(bytes, 16);
    const quint32 mipCount = le32(bytes, 28);
    const quint32 fourCC = le32(bytes, 84);
    qDebug() << "fileSize:" << bytes.size();
    qDebug() << "ddsHeader.mFourCC" << QString::number(fourCC, 16);

    // The fallback limit when there are no GL functions to ask. Bounding both sides here also
    // keeps the block arithmetic below small.
    GLint maxSize = 16384;
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width < 1 || height < 1 || width > quint32(maxSize) || height > quint32(maxSize)) {
        qWarning() << "ERROR!!! DDS size out of range:" << path << width << height;
        return;
    }
    // Counts the halvings down to 1: a 256 x 64 picture goes 256, 128, 64 and so on to 1, which
    // makes 9 levels. A header claiming 10 is rejected.
    int fullChain = 1;
    for (quint32 s = qMax(width, height); s > 1; s /= 2)
        ++fullChain;
    if (mipCount > quint32(fullChain)) {
        qWarning() << "ERROR!!! DDS mip-map count out of range:" << path << mipCount;
        return;
    }
    // A count of 0 means the file has just the full-size picture, which is still one level to
    // upload.
    const int levels = mipCount > 0 ? int(mipCount) : 1;

    int blockSize = 0;
    QOpenGLTexture::TextureFormat format = QOpenGLTexture::NoFormat;
    try {
        // The code is read as a little-endian number, so its first letter, 'D' (0x44), is the
        // lowest byte. blockSize is the bytes of one block of 4 x 4 pixels.
        if (fourCC == 0x31545844u) { // "DXT1"
            blockSize = 8;
            format = QOpenGLTexture::RGBA_DXT1;
        } else if (fourCC == 0x33545844u) { // "DXT3"
            blockSize = 16;
            format = QOpenGLTexture::RGBA_DXT3;
        } else if (fourCC == 0x35545844u) { // "DXT5"
            blockSize = 16;
            format = QOpenGLTexture::RGBA_DXT5;
        } else {
            throw std::runtime_error("not supported compression mode in dds");
        }
    } catch (const std::exception& e) {
        std::cerr << "Could not load compressed texture " << e.what() << std::endl;
        return;
    }

    QVector<int> sizes;
    qint64 offset = kDdsHeaderBytes;
    quint32 w = width, h = height;
    for (int i = 0; i < levels; ++i) {
        // Sides are rounded up to whole blocks. In DXT1, 256 x 64 takes 64 * 16 * 8 = 8192 bytes,
        // and a 2 x 2 level still takes one block of 8. The 64-bit type keeps the sum with offset
        // from overflowing.
        const qint64 size = qint64(blockSize) * ((w + 3) / 4) * ((h + 3) / 4);
        if (offset + size > bytes.size()) {
            qWarning() << "ERROR!!! DDS file is truncated:" << path << "level" << i << "needs" << offset + size
                       << "bytes, file has" << bytes.size();
            return;
        }
        sizes << int(size);
        offset += size;
        // Halving stops at 1, so the short side of a long picture stays at one pixel while the
        // other goes on shrinking.
        w = qMax(1u, w / 2);
        h = qMax(1u, h / 2);
    }

    auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
    // Format, size and level count must be set before allocateStorage, which fixes them; the level
    // data can only be uploaded after it.
    texture->setFormat(format);
    texture->setSize(int(width), int(height), 1);
    texture->setMipLevels(levels);
    texture->setMipLevelRange(0, levels - 1);
    // The smaller levels are sampled only with a mip-map filter.
    if (mipCount > 1)
        texture->setMinificationFilter(QOpenGLTexture::NearestMipMapLinear);
    qDebug() << "Hit allocateStorage may cause flickering at estexture file";
    texture->allocateStorage();
    texture->bind();
    // Walks the file a second time with the sizes recorded above, so each pointer and length
    // passed on has already been checked against the file's length.
    offset = kDdsHeaderBytes;
    for (int i = 0; i < levels; ++i) {
        texture->setCompressedData(i, sizes[i], bytes.constData() + offset);
        offset += sizes[i];
    }
    texture->release();
    // allocateStorage has normally created the GL object already, and create() then just returns
    // true. On failure the wrapper is deleted, and the object stays empty.
    if (texture->create())
        d->texture = texture;
    else
        delete texture;
}

// Takes the picture from the cache or decodes it, then picks the texture format from its channel
// count. Failure leaves d->texture null.
void ESTexture::loadImage(const QString& path, bool compressed, bool useCache)
{
    cv::Mat image;
    if (QVariant* cached = fileCache().object(path)) {
        image = cached->value<TSMat>().mat();
        qDebug() << "cache hit: mat" << path << image.cols << image.rows;
    } else {
        TImageSpec spec;
        QString colorSpaceName;
        bool converted = false;
        image = ImageIOManager::loadFile(path, spec, colorSpaceName, converted, TSMat::ColorSpace(0), false, false,
                                         false, nullptr);
        if (image.empty()) {
            qDebug() << "cannot open file" << path;
            return;
        }
        // Done before caching, so a cache hit needs no conversion and the upload can count on
        // UInt8.
        if (image.depth() != CV_8U)
            image = CvUtils::convertTo8U(image);
        // The cost is the size of the pixels: a 4000 x 3000 RGB picture costs 36,000,000 bytes, so
        // about 17 of them fit.
        if (useCache)
            fileCache().insert(path, new QVariant(QVariant::fromValue(TSMat(image))),
                               int(image.elemSize() * size_t(image.cols) * size_t(image.rows)));
    }
    if (image.empty()) {
        qWarning() << "cannot load texture: " << path;
        return;
    }
    QOpenGLTexture::TextureFormat format;
    QOpenGLTexture::PixelFormat pixelFormat;
    switch (image.channels()) {
    case 1:
        format = QOpenGLTexture::R8_UNorm;
        pixelFormat = QOpenGLTexture::Red;
        break;
    case 3:
        // With compressed set, the pixels are still handed over as plain 8-bit RGB and the driver
        // compresses them during setData. Single-channel pictures ignore the flag.
        format = compressed ? QOpenGLTexture::RGB_DXT1 : QOpenGLTexture::RGB8_UNorm;
        pixelFormat = QOpenGLTexture::RGB;
        break;
    case 4:
        format = compressed ? QOpenGLTexture::RGBA_DXT5 : QOpenGLTexture::RGBA8_UNorm;
        pixelFormat = QOpenGLTexture::RGBA;
        break;
    default:
        qWarning() << "cannot load texture: " << path << image.channels() << "channels";
        return;
    }
    const cv::Mat packed = CvUtils::compactMat(image);
    QOpenGLPixelTransferOptions options;
    // Rows are uploaded without padding. With GL's default alignment of 4, an RGB row of 5 pixels
    // (15 bytes) would be read as 16, shifting each following row by one more byte.
    options.setAlignment(1);
    auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
    texture->setFormat(format);
    texture->setSize(packed.cols, packed.rows, 1);
    texture->setMipLevels(1);
    texture->allocateStorage(pixelFormat, QOpenGLTexture::UInt8);
    texture->setData(pixelFormat, QOpenGLTexture::UInt8, static_cast<const void*>(packed.data), &options);
    texture->create();
    d->texture = texture;
}

// The caller chooses the format stored on the GPU, while the layout and type of the uploaded
// pixels follow from the Mat. A channel count or depth outside the two switches leaves the texture
// null.
ESTexture::ESTexture(const cv::Mat& image, int format, bool, QOpenGLTexture::WrapMode wrap)
    : d(new ESTextureData)
{
    d->uid.set(0);
    if (!image.data || image.total() == 0)
        return;
    QOpenGLTexture::PixelFormat pixelFormat;
    switch (image.channels()) {
    case 1:
        pixelFormat = QOpenGLTexture::Red;
        break;
    case 2:
        pixelFormat = QOpenGLTexture::RG;
        break;
    case 3:
        pixelFormat = QOpenGLTexture::RGB;
        break;
    case 4:
        pixelFormat = QOpenGLTexture::RGBA;
        break;
    default:
        return;
    }
    QOpenGLTexture::PixelType pixelType;
    switch (image.depth()) {
    case CV_8U:
        pixelType = QOpenGLTexture::UInt8;
        break;
    case CV_16U:
        pixelType = QOpenGLTexture::UInt16;
        break;
    case CV_32F:
        pixelType = QOpenGLTexture::Float32;
        break;
    default:
        return;
    }
    const cv::Mat packed = CvUtils::compactMat(image);
    QOpenGLPixelTransferOptions options;
    options.setAlignment(1);
    auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
    texture->setFormat(QOpenGLTexture::TextureFormat(format));
    texture->setSize(packed.cols, packed.rows, 1);
    texture->setMipLevels(1);
    texture->allocateStorage(pixelFormat, pixelType);
    texture->setData(pixelFormat, pixelType, static_cast<const void*>(packed.data), &options);
    texture->setWrapMode(wrap);
    texture->create();
    d->texture = texture;
    finishGL();
}

ESTexture::ESTexture(const QImage& image, bool generateMipMaps, QOpenGLTexture::WrapMode wrap)
    : d(new ESTextureData)
{
    d->uid.set(0);
    // Images of one or two pixels count as empty. The 64-bit product matters for large ones: 50000
    // x 50000 is 2.5 billion, more than an int holds.
    if (image.isNull() || qint64(image.width()) * image.height() <= 2)
        return;
    auto* texture = new QOpenGLTexture(image, generateMipMaps ? QOpenGLTexture::GenerateMipMaps
                                                              : QOpenGLTexture::DontGenerateMipMaps);
    texture->create();
    texture->setWrapMode(wrap);
    d->texture = texture;
    finishGL();
}

// Copies the framebuffer's image at its own size. Compressed formats go through a Mat in main
// memory; the others are copied by GL from framebuffer to texture.
ESTexture::ESTexture(TSFbo& fbo, int format, bool, QOpenGLTexture::WrapMode wrap)
    : d(new ESTextureData)
{
    d->uid.set(0);
    const QOpenGLFramebufferObject* source = static_cast<const TSFbo&>(fbo).fbo();
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !source || source->width() < 1 || source->height() < 1)
        return;
    const int w = source->width(), h = source->height();
    auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
    texture->setFormat(QOpenGLTexture::TextureFormat(format));
    texture->setSize(w, h, 1);
    texture->setMipLevels(1);
    qDebug() << "Hit allocateStorage may cause flickering at estexture fbo";
    texture->allocateStorage();
    texture->create();
    // The image is only read: it keeps its uid, so results cached under it stay
    // valid. The texture keeps its allocated storage and format.
    if (isCompressedFormat(format)) {
        const cv::Mat rgba = fbo.dataToMat(CV_8UC4, false);
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        texture->setData(0, QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, static_cast<const void*>(rgba.data), &options);
    } else {
        // The caller's read framebuffer is remembered and bound again after the copy, so drawing
        // code around this constructor finds its binding unchanged.
        GLint previous = 0;
        f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, source->handle());
        f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        texture->bind();
        f->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
        texture->release();
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    }
    texture->setWrapMode(wrap);
    // Submits the commands without waiting for them, unlike finishGL() in the other constructors.
    f->glFlush();
    d->texture = texture;
}

// Gives the GL name, creating the object first if a texture passed in had not been created yet. An
// empty texture gives 0, the name GL reserves for no texture of one's own.
GLuint ESTexture::texture() const
{
    if (!d->texture)
        return 0;
    if (!d->texture->isCreated())
        d->texture->create();
    return d->texture->textureId();
}

int ESTexture::width() const { return d->texture ? d->texture->width() : 0; }
int ESTexture::height() const { return d->texture ? d->texture->height() : 0; }
QSize ESTexture::size() const { return QSize(width(), height()); }

float ESTexture::aspect() const
{
    // A neutral ratio, which also avoids dividing by zero.
    if (!d->texture || height() == 0)
        return 1.0f;
    return float(width()) / float(height());
}

// The product is 64-bit because an int could wrap to 0: 65536 x 65536 is 2^32.
bool ESTexture::isEmpty() const { return !d->texture || qint64(width()) * height() == 0; }

QOpenGLTexture::WrapMode ESTexture::wrapMode() const
{
    // One direction is enough for textures made here, since setWrapMode(wrap) sets all directions
    // alike.
    return d->texture ? d->texture->wrapMode(QOpenGLTexture::DirectionS) : QOpenGLTexture::Repeat;
}

void ESTexture::bind() const
{
    if (d->texture)
        d->texture->bind();
}

void ESTexture::release() const
{
    if (d->texture)
        d->texture->release();
}

int ESTexture::textureSizeKB() const { return textureSizeKB(d->texture); }

int ESTexture::textureSizeKB(const QOpenGLTexture* texture)
{
    if (!texture)
        return 0;
    float channels = 3.0f, bytesPerChannel = 2.0f;
    switch (texture->format()) {
    case QOpenGLTexture::RGB16U:
        channels = 3.0f;
        bytesPerChannel = 2.0f;
        break;
    case QOpenGLTexture::RGBA8U:
        channels = 4.0f;
        bytesPerChannel = 2.0f;
        break;
    case QOpenGLTexture::RGBA16U:
        channels = 4.0f;
        bytesPerChannel = 0.25f;
        break;
    // Comes to half a byte per pixel, matching 8 bytes per block of 16 pixels: 1024 x 1024 gives
    // 512 KB.
    case QOpenGLTexture::RGB_DXT1:
        channels = 3.0f;
        bytesPerChannel = 1.0f / 6.0f;
        break;
    case QOpenGLTexture::RGBA_DXT3:
    case QOpenGLTexture::RGBA_DXT5:
        channels = 4.0f;
        bytesPerChannel = 0.25f;
        break;
    default:
        break;
    }
    // An estimate from the full-size level alone. Multiplying as floats avoids integer overflow,
    // and the cast drops the fraction, so anything under 1 KB counts as 0.
    return int(float(texture->width()) * float(texture->height()) * channels * bytesPerChannel / 1024.0f);
}

uint ESTexture::totalKBytesUsed() { return s_totalKBytesUsed.load(); }

void ESTexture::subtractKB(uint kb)
{
    uint old = s_totalKBytesUsed.load();
    // A failed exchange reloads old, so the difference is worked out again from the current total.
    // Stopping at 0 keeps the unsigned counter from wrapping: 100 less 300 gives 0, not a number
    // near four billion.
    while (!s_totalKBytesUsed.compare_exchange_weak(old, old > kb ? old - kb : 0u)) {
    }
}

// Drops only the cached file bytes and images; textures already made from them keep their own
// storage.
void ESTexture::clearCache() { fileCache().clear(); }
