/*
 * Keeps images, framebuffers and textures in main memory as QVariants under string keys and
 * rebuilds them on request. Each typed setter packs the pixels, a "type" tag and whatever the
 * rebuild needs into a QVariantMap, then passes it with its cost in KB to the generic set. The
 * typed getters read through entryOf, which checks the tag before anything is unpacked. One mutex
 * guards the single cache, and it is held only around the cache operation itself, not during GPU
 * readback or upload.
 */
#include "cacheram.h"
#include "estexture.h"
#include "glprog.h"
#include "tsfbo.h"
#include "tsmat.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtGui/QOpenGLFunctions_3_3_Core>

QMutex CacheRAM::g_mutex;
// The limit is a sum of costs; with costs in KB, 1024000 stands for 1000 MB until setMax changes
// it.
QCache<QString, QVariant> CacheRAM::g_ramCache(1024000);

namespace {
// The product is formed in 64 bits because rows times stride can exceed an int before the
// division. For example, 1080 rows with a 15360-byte stride are 16588800 bytes, which gives a cost
// of 16200.
int matKB(const cv::Mat& m) { return int(qint64(m.rows) * qint64(m.step[0]) / 1024); }

// All types share one key space, so a missing key, a value that is not a map and an entry stored
// as another type all give an empty map, which the getters turn into a default-constructed object.
QVariantMap entryOf(const QString& key, const QString& type)
{
    const QVariant v = CacheRAM::get(key);
    const QVariantMap map = v.toMap();
    if (map.isEmpty() || map.value("type").toString() != type)
        return QVariantMap();
    return map;
}
}

void CacheRAM::set(const QString& key, const QVariant& value, int cost)
{
    // A refused value leaves an entry already stored under the key as it was.
    if (!value.isValid() || cost <= 0)
        return;
    // The mutex is not recursive, so the typed overloads must call this one without holding it.
    QMutexLocker lock(&g_mutex);
    // QCache owns the heap copy from here on: it replaces an entry with the same key, evicts the
    // least recently used ones to make room, and deletes the new object at once if its cost alone
    // exceeds the limit.
    g_ramCache.insert(key, new QVariant(value), cost);
}

QVariant CacheRAM::get(const QString& key)
{
    QMutexLocker lock(&g_mutex);
    // A lookup also marks the entry as recently used, so even reading changes the cache and needs
    // the lock. The value is copied before the lock is released, because another thread's insert
    // could then delete the object.
    const QVariant* v = g_ramCache.object(key);
    return v ? *v : QVariant();
}

void CacheRAM::remove(const QString& key)
{
    QMutexLocker lock(&g_mutex);
    g_ramCache.remove(key);
}

void CacheRAM::clear()
{
    QMutexLocker lock(&g_mutex);
    g_ramCache.clear();
}

void CacheRAM::setMax(int kb)
{
    QMutexLocker lock(&g_mutex);
    // Lowering the limit evicts entries immediately until the total fits.
    g_ramCache.setMaxCost(kb);
}

void CacheRAM::set(const QString& key, const TSMat& image)
{
    if (key.isEmpty() || image.mat().rows < 1 || image.mat().cols < 1)
        return;
    QVariantMap entry;
    entry.insert("type", QStringLiteral("TSMat"));
    entry.insert("data", QVariant::fromValue(image));
    set(key, entry, matKB(image.mat()));
}

TSMat CacheRAM::getTSMat(const QString& key)
{
    const QVariantMap entry = entryOf(key, QStringLiteral("TSMat"));
    if (entry.isEmpty())
        return TSMat();
    return entry.value("data").value<TSMat>();
}

