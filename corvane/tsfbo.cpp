#include "tsfbo.h"
#include "cvutils.h"
#include "estexture.h"
#include "glcache.h"
#include "glprog.h"
#include "tsmat.h"
#include <QtCore/QDebug>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QOpenGLShaderProgram>
#include <opencv2/highgui.hpp>

std::atomic<int> TSFbo::s_count{0};
std::atomic<int> TSFbo::s_totalKBytesUsed{0};
std::atomic<int> TSFbo::s_maxKBytesUsed{0};
std::atomic<int> TSFbo::s_maxLength{0};

namespace {
const int s_tsfboMetaType = [] {
    const int id = qRegisterMetaType<TSFbo>("TSFbo");
    TUid::registerVariantHasher(id, [](const QVariant& v) { return v.value<TSFbo>().uid(); });
    return id;
}();

QOpenGLFramebufferObject* newFramebuffer(const QSize& size, uint internalFormat,
                                         QOpenGLFramebufferObject::Attachment attachment)
{
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(attachment);
    format.setInternalTextureFormat(internalFormat);
    format.setMipmap(false);
    format.setSamples(0);
    format.setTextureTarget(GL_TEXTURE_2D);
    return new QOpenGLFramebufferObject(size, format);
}

void updatePeak(std::atomic<int>& peak, int total)
{
    int old = peak.load();
    while (total > old && !peak.compare_exchange_weak(old, total)) {
    }
}
}

// ---------------------------------------------------------------------------
// Records

QOpenGLFramebufferObject* TSFboData::takePooled(const QSize& size, uint internalFormat)
{
    QOpenGLFramebufferObject* f = GLCache::bufferTake(size, internalFormat);
    if (f && !f->isValid()) {
        delete f;
        f = nullptr;
    }
    return f;
}


TSFboData::TSFboData()
    : TSFboData(QSize(-1, -1), GL_RGB16, QOpenGLFramebufferObject::NoAttachment)
{
}

TSFboData::TSFboData(const QSize& size, uint internalFormat, QOpenGLFramebufferObject::Attachment attachment)
{
    if (size.width() < 1 || size.height() < 1) {
        uid.set(0);
        return;
    }
    QOpenGLFramebufferObject* f = takePooled(size, internalFormat);
    if (!f) {
        GLCache::makeRoom(int(float(size.height()) * float(size.width()) * 8.0f / 1024.0f));
        f = newFramebuffer(size, internalFormat, attachment);
        if (!f->isValid()) {
            delete f;
            GLCache::clearAll();
            if (QOpenGLFunctions_3_3_Core* gl = GLProg::funcs())
                gl->glFinish();
            QThread::yieldCurrentThread();
            f = newFramebuffer(size, internalFormat, attachment);
            if (!f->isValid()) {
                qWarning() << "!!!!!!!!ERROR!!!!!!!!!!! Cannot allocation TSFbo: " << TSFbo::count() << size
                           << static_cast<void*>(f);
                delete f;
                f = nullptr;
            }
        }
    }
    adopt(f);
}

TSFboData::TSFboData(QOpenGLFramebufferObject* f, uint id)
{
    uid.set(f ? id : 0);
    adopt(f);
    if (fbo)
        GLCache::makeRoom(TSFbo::textureSizeKB(fbo));
}

