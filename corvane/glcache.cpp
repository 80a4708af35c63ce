/*
 * Keeps GPU images for reuse within a budget counted in KB. A lookup removes an entry and appends
 * it again, so the front of the cache queue is the least recently used and is evicted first.
 * Framebuffers let go by evicted entries can enter a second queue, where bufferTake finds them for
 * reuse and bufferMakeRoom deletes the oldest. The lock is recursive because these methods call
 * each other while holding it.
 */
#include "glcache.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>

// Definition order matters at exit: entries still cached release their
// framebuffers into the pool, so the lock and the pool must outlive the cache.
QRecursiveMutex GLCache::s_mutex;
int GLCache::s_cacheMaxNum = 16;
int GLCache::s_bufferMaxNum = 32;
int GLCache::s_totalGPUKB = 1536000;
QQueue<QOpenGLFramebufferObject*> GLCache::s_delayDestroyBuffers;
int GLCache::s_bufferKB = 0;

namespace {
// Set once the pool is gone: framebuffers released later (static images of
// other libraries at exit) are left to the driver instead of being pooled.
bool s_poolGone = false;
// Defined between the pool and the cache: statics are destroyed in reverse order, so the cache
// empties into the pool first, then the flag is set, then the pool queue goes.
struct PoolGuard
{
    ~PoolGuard() { s_poolGone = true; }
} s_poolGuard;
}

QQueue<GLCache::GLCacheData> GLCache::s_cache;
int GLCache::s_cacheKB = 0;
TSFbo GLCache::s_emptyFbo;
ESTexture GLCache::s_emptyTexture;

GLCache::~GLCache() { clearAll(); }

// Stores the limits without evicting; the next makeRoom or bufferMakeRoom applies them.
void GLCache::setMax(int cacheMaxNum, int bufferMaxNum, int totalGPUKB)
{
    QMutexLocker lock(&s_mutex);
    s_cacheMaxNum = cacheMaxNum;
    s_bufferMaxNum = bufferMaxNum;
    s_totalGPUKB = totalGPUKB;
}

int GLCache::entryKB(const GLCacheData& entry) { return entry.fbo.textureSizeKB() + entry.texture.textureSizeKB(); }

bool GLCache::cacheTake(const QString& key, GLCacheData& entry)
{
    QMutexLocker lock(&s_mutex);
    for (int i = 0; i < s_cache.size(); ++i) {
        if (s_cache.at(i).key == key) {
            entry = s_cache.takeAt(i);
            s_cacheKB -= entryKB(entry);
            return true;
        }
    }
    return false;
}

void GLCache::cacheInsert(const GLCacheData& entry)
{
    QMutexLocker lock(&s_mutex);
    s_cache.enqueue(entry);
    s_cacheKB += entryKB(entry);
}

void GLCache::set(const QString& key, const TSFbo& image)
{
    QMutexLocker lock(&s_mutex);
    if (!image.fbo() || image.width() < 1 || image.height() < 1 || s_cacheMaxNum <= 0)
        return;
    {
        // Images and textures share one key space, so this also drops a texture stored under the
        // same key.
        GLCacheData old;
        cacheTake(key, old);
    }
    cacheInsert(GLCacheData{key, image, ESTexture()});
}

TSFbo GLCache::get(const QString& key, uint uid)
{
    QMutexLocker lock(&s_mutex);
    if (s_cacheMaxNum <= 0)
        return s_emptyFbo;
    GLCacheData entry;
    if (!cacheTake(key, entry))
        return s_emptyFbo;
    // The entry has already left the queue, so a uid mismatch discards it for good instead of
    // merely reporting a miss.
    if (uid != 0 && uid != entry.fbo.uid())
        return s_emptyFbo;
    cacheInsert(entry);
    return entry.fbo;
}

void GLCache::set(const QString& key, const ESTexture& texture)
{
    QMutexLocker lock(&s_mutex);
    if (texture.isEmpty() || s_cacheMaxNum <= 0)
        return;
    {
        GLCacheData old;
        cacheTake(key, old);
    }
    cacheInsert(GLCacheData{key, TSFbo(), texture});
}

ESTexture GLCache::getTexture(const QString& key)
{
    QMutexLocker lock(&s_mutex);
    if (s_cacheMaxNum <= 0)
        return s_emptyTexture;
    GLCacheData entry;
    if (!cacheTake(key, entry))
        return s_emptyTexture;
    cacheInsert(entry);
    return entry.texture;
}

bool GLCache::release(const QString& key)
{
    QMutexLocker lock(&s_mutex);
    GLCacheData entry;
    return cacheTake(key, entry);
}

