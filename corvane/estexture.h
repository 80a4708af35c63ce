#pragma once
#include "corvane_global.h"
#include "tuid.h"
#include <QtCore/QMetaType>
#include <QtCore/QSharedData>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QOpenGLTexture>
#include <atomic>
#include <opencv2/core.hpp>

class TSFbo;

class ESTextureData : public QSharedData
{
public:
    ESTextureData() = default;
    ESTextureData(const ESTextureData&) = delete;
    ~ESTextureData();

    QOpenGLTexture* texture = nullptr;
    TUid uid;
};

// A plain 2D texture that is not a render target: pictures from files (DDS
// with S3TC blocks, or any image the reader decodes), uploads of CPU images and
// copies of GPU images. Handles share the texture; nothing is copied on the GPU.
// Threads: the processing thread (context current); the file cache is that thread's, the byte counter atomic.
class CORVANE_EXPORT ESTexture
{
public:
    ESTexture(QOpenGLTexture* texture = nullptr);
    ESTexture(const QString& path, bool compressed, bool useCache, bool = false,
              QOpenGLTexture::WrapMode wrap = QOpenGLTexture::ClampToEdge);
    ESTexture(const cv::Mat& image, int format, bool = false,
              QOpenGLTexture::WrapMode wrap = QOpenGLTexture::ClampToEdge);
    ESTexture(const QImage& image, bool generateMipMaps, QOpenGLTexture::WrapMode wrap = QOpenGLTexture::ClampToEdge);
    ESTexture(TSFbo& fbo, int format, bool = false, QOpenGLTexture::WrapMode wrap = QOpenGLTexture::ClampToEdge);
    ESTexture(const ESTexture& other) = default;
    ESTexture& operator=(const ESTexture& other) = default;
    virtual ~ESTexture();

    GLuint texture() const;
    QOpenGLTexture* qGLTexture() const { return d->texture; }
    int width() const;
    int height() const;
    QSize size() const;
    float aspect() const;
    bool isEmpty() const;
    QOpenGLTexture::WrapMode wrapMode() const;
    void bind() const;
    void release() const;
    uint uid() const { return d->uid.uid(); }
    void setUid(uint uid) { d->uid.set(uid); }
    int textureSizeKB() const;

    static int textureSizeKB(const QOpenGLTexture* texture);
    static uint totalKBytesUsed();
    static void clearCache();

private:
    friend class ESTextureData;
    void loadDDS(const QString& path, bool useCache, QOpenGLTexture::WrapMode wrap);
    void loadImage(const QString& path, bool compressed, bool useCache);
    static void subtractKB(uint kb);

    QExplicitlySharedDataPointer<ESTextureData> d;
    static std::atomic<uint> s_totalKBytesUsed;
};

Q_DECLARE_METATYPE(ESTexture)
