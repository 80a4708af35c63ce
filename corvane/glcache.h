#pragma once
#include "corvane_global.h"
#include "estexture.h"
#include "tsfbo.h"
#include <QtCore/QQueue>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QString>

// GPU memory kept within one budget: a small least-recently-used cache of
// finished images and textures by key, and a pool of released framebuffers
// that new images of the same size and internal format reuse.
// Threads: the processing thread (context current); limits and counters may be read elsewhere under s_mutex.
class CORVANE_EXPORT GLCache
{
public:
    struct GLCacheData
    {
        QString key;
        TSFbo fbo;
        ESTexture texture;
    };

    GLCache() = default;
    ~GLCache();

    static void setMax(int cacheMaxNum, int bufferMaxNum, int totalGPUKB);
    static void set(const QString& key, const TSFbo& image);
    static TSFbo get(const QString& key, uint uid = 0);
    static void set(const QString& key, const ESTexture& texture);
    static ESTexture getTexture(const QString& key);
    static bool release(const QString& key);
    static void makeRoom(int kb);
    static void clearAll();

    static int fboCacheKB();
    static int fboCacheCount();
    static int bufferKB();
    static int bufferCount();
    static int totalGPUKB();

    // The processing thread writes the limits under this lock.
    static QRecursiveMutex s_mutex;
    static int s_cacheMaxNum;
    static int s_bufferMaxNum;
    static int s_totalGPUKB;

private:
    friend class TSFbo;
    friend class TSFboData;
    static QOpenGLFramebufferObject* bufferTake(const QSize& size, uint internalFormat);
    static bool bufferInsert(QOpenGLFramebufferObject* fbo);
    static void bufferMakeRoom(int kb);
    static void bufferClear();
    static bool cacheTake(const QString& key, GLCacheData& entry);
    static void cacheInsert(const GLCacheData& entry);
    static int entryKB(const GLCacheData& entry);
    static int availableKB();

    static QQueue<GLCacheData> s_cache;
    static int s_cacheKB;
    static QQueue<QOpenGLFramebufferObject*> s_delayDestroyBuffers;
    static int s_bufferKB;
    static TSFbo s_emptyFbo;
    static ESTexture s_emptyTexture;
};