int GLCache::availableKB() { return s_totalGPUKB - TSFbo::totalKBytesUsed(); }

void GLCache::bufferMakeRoom(int kb)
{
    QMutexLocker lock(&s_mutex);
    if (s_delayDestroyBuffers.isEmpty())
        return;
    // The pool may fill what remains after kb more, up to a sixth of the limit. With a limit of
    // 1536000, 1400000 in use and kb 36000, 100000 remain; that is below the cap of 256000 and
    // becomes the budget.
    const int budget = qMin(qMax(0, s_totalGPUKB - TSFbo::totalKBytesUsed() - kb), s_totalGPUKB / 6);
    while (!s_delayDestroyBuffers.isEmpty()) {
        // The count test is strict to leave a slot for the framebuffer bufferInsert adds next: a
        // maximum of 32 stops at 31.
        if (s_bufferKB <= budget && s_delayDestroyBuffers.size() < s_bufferMaxNum)
            break;
        QOpenGLFramebufferObject* f = s_delayDestroyBuffers.dequeue();
        s_bufferKB -= TSFbo::textureSizeKB(f);
        delete f;
    }
}

void GLCache::makeRoom(int kb)
{
    QMutexLocker lock(&s_mutex);
    bufferMakeRoom(kb);
    if (!s_cache.isEmpty()) {
        const int free = s_totalGPUKB - s_bufferKB - TSFbo::totalKBytesUsed();
        // With 50000 KB free and kb at 80000 the excess is 30000, so the oldest entries go until
        // their sizes reach that sum.
        int excess = kb - qMax(free, 0);
        while (!s_cache.isEmpty()) {
            if (excess <= 0 && s_cache.size() <= s_cacheMaxNum)
                break;
            GLCacheData oldest = s_cache.dequeue();
            const int size = entryKB(oldest);
            s_cacheKB -= size;
            excess -= size;
        }
    }
    // Evicted entries may just have put their framebuffers into the pool, so it is trimmed once
    // more.
    bufferMakeRoom(kb);
}

QOpenGLFramebufferObject* GLCache::bufferTake(const QSize& size, uint internalFormat)
{
    if (size.width() < 1 || size.height() < 1)
        return nullptr;
    QMutexLocker lock(&s_mutex);
    for (int i = 0; i < s_delayDestroyBuffers.size(); ++i) {
        QOpenGLFramebufferObject* f = s_delayDestroyBuffers.at(i);
        if (f->size() == size && f->format().internalTextureFormat() == internalFormat) {
            s_delayDestroyBuffers.removeAt(i);
            s_bufferKB -= TSFbo::textureSizeKB(f);
            return f;
        }
    }
    return nullptr;
}

// False leaves the framebuffer with the caller. After true the caller must not delete it; a pooled
// one changes owner again in bufferTake.
bool GLCache::bufferInsert(QOpenGLFramebufferObject* fbo)
{
    if (s_poolGone)
        return true;
    QMutexLocker lock(&s_mutex);
    if (!fbo || fbo->width() <= 0 || fbo->height() <= 0 || s_bufferMaxNum == 0)
        return false;
    const int kb = TSFbo::textureSizeKB(fbo);
    bufferMakeRoom(kb);
    s_delayDestroyBuffers.enqueue(fbo);
    s_bufferKB += kb;
    return true;
}

void GLCache::bufferClear()
{
    QMutexLocker lock(&s_mutex);
    while (!s_delayDestroyBuffers.isEmpty())
        delete s_delayDestroyBuffers.dequeue();
    s_bufferKB = 0;
}

void GLCache::clearAll()
{
    QMutexLocker lock(&s_mutex);
    {
        // Swapped out so that the entries are destroyed while the cache is already empty. The
        // scope ends before bufferClear, which then also deletes framebuffers they released into
        // the pool.
        QQueue<GLCacheData> old;
        old.swap(s_cache);
        s_cacheKB = 0;
    }
    bufferClear();
    qDebug() << "all deleted";
}

int GLCache::fboCacheKB()
{
    QMutexLocker lock(&s_mutex);
    return s_cacheKB;
}

int GLCache::fboCacheCount()
{
    QMutexLocker lock(&s_mutex);
    return s_cache.size();
}

int GLCache::bufferKB()
{
    QMutexLocker lock(&s_mutex);
    return s_bufferKB;
}

int GLCache::bufferCount()
{
    QMutexLocker lock(&s_mutex);
    return s_delayDestroyBuffers.size();
}

int GLCache::totalGPUKB()
{
    QMutexLocker lock(&s_mutex);
    return s_totalGPUKB;
}