TSFboData::TSFboData(const TSFboData& other)
    : QSharedData()
    , scale(other.scale)
    , name(other.name)
    , properties(other.properties)
{
    if (!other.fbo)
        return;
    const QSize size = other.fbo->size();
    QOpenGLFramebufferObject* f = takePooled(size, other.fbo->format().internalTextureFormat());
    if (!f) {
        GLCache::makeRoom(TSFbo::textureSizeKB(other.fbo));
        f = new QOpenGLFramebufferObject(size, other.fbo->format());
        if (!f->isValid()) {
            qWarning() << "!!!!!!!!ERROR!!!!!!!!!!! Cannot allocation TSFbo: " << TSFbo::count() << size
                       << static_cast<void*>(f);
            delete f;
            f = nullptr;
        }
    }
    adopt(f);
    if (fbo) {
        QOpenGLFramebufferObject::blitFramebuffer(fbo, const_cast<QOpenGLFramebufferObject*>(other.fbo),
                                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        uid = other.uid;
    }
}

void TSFboData::adopt(QOpenGLFramebufferObject* f)
{
    fbo = f;
    if (!fbo)
        return;
    texture = fbo->texture();
    if (fbo->width() > 0 && fbo->height() > 0) {
        TSFbo::s_count += 1;
        const int total = (TSFbo::s_totalKBytesUsed += TSFbo::textureSizeKB(fbo));
        updatePeak(TSFbo::s_maxKBytesUsed, total);
    }
}

TSFboData::~TSFboData()
{
    if (!fbo)
        return;
    if (fbo->width() > 0 && fbo->height() > 0) {
        TSFbo::s_count -= 1;
        TSFbo::s_totalKBytesUsed -= TSFbo::textureSizeKB(fbo);
    }
    if (!GLCache::bufferInsert(fbo))
        delete fbo;
    fbo = nullptr;
}

// ---------------------------------------------------------------------------
// Handles

TSFbo::TSFbo()
    : d(new TSFboData)
{
}

TSFbo::TSFbo(const QSize& size, uint internalFormat, QOpenGLFramebufferObject::Attachment attachment)
    : d(new TSFboData(size, internalFormat, attachment))
{
}

TSFbo::TSFbo(int width, int height, uint internalFormat, QOpenGLFramebufferObject::Attachment attachment)
    : d(new TSFboData(QSize(width, height), internalFormat, attachment))
{
}

TSFbo::TSFbo(QOpenGLFramebufferObject* fbo, uint uid)
    : d(new TSFboData(fbo, uid))
{
}

TSFbo::TSFbo(TSFboData* data)
    : d(data)
{
}

TSFbo::TSFbo(const TSFbo& other) = default;
TSFbo& TSFbo::operator=(const TSFbo& other) = default;
TSFbo::~TSFbo() = default;

bool TSFbo::operator==(const TSFbo& other) const { return uid() == other.uid() && size() == other.size(); }

TSFbo TSFbo::clone() const
{
    return TSFbo(new TSFboData(*d));
}

void TSFbo::detach() { d.detach(); }

bool TSFbo::isEmpty() const { return !d->fbo || d->fbo->width() <= 0 || d->fbo->height() <= 0; }
int TSFbo::width() const { return d->fbo ? d->fbo->width() : 0; }
int TSFbo::height() const { return d->fbo ? d->fbo->height() : 0; }
QSize TSFbo::size() const { return d->fbo ? d->fbo->size() : QSize(0, 0); }

float TSFbo::aspect() const
{
    if (!d->fbo || d->fbo->height() == 0)
        return 1.0f;
    return float(d->fbo->width()) / float(d->fbo->height());
}

int TSFbo::maxWidthHeight() const { return qMax(width(), height()); }
int TSFbo::minWidthHeight() const { return qMin(width(), height()); }
uint TSFbo::internalFormat() const { return d->fbo ? d->fbo->format().internalTextureFormat() : 0; }
int TSFbo::channels() const { return isEmpty() ? 0 : channels(internalFormat()); }
bool TSFbo::hasAlpha() const { return !isEmpty() && hasAlpha(internalFormat()); }
int TSFbo::textureSizeKB() const { return textureSizeKB(d->fbo); }

int TSFbo::textureSizeKB(const QOpenGLFramebufferObject* fbo)
{
    if (!fbo || fbo->width() <= 0 || fbo->height() <= 0)
        return 0;
    const qint64 bytes = qint64(fbo->width()) * fbo->height() * bytesPerPixel(fbo->format().internalTextureFormat());
    return int(bytes / 1024);
}

int TSFbo::bytesPerPixel(uint f)
{
    switch (f) {
    case GL_R8:
        return 1;
    case GL_R16:
    case GL_RG8:
    case GL_R16F:
        return 2;
    case GL_RGBA8:
    case GL_RGB10_A2:
    case GL_RG16:
    case GL_R32F:
    case GL_RG16F:
    case GL_R11F_G11F_B10F:
        return 4;
    case GL_RGB16:
    case GL_RGB16F:
        return 6;
    case GL_RGBA16:
    case GL_RG32F:
    case GL_RGBA16F:
        return 8;
    case GL_RGB32F:
        return 12;
    case GL_RGBA32F:
        return 16;
    default:
        qWarning() << "TSFbo::textureSize() - unknown format, please Add" << f;
        return 4;
    }
}

int TSFbo::channels(uint f)
{
    switch (f) {
    case GL_R8:
    case GL_R16:
    case GL_R16F:
    case GL_R32F:
        return 1;
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
        return 2;
    case GL_RGB16:
    case GL_RGB10_A2:
    case GL_RGB16F:
    case GL_RGB32F:
    case GL_R11F_G11F_B10F:
        return 3;
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_RGBA16F:
    case GL_RGBA32F:
        return 4;
    default:
        return 0;
    }
}

bool TSFbo::hasAlpha(uint f) { return f == GL_RGBA8 || f == GL_RGBA16 || f == GL_RGBA16F || f == GL_RGBA32F; }

void TSFbo::setScale(float scale)
{
    if (qFuzzyCompare(scale, d->scale))
        return;
    detach();
    d->scale = scale;
}

void TSFbo::setName(const QString& name)
{
    if (name == d->name)
        return;
    detach();
    d->name = name;
}

void TSFbo::setUid(uint uid)
{
    if (uid == d->uid.uid())
        return;
    detach();
    d->uid.set(uid);
}

void TSFbo::setProperty(const QString& key, const QVariant& value)
{
    auto it = d->properties.constFind(key);
    if (it != d->properties.constEnd() && it.value() == value)
        return;
    detach();
    d->properties.insert(key, value);
}

void TSFbo::setProperties(const QVariantMap& map)
{
    detach();
    d->properties = map;
}

QOpenGLFramebufferObject* TSFbo::fbo()
{
    detach();
    return d->fbo;
}

bool TSFbo::bind()
{
    detach();
    if (!d->fbo)
        return false;
    const bool ok = d->fbo->bind();
    d->uid.update();
    return ok;
}

bool TSFbo::bindViewport()
{
    const bool ok = bind();
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glViewport(0, 0, width(), height());
    return ok;
}

bool TSFbo::release() const
{
    if (!d->fbo)
        return false;
    return d->fbo->release();
}

void TSFbo::bindToTextureUnit(int unit, uint wrap, uint filter) const
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f)
        return;
    f->glActiveTexture(GL_TEXTURE0 + unit);
    f->glBindTexture(GL_TEXTURE_2D, d->texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, int(wrap));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, int(wrap));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, int(filter));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, int(filter));
    if (unit != 0)
        f->glActiveTexture(GL_TEXTURE0);
}

