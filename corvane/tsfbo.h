#pragma once
#include "corvane_global.h"
#include "tuid.h"
#include <QtCore/QMetaType>
#include <QtCore/QRect>
#include <QtCore/QSharedData>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLTexture>
#include <atomic>
#include <opencv2/core.hpp>

class ESTexture;
class TSMat;

// The record behind a GPU image: one framebuffer with one colour texture, plus
// the image's identity and metadata. Shared by handles, copied on write.
class TSFboData : public QSharedData
{
public:
    TSFboData();
    TSFboData(const QSize& size, uint internalFormat, QOpenGLFramebufferObject::Attachment attachment);
    TSFboData(QOpenGLFramebufferObject* fbo, uint uid);
    // The copy made before a write to a shared record: same pixels, same uid.
    TSFboData(const TSFboData& other);
    ~TSFboData();

    QOpenGLFramebufferObject* fbo = nullptr;
    TUid uid;
    float scale = 1.0f;
    QString name;
    QVariantMap properties;
    GLuint texture = 0;

private:
    static QOpenGLFramebufferObject* takePooled(const QSize& size, uint internalFormat);
    void adopt(QOpenGLFramebufferObject* f);
};

// The GPU image of the system: an implicitly shared handle on a framebuffer
// taken from (and returned to) the framebuffer pool. An image that is rendered
// into takes a new uid, so uid-keyed results never outlive their content.
// Threads: a thread with a current context (the processing thread); the counters are atomic.
class CORVANE_EXPORT TSFbo
{
public:
    TSFbo();
    TSFbo(const QSize& size, uint internalFormat,
          QOpenGLFramebufferObject::Attachment attachment = QOpenGLFramebufferObject::NoAttachment);
    TSFbo(int width, int height, uint internalFormat,
          QOpenGLFramebufferObject::Attachment attachment = QOpenGLFramebufferObject::NoAttachment);
    TSFbo(QOpenGLFramebufferObject* fbo, uint uid);

    // Constructors that fill the new image.
    TSFbo(const cv::Mat& m, uint internalFormat, bool finish = false);
    TSFbo(const TSMat& m, uint internalFormat, bool finish = false);
    TSFbo(const ESTexture& texture, uint internalFormat);
    TSFbo(const QSize& size, uint internalFormat, const QColor& color);
    TSFbo(const QSize& size, uint internalFormat, const QColor& c1, const QColor& c2, int cell);
    TSFbo(const TSFbo& r, const TSFbo& g, const TSFbo& b, const TSFbo& a, uint internalFormat);
    TSFbo(const TSFbo& rgb, const TSFbo& alpha, uint internalFormat);

    TSFbo(const TSFbo& other);
    TSFbo& operator=(const TSFbo& other);
    virtual ~TSFbo();

    bool operator==(const TSFbo& other) const;
    bool operator!=(const TSFbo& other) const { return !(*this == other); }
    TSFbo clone() const;

    bool isEmpty() const;
    int width() const;
    int height() const;
    QSize size() const;
    float aspect() const;
    int maxWidthHeight() const;
    int minWidthHeight() const;
    uint uid() const { return d->uid.uid(); }
    float scale() const { return d->scale; }
    QString name() const { return d->name; }
    QVariant property(const QString& key) const { return d->properties.value(key); }
    QVariantMap properties() const { return d->properties; }
    GLuint texture() const { return d->texture; }
    uint internalFormat() const;
    int channels() const;
    bool hasAlpha() const;
    int textureSizeKB() const;
    static int textureSizeKB(const QOpenGLFramebufferObject* fbo);
    const QOpenGLFramebufferObject* fbo() const { return d->fbo; }

    void setScale(float scale);
    void setName(const QString& name);
    void setUid(uint uid);
    void setProperty(const QString& key, const QVariant& value);
    void setProperties(const QVariantMap& map);
    QOpenGLFramebufferObject* fbo();
    bool bind();
    bool bindViewport();
    bool release() const;
    void bindToTextureUnit(int unit, uint wrap = GL_CLAMP_TO_EDGE, uint filter = GL_LINEAR) const;

    // Counters of the framebuffers held by live images (the pool's are not).
    static int count();
    static int totalKBytesUsed();
    static int maxKBytesUsed();
    static void resetMaxKBbytes();
    static void incTotalKBytesUsed(int kb);
    // The largest image side the system allocates; 0 until the processing
    // server publishes its graphics limit with setMaxLength.
    static int maxLength();
    static void setMaxLength(int length);

    static int bytesPerPixel(uint internalFormat);
    static int channels(uint internalFormat);
    static bool hasAlpha(uint internalFormat);

    // Formats and transfers.
    static uint toGlType(int cvType);
    static int toCvType(uint internalFormat);
    static bool isPreferedFormat(uint internalFormat);
    static void matToFbo(const cv::Mat& m, QOpenGLFramebufferObject* fbo, bool finish = false);
    static void fboToMat(const QOpenGLFramebufferObject* fbo, cv::Mat& m, bool finish = false, bool = false);
    cv::Mat dataToMat(int cvType, bool finish = false, bool = false) const;
    TSMat dataToTSMat(int cvType, bool finish = false, bool = false) const;
    void dataFromMat(const cv::Mat& m, bool finish = false);

    TSFbo copyChannel(int n, uint internalFormat) const;
    TSFbo roi(QRect rect, uint internalFormat) const;
    QColor colorAt(QPointF p) const;
    static void setColor(TSFbo& image, const QColor& c);
    static void setCheckerBoard(TSFbo& image, const QColor& c1, const QColor& c2, int cell);
    static void blitFramebuffer(TSFbo* dst, const QRect& dstRect, const TSFbo* src, const QRect& srcRect,
                                uint buffers = GL_COLOR_BUFFER_BIT, uint filter = GL_NEAREST);
    static void blitFramebuffer(TSFbo* dst, const TSFbo* src, uint buffers = GL_COLOR_BUFFER_BIT,
                                uint filter = GL_NEAREST);
    void imshow(QString name, bool displayInWin = true, bool showAlpha = false, float alpha = 1.0f,
                float beta = 0.0f) const;
    void scaleTo(TSFbo&) const {}

private:
    friend class TSFboData;
    friend class ESTexture;
    explicit TSFbo(TSFboData* data);
    static bool toGLFormatType(int cvType, uint& format, uint& type);
    void detach();

    QExplicitlySharedDataPointer<TSFboData> d;

    static std::atomic<int> s_count;
    static std::atomic<int> s_totalKBytesUsed;
    static std::atomic<int> s_maxKBytesUsed;
    static std::atomic<int> s_maxLength;
};

Q_DECLARE_METATYPE(TSFbo)
