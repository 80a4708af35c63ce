// The record behind a GPU image, its hand-off to and from the framebuffer pool,
// and the handle.
#include "tsfbo.h"
#include "glcache.h"
#include "glprog.h"
#include <QtCore/QDebug>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions_3_3_Core>

std::atomic<int> TSFbo::s_count{0};
std::atomic<int> TSFbo::s_totalKBytesUsed{0};
std::atomic<int> TSFbo::s_maxKBytesUsed{0};
std::atomic<int> TSFbo::s_maxLength{0};

namespace {
const int s_tsfboMetaType = [] {
    const int id = qRegisterMetaType<TSFbo>("TSFbo");
    // The uid stands for the pixels, so hashing a parameter map with images in it needs no
    // read-back from the GPU.
    TUid::registerVariantHasher(id, [](const QVariant& v) { return v.value<TSFbo>().uid(); });
    return id;
}();

// Needs a current context. The caller owns the result and must test isValid(), since a failed
// allocation still returns an object.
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

// f when the driver gave a usable framebuffer; else f is deleted with a warning
// and the record is made empty.
QOpenGLFramebufferObject* validOrDropped(QOpenGLFramebufferObject* f, const QSize& size)
{
    if (f->isValid())
        return f;
    qWarning() << "!!!!!!!!ERROR!!!!!!!!!!! Cannot allocation TSFbo: " << TSFbo::count() << size
               << static_cast<void*>(f);
    delete f;
    return nullptr;
}

void updatePeak(std::atomic<int>& peak, int total)
{
    int old = peak.load();
    // A failed exchange reloads old, so the loop ends as soon as another thread has stored a
    // higher peak: with total 120 and a peak that jumps from 100 to 130, old becomes 130 and
    // nothing is written.
    while (total > old && !peak.compare_exchange_weak(old, total)) {
    }
}
}

// ---------------------------------------------------------------------------
// Records

QOpenGLFramebufferObject* TSFboData::takePooled(const QSize& size, uint internalFormat)
{
    QOpenGLFramebufferObject* f = GLCache::bufferTake(size, internalFormat);
    // An unusable pooled buffer counts as a miss, so the caller goes on to allocate a new one.
    if (f && !f->isValid()) {
        delete f;
        f = nullptr;
    }
    return f;
}


// The negative size takes the early exit of the constructor below, so an empty record has uid 0
// and touches neither GL nor the counters.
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
        // Reckons 8 bytes per pixel whatever the format: 4000 x 3000 asks for 93750 KB. The
        // product is taken in float because it could overflow an int.
        GLCache::makeRoom(int(float(size.height()) * float(size.width()) * 8.0f / 1024.0f));
        f = newFramebuffer(size, internalFormat, attachment);
        if (!f->isValid()) {
            delete f;
            // One more attempt after the cache is told to clear and glFinish() has waited for
            // pending GL commands. A second failure leaves the record without a framebuffer.
            GLCache::clearAll();
            if (QOpenGLFunctions_3_3_Core* gl = GLProg::funcs())
                gl->glFinish();
            QThread::yieldCurrentThread();
            f = validOrDropped(newFramebuffer(size, internalFormat, attachment), size);
        }
    }
    adopt(f);
}

// Takes ownership of f; the destructor later pools or deletes it. A null f gives an empty record
// with uid 0.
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
    // An empty source still passes on its scale, name and properties, copied above.
    if (!other.fbo)
        return;
    const QSize size = other.fbo->size();
    QOpenGLFramebufferObject* f = takePooled(size, other.fbo->format().internalTextureFormat());
    if (!f) {
        GLCache::makeRoom(TSFbo::textureSizeKB(other.fbo));
        f = validOrDropped(new QOpenGLFramebufferObject(size, other.fbo->format()), size);
    }
    adopt(f);
    // Both sizes are equal, so GL_NEAREST copies pixel for pixel; depth and stencil are not
    // carried over. The uid follows only when there is a framebuffer to hold the pixels, so a
    // failed copy does not claim the source's content.
    if (fbo) {
        QOpenGLFramebufferObject::blitFramebuffer(fbo, const_cast<QOpenGLFramebufferObject*>(other.fbo),
                                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        uid = other.uid;
    }
}