int TSFbo::count() { return s_count.load(); }
int TSFbo::totalKBytesUsed() { return s_totalKBytesUsed.load(); }
int TSFbo::maxKBytesUsed() { return s_maxKBytesUsed.load(); }
void TSFbo::resetMaxKBbytes() { s_maxKBytesUsed.store(s_totalKBytesUsed.load()); }

void TSFbo::incTotalKBytesUsed(int kb)
{
    if (kb > 0) {
        s_count += 1;
    } else if (kb < 0) {
        int c = s_count.load();
        while (c > 0 && !s_count.compare_exchange_weak(c, c - 1)) {
        }
    }
    s_totalKBytesUsed += kb;
}

int TSFbo::maxLength() { return s_maxLength.load(); }
void TSFbo::setMaxLength(int length) { s_maxLength.store(length); }

// ---------------------------------------------------------------------------
// Formats

uint TSFbo::toGlType(int cvType)
{
    switch (cvType) {
    case CV_8UC1:
        return GL_R8;
    case CV_16UC1:
        return GL_R16;
    case CV_32FC1:
        return GL_R16F;
    case CV_8UC2:
        return GL_RG8;
    case CV_16UC2:
        return GL_RG16;
    case CV_32FC2:
        return GL_RG16F;
    case CV_8UC3:
        return GL_RGB10_A2;
    case CV_16UC3:
        return GL_RGB16;
    case CV_32FC3:
        return GL_RGB16F;
    case CV_8UC4:
        return GL_RGBA8;
    case CV_16UC4:
        return GL_RGBA16;
    case CV_32FC4:
        return GL_RGBA16F;
    default:
        return 0;
    }
}

int TSFbo::toCvType(uint f)
{
    switch (f) {
    case GL_RGB16:
    case GL_RGB10_A2:
    case GL_R11F_G11F_B10F:
        return CV_16UC3;
    case GL_RGBA8:
        return CV_8UC4;
    case GL_RGBA16:
        return CV_16UC4;
    case GL_R16:
        return CV_16UC1;
    case GL_RG8:
        return CV_8UC2;
    case GL_RG16:
        return CV_16UC2;
    case GL_R16F:
    case GL_R32F:
        return CV_32FC1;
    case GL_RG16F:
    case GL_RG32F:
        return CV_32FC2;
    case GL_RGB16F:
    case GL_RGB32F:
        return CV_32FC3;
    case GL_RGBA16F:
    case GL_RGBA32F:
        return CV_32FC4;
    default:
        return CV_8UC1;
    }
}