void CacheRAM::set(const QString& key, TSFbo& image)
{
    const TSFbo& source = image;
    if (key.isEmpty() || !source.fbo() || source.width() < 1 || source.height() < 1)
        return;
    const uint format = source.internalFormat();
    const TSMat pixels = source.dataToTSMat(TSFbo::toCvType(format), false, false);
    QVariantMap entry;
    entry.insert("type", QStringLiteral("TSFbo"));
    // Stored beside the pixels because getFbo needs the internal format to recreate the
    // framebuffer.
    entry.insert("format", int(format));
    entry.insert("data", QVariant::fromValue(pixels));
    set(key, entry, matKB(pixels.mat()));
}

TSFbo CacheRAM::getFbo(const QString& key)
{
    const QVariantMap entry = entryOf(key, QStringLiteral("TSFbo"));
    if (entry.isEmpty())
        return TSFbo();
    return TSFbo(entry.value("data").value<TSMat>(), uint(entry.value("format").toInt()), false);
}

void CacheRAM::set(const QString& key, ESTexture& texture)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || key.isEmpty() || texture.isEmpty())
        return;
    // The level queries below act on the bound texture, so the binding must come first.
    f->glBindTexture(GL_TEXTURE_2D, texture.texture());
    GLint width = 0, height = 0, internalFormat = 0, compressed = 0;
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    QVariantMap entry;
    entry.insert("type", QStringLiteral("ESTexture"));
    entry.insert("width", int(width));
    entry.insert("height", int(height));
    entry.insert("format", int(internalFormat));
    entry.insert("qformat", int(texture.qGLTexture()->format()));
    entry.insert("wrapmode", int(texture.wrapMode()));
    entry.insert("compressed", compressed == 1);
    int cost = 0;
    if (compressed == 1) {
        GLint size = 0;
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        // Compressed blocks are kept as they are, in a buffer of the size that the driver reports,
        // so no decoding or recompression takes place.
        QByteArray bytes(qMax(size, 0), Qt::Uninitialized);
        f->glGetCompressedTexImage(GL_TEXTURE_2D, 0, bytes.data());
        entry.insert("data", bytes);
        // The added 1 keeps small textures from being refused for a zero cost: 512 bytes give 0 +
        // 1 = 1.
        cost = bytes.size() / 1024 + 1;
    } else {
        // Uncompressed texels take the way through a framebuffer copy, which is read back in the
        // pixel type that matches the internal format.
        const TSFbo copy(texture, uint(internalFormat));
        const TSMat pixels = copy.dataToTSMat(TSFbo::toCvType(uint(internalFormat)), false, false);
        entry.insert("data", QVariant::fromValue(pixels));
        cost = matKB(pixels.mat());
        f->glBindTexture(GL_TEXTURE_2D, texture.texture());
    }
    set(key, entry, cost);
    qDebug() << "cached ESTexture: " << cost << width << height << (compressed == 1);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

ESTexture CacheRAM::getTexture(const QString& key)
{
    const QVariantMap entry = entryOf(key, QStringLiteral("ESTexture"));
    if (entry.isEmpty())
        return ESTexture();
    const auto wrap = QOpenGLTexture::WrapMode(entry.value("wrapmode").toInt());
    if (!entry.value("compressed").toBool()) {
        const TSMat pixels = entry.value("data").value<TSMat>();
        // This path takes its size from the pixels; the stored width and height serve the
        // compressed path below.
        return ESTexture(pixels.mat(), entry.value("format").toInt(), false, wrap);
    }
    const QByteArray bytes = entry.value("data").toByteArray();
    auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
    texture->setFormat(QOpenGLTexture::TextureFormat(entry.value("format").toInt()));
    texture->setSize(entry.value("width").toInt(), entry.value("height").toInt(), 1);
    qDebug() << "Hit allocateStorage may cause flickering at cache";
    // Format and size must be set before storage is allocated, and storage must exist before the
    // compressed data is uploaded.
    texture->allocateStorage();
    texture->bind();
    texture->setCompressedData(0, bytes.size(), bytes.constData());
    texture->release();
    if (!texture->create()) {
        delete texture;
        return ESTexture();
    }
    texture->setWrapMode(wrap);
    return ESTexture(texture);
}