// Call it once per record: a second call would overwrite fbo without freeing the first framebuffer
// or taking it off the counters.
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
    // The same test and size formula as in adopt(), so the totals drop by what was added. This
    // comes before the hand-off below, after which the framebuffer may belong to the pool.
    if (fbo->width() > 0 && fbo->height() > 0) {
        TSFbo::s_count -= 1;
        TSFbo::s_totalKBytesUsed -= TSFbo::textureSizeKB(fbo);
    }
    // True means the pool has taken ownership; otherwise the framebuffer is still ours to delete.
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

// Compares identity, not pixels: handles that differ only in name, scale or properties are equal,
// and a clone equals its source until one of them takes another uid.
bool TSFbo::operator==(const TSFbo& other) const { return uid() == other.uid() && size() == other.size(); }

TSFbo TSFbo::clone() const
{
    // Copies the record even when this is its only handle, whereas detach() copies only a shared
    // one.
    return TSFbo(new TSFboData(*d));
}

// QExplicitlySharedDataPointer does not copy on write by itself, so a method that changes the
// record must call this first or the change shows through the other handles.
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
    // The first factor is widened so the whole product is 64-bit. At 8 bytes per pixel, 1920 x
    // 1080 gives 16200 KB, while 10 x 10 is 800 bytes and rounds down to 0.
    const qint64 bytes = qint64(fbo->width()) * fbo->height() * bytesPerPixel(fbo->format().internalTextureFormat());
    return int(bytes / 1024);
}

void TSFbo::setScale(float scale)
{
    // Leaving early matters here: detaching a shared image allocates a framebuffer and copies its
    // pixels.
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
    // The caller may draw through the pointer, so the record must be unshared. The uid stays as it
    // is; bind() is what renews it.
    detach();
    return d->fbo;
}

bool TSFbo::bind()
{
    // Keeps the drawing out of images that share this record; the old pixels are copied along, so
    // drawing over part of the image keeps the rest.
    detach();
    if (!d->fbo)
        return false;
    const bool ok = d->fbo->bind();
    // Renewed on binding, before anything is drawn and even if the bind failed, so results stored
    // under the old uid no longer match this image.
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
    // An empty image has texture 0, which unbinds whatever the unit held.
    f->glBindTexture(GL_TEXTURE_2D, d->texture);
    // Wrap and filter belong to the texture object, not the unit, so the last call decides them
    // for every handle that shares the record.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, int(wrap));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, int(wrap));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, int(filter));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, int(filter));
    // Unit 0 is made active again, so later code that binds a texture without choosing a unit does
    // not replace this one.
    if (unit != 0)
        f->glActiveTexture(GL_TEXTURE0);
}

int TSFbo::count() { return s_count.load(); }
int TSFbo::totalKBytesUsed() { return s_totalKBytesUsed.load(); }
int TSFbo::maxKBytesUsed() { return s_maxKBytesUsed.load(); }
// The peak restarts from what is in use now, not from zero.
void TSFbo::resetMaxKBbytes() { s_maxKBytesUsed.store(s_totalKBytesUsed.load()); }

// Books memory that has no record here. The sign of kb tells whether one image comes or goes; 0
// changes nothing.
void TSFbo::incTotalKBytesUsed(int kb)
{
    if (kb > 0) {
        s_count += 1;
    } else if (kb < 0) {
        int c = s_count.load();
        // Stops at zero, so a removal without a matching addition cannot make this count negative.
        while (c > 0 && !s_count.compare_exchange_weak(c, c - 1)) {
        }
    }
    s_totalKBytesUsed += kb;
}

int TSFbo::maxLength() { return s_maxLength.load(); }
void TSFbo::setMaxLength(int length) { s_maxLength.store(length); }