bool TSFbo::isPreferedFormat(uint f)
{
    switch (f) {
    case GL_R8:
    case GL_R16:
    case GL_RG8:
    case GL_RG16:
    case GL_R16F:
    case GL_R32F:
    case GL_RG16F:
    case GL_RG32F:
    case GL_RGB16:
    case GL_RGBA8:
    case GL_RGB10_A2:
    case GL_RGBA16:
    case GL_RGB16F:
    case GL_RGBA16F:
    case GL_RGBA32F:
    case GL_R11F_G11F_B10F:
        return true;
    default:
        qWarning() << "Error!!! - unsupported format: " << f;
        return false;
    }
}

bool TSFbo::toGLFormatType(int cvType, uint& format, uint& type)
{
    switch (CV_MAT_DEPTH(cvType)) {
    case CV_8U:
        type = GL_UNSIGNED_BYTE;
        break;
    case CV_8S:
        type = GL_BYTE;
        break;
    case CV_16U:
        type = GL_UNSIGNED_SHORT;
        break;
    case CV_16S:
        type = GL_SHORT;
        break;
    case CV_32S:
        type = GL_INT;
        break;
    case CV_32F:
    case CV_64F:
        type = GL_FLOAT;
        break;
    default:
        return false;
    }
    switch (CV_MAT_CN(cvType)) {
    case 1:
        format = GL_RED;
        break;
    case 2:
        format = GL_RG;
        break;
    case 3:
        format = GL_RGB;
        break;
    case 4:
        format = GL_RGBA;
        break;
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Transfers

void TSFbo::matToFbo(const cv::Mat& m, QOpenGLFramebufferObject* fbo, bool finish)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !fbo || m.empty())
        return;
    // Doubles are narrowed here: the driver is never handed 64-bit data as floats.
    cv::Mat src = m;
    if (m.depth() == CV_64F)
        m.convertTo(src, CV_MAKETYPE(CV_32F, m.channels()));
    uint format = 0, type = 0;
    if (!toGLFormatType(src.type(), format, type))
        return;
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(GL_TEXTURE_2D, fbo->texture());
    const int tile = 4096;
    for (int y = 0; y < src.rows; y += tile) {
        const int h = qMin(tile, src.rows - y);
        for (int x = 0; x < src.cols; x += tile) {
            const int w = qMin(tile, src.cols - x);
            const cv::Mat part = CvUtils::compactMat(src(cv::Rect(x, y, w, h)));
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, part.data);
        }
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (finish)
        f->glFinish();
    else
        f->glFlush();
}

void TSFbo::fboToMat(const QOpenGLFramebufferObject* fbo, cv::Mat& m, bool finish, bool)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !fbo || fbo->width() < 1 || fbo->height() < 1)
        return;
    // The whole texture is written, so the destination must hold exactly that.
    const int type = m.empty() ? toCvType(fbo->format().internalTextureFormat()) : m.type();
    uint format = 0, glType = 0;
    if (!toGLFormatType(type, format, glType))
        return;
    m.create(fbo->height(), fbo->width(), type);
    cv::Mat target = m;
    if (m.depth() == CV_64F || !m.isContinuous())
        target = cv::Mat(m.rows, m.cols, CV_MAKETYPE(m.depth() == CV_64F ? CV_32F : m.depth(), m.channels()));
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(GL_TEXTURE_2D, fbo->texture());
    f->glGetTexImage(GL_TEXTURE_2D, 0, format, glType, target.data);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (finish)
        f->glFinish();
    if (target.data != m.data)
        target.convertTo(m, m.type());
}

cv::Mat TSFbo::dataToMat(int cvType, bool finish, bool) const
{
    if (isEmpty())
        return cv::Mat(0, 0, cvType);
    cv::Mat m(height(), width(), cvType);
    fboToMat(d->fbo, m, finish, false);
    return m;
}

TSMat TSFbo::dataToTSMat(int cvType, bool finish, bool) const
{
    TSMat out(dataToMat(cvType, finish, false));
    out.setUid(uid());
    out.setScale(scale());
    out.setName(name());
    out.setProperties(properties());
    return out;
}

void TSFbo::dataFromMat(const cv::Mat& m, bool finish)
{
    if (isEmpty())
        return;
    detach();
    matToFbo(m, d->fbo, finish);
    d->uid.update();
}

TSFbo::TSFbo(const cv::Mat& m, uint internalFormat, bool finish)
{
    if (m.empty()) {
        d = new TSFboData;
        return;
    }
    uint format = internalFormat;
    if (format == 0)
        format = toGlType(m.depth() == CV_64F ? CV_MAKETYPE(CV_32F, m.channels()) : m.type());
    d = new TSFboData(QSize(m.cols, m.rows), format, QOpenGLFramebufferObject::NoAttachment);
    if (d->fbo)
        matToFbo(m, d->fbo, finish);
}

TSFbo::TSFbo(const TSMat& m, uint internalFormat, bool finish)
    : TSFbo(m.mat(), internalFormat, finish)
{
    // A CPU image and its upload share the uid.
    d->uid.set(m.uid());
    d->scale = m.scale();
    d->name = m.name();
    d->properties = m.properties();
}

TSFbo::TSFbo(const ESTexture& texture, uint internalFormat)
{
    if (texture.width() < 1 || texture.height() < 1) {
        d = new TSFboData;
        return;
    }
    d = new TSFboData(texture.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment);
    GLProg prog(QStringLiteral(":/corvane/glshaders/copy.frag"), QStringLiteral(":/corvane/glshaders/default.vert"));
    prog.bindProgramOutFbo(*this);
    prog.setTexture2D("inputTexture0", texture.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.renderOutFbo(true, false);
    GLProg::unbindTexture(0);
}

TSFbo::TSFbo(const QSize& size, uint internalFormat, const QColor& color)
    : d(new TSFboData(size, internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    setColor(*this, color);
}

TSFbo::TSFbo(const QSize& size, uint internalFormat, const QColor& c1, const QColor& c2, int cell)
    : d(new TSFboData(size, internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    setCheckerBoard(*this, c1, c2, cell);
}

TSFbo::TSFbo(const TSFbo& r, const TSFbo& g, const TSFbo& b, const TSFbo& a, uint internalFormat)
    : d(new TSFboData(r.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    if (isEmpty())
        return;
    const bool withAlpha = a.fbo() && a.width() > 0 && a.height() > 0;
    GLProg prog(withAlpha ? QStringLiteral(":/corvane/glshaders/combine_r1b1g1a1_to_rgba.frag")
                          : QStringLiteral(":/corvane/glshaders/combine_r1b1g1_to_rgba.frag"),
                QStringLiteral(":/corvane/glshaders/default.vert"));
    prog.bindProgramOutFbo(*this);
    prog.setTexture2D("inR", r.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.setTexture2D("inG", g.texture(), 1, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.setTexture2D("inB", b.texture(), 2, GL_CLAMP_TO_EDGE, GL_LINEAR);
    if (withAlpha)
        prog.setTexture2D("inA", a.texture(), 3, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.renderOutFbo(true, false);
    GLProg::unbindTexture(0, 1, 2, 3);
}

TSFbo::TSFbo(const TSFbo& rgb, const TSFbo& alpha, uint internalFormat)
    : d(new TSFboData(rgb.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    if (isEmpty())
        return;
    GLProg prog(QStringLiteral(":/corvane/glshaders/combine_rgb_a_to_rgba.frag"),
                QStringLiteral(":/corvane/glshaders/default.vert"));
    prog.bindProgramOutFbo(*this);
    prog.setTexture2D("inRGB", rgb.texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.setTexture2D("inA", alpha.texture(), 1, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.renderOutFbo(true, false);
    GLProg::unbindTexture(0, 1);
    d->uid.set(TUid::hash(rgb.uid(), alpha.uid()));
    d->scale = rgb.scale();
}

TSFbo TSFbo::copyChannel(int n, uint internalFormat) const
{
    if (isEmpty())
        return TSFbo();
    TSFbo out(size(), internalFormat);
    GLProg prog(QStringLiteral(":/corvane/glshaders/copy_toc1.frag"), QStringLiteral(":/corvane/glshaders/default.vert"));
    prog.bindProgramOutFbo(out);
    prog.setTexture2D("inputTexture0", texture(), 0, GL_CLAMP_TO_EDGE, GL_LINEAR);
    prog.program()->setUniformValue("fromChannel", n);
    prog.renderOutFbo(true, false);
    GLProg::unbindTexture(0);
    return out;
}

TSFbo TSFbo::roi(QRect rect, uint internalFormat) const
{
    if (rect.left() >= width() || rect.top() >= height())
        return TSFbo();
    if (rect.right() >= width())
        rect.setRight(width() - 1);
    if (rect.bottom() >= height())
        rect.setBottom(height() - 1);
    const uint format = internalFormat ? internalFormat : this->internalFormat();
    TSFbo out(rect.width(), rect.height(), format);
    if (out.isEmpty())
        return out;
    QOpenGLFramebufferObject::blitFramebuffer(out.d->fbo, QRect(QPoint(0, 0), rect.size()),
                                              const_cast<QOpenGLFramebufferObject*>(d->fbo), rect,
                                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return out;
}

QColor TSFbo::colorAt(QPointF p) const
{
    if (isEmpty())
        return QColor();
    const double x = qBound(0.0, p.x(), 1.0);
    const double y = qBound(0.0, p.y(), 1.0);
    const int col = int((width() - 1) * x);
    const int row = int((height() - 1) * y);
    const cv::Mat px = roi(QRect(col, row, 1, 1), GL_RGBA8).dataToMat(CV_8UC4, true);
    if (px.empty())
        return QColor();
    const cv::Vec4b v = px.at<cv::Vec4b>(0, 0);
    return QColor(v[0], v[1], v[2], v[3]);
}

void TSFbo::setColor(TSFbo& image, const QColor& c)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || image.isEmpty())
        return;
    image.bind();
    f->glViewport(0, 0, image.width(), image.height());
    f->glClearColor(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    image.release();
}

void TSFbo::setCheckerBoard(TSFbo& image, const QColor& c1, const QColor& c2, int cell)
{
    if (image.isEmpty())
        return;
    GLProg prog(QStringLiteral(":/corvane/glshaders/checkerboard.frag"), QStringLiteral(":/corvane/glshaders/default.vert"));
    prog.bindProgramOutFbo(image);
    QOpenGLShaderProgram* p = prog.program();
    p->setUniformValue("uColor1", float(c1.redF()), float(c1.greenF()), float(c1.blueF()), float(c1.alphaF()));
    p->setUniformValue("uColor2", float(c2.redF()), float(c2.greenF()), float(c2.blueF()), float(c2.alphaF()));
    p->setUniformValue("uStepXY", float(image.width()) / float(cell), float(image.height()) / float(cell));
    prog.renderOutFbo(true, false);
}

void TSFbo::blitFramebuffer(TSFbo* dst, const QRect& dstRect, const TSFbo* src, const QRect& srcRect, uint buffers,
                            uint filter)
{
    if (!dst || !src)
        return;
    dst->detach();
    QOpenGLFramebufferObject::blitFramebuffer(dst->d->fbo, dstRect, const_cast<QOpenGLFramebufferObject*>(src->d->fbo),
                                              srcRect, buffers, filter);
}

void TSFbo::blitFramebuffer(TSFbo* dst, const TSFbo* src, uint buffers, uint filter)
{
    if (!dst || !src)
        return;
    dst->detach();
    QOpenGLFramebufferObject::blitFramebuffer(dst->d->fbo, const_cast<QOpenGLFramebufferObject*>(src->d->fbo),
                                              buffers, filter);
}

void TSFbo::imshow(QString name, bool displayInWin, bool showAlpha, float alpha, float beta) const
{
    if (isEmpty())
        return;
    qWarning() << "!!!!!!!!!!!WARNING!!!!!!!!!!!!! - imshow() must be commented out for release!!!!!!!";
    const bool single = channels() == 1;
    TSFbo view(size(), single ? GL_R8 : GL_RGBA8);
    blitFramebuffer(&view, this, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    cv::Mat m = view.dataToMat(single ? CV_8UC1 : CV_8UC4, true);
    if (!single)
        cv::cvtColor(m, m, cv::COLOR_RGBA2BGRA);
    if (!displayInWin) {
        qWarning() << "WARNING:: debug write to file: " << name + ".tif" << "  REMOVE before commint";
        return;
    }
    if (showAlpha && m.channels() > 1) {
        cv::Mat planes[4];
        cv::split(m, planes);
        cv::imshow(name.toStdString(), planes[3]);
    } else {
        cv::Mat shown;
        m.convertTo(shown, m.type(), alpha, beta);
        cv::imshow(name.toStdString(), shown);
    }
}
