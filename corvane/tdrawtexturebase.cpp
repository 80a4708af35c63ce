/*
 * Hands finished GPU images from the processing thread to image views that live on another thread.
 * Each view registers itself in a static map under its uid. A sender looks the uid up, blits the
 * image into a new texture, records a fence for that texture and posts the texture id to the view
 * through a queued signal. The reading context then calls syncTexture before it touches the
 * texture. Registry and fence table have separate locks, and the GPU copy runs under neither.
 */
#include "tdrawtexturebase.h"
#include "tsfbo.h"
#include <QtCore/QMutexLocker>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLFunctions>
#include <cmath>

static_assert(TDrawTextureBase::handOverFormat == GL_RGBA16F, "the hand-over format is half float RGBA");

QMap<uint, TDrawTextureBase*> TDrawTextureBase::s_ptrMap;
QMutex TDrawTextureBase::s_mapMutex;
QMap<uint, void*> TDrawTextureBase::s_fences;
QMutex TDrawTextureBase::s_fenceMutex;

TDrawTextureBase::TDrawTextureBase(QObject* parent) : QObject(parent), m_viewMutex(new QMutex)
{
    {
        QMutexLocker locker(&s_mapMutex);
        s_ptrMap.insert(uid(), this);
    }
    connect(this, &TDrawTextureBase::sendTexture, this, &TDrawTextureBase::drawTexture, Qt::QueuedConnection);
}

TDrawTextureBase::~TDrawTextureBase()
{
    QMutexLocker locker(&s_mapMutex);
    s_ptrMap.remove(uid());
    delete m_viewMutex;
    m_viewMutex = nullptr;
}

bool TDrawTextureBase::previewConnected(uint uid)
{
    QMutexLocker locker(&s_mapMutex);
    return s_ptrMap.contains(uid);
}

bool TDrawTextureBase::drawToTGLImageView(const TSFbo& image, uint uid, float scale)
{
    if (!previewConnected(uid))
        return false;

    // The copy runs outside the registry lock: the GUI thread takes that lock
    // to create or destroy a view and must not wait for the GPU.
    uint textureId = 0;
    // These stay zero when there is no source, no current context or an image below one pixel. The
    // signal is still sent then, so the view learns that it has nothing to show.
    QSize size(0, 0);
    const QOpenGLFramebufferObject* source = image.fbo();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (source && context && image.width() >= 1 && image.height() >= 1) {
        // Rounds to the nearest pixel: 1000 x 667 at scale 0.5 gives 500 x 334, since 333.5 + 0.5
        // floors to 334.
        const QSize target(int(std::floor(image.width() * scale + 0.5f)),
                           int(std::floor(image.height() * scale + 0.5f)));
        if (target.width() >= 1 && target.height() >= 1) {
            auto* copy = new QOpenGLFramebufferObject(target, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                                      handOverFormat);
            const GLenum filter = target == image.size() ? GL_NEAREST : GL_LINEAR;
            QOpenGLFramebufferObject::blitFramebuffer(copy, QRect(QPoint(0, 0), target),
                                                      const_cast<QOpenGLFramebufferObject*>(source),
                                                      QRect(QPoint(0, 0), image.size()), GL_COLOR_BUFFER_BIT, filter);
            QOpenGLExtraFunctions* f = context->extraFunctions();
            GLsync fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            // The fence must reach the GPU before another context waits on it.
            f->glFlush();
            // takeTexture moves ownership out of the framebuffer object, so deleting that object
            // leaves the texture alive.
            textureId = copy->takeTexture();
            delete copy;
            size = target;
            QMutexLocker fences(&s_fenceMutex);
            // A name handed over earlier and deleted without syncTexture may be
            // reused: its stale fence goes.
            if (void* stale = s_fences.take(textureId))
                f->glDeleteSync(static_cast<GLsync>(stale));
            s_fences.insert(textureId, fence);
        }
        scale *= image.scale();
    }

    // Held until the signal is posted: the destructor needs the same lock, so the receiver found
    // here stays registered meanwhile. The uid is looked up again because the view may have gone
    // during the copy.
    QMutexLocker locker(&s_mapMutex);
    TDrawTextureBase* receiver = s_ptrMap.value(uid, nullptr);
    if (!receiver) {
        // The view went while the copy was made: nobody will own the texture.
        if (textureId != 0) {
            // Takes the fence out of the table before the texture name is freed.
            syncTexture(textureId);
            GLuint t = textureId;
            context->functions()->glDeleteTextures(1, &t);
        }
        return false;
    }
    receiver->drawTextureNonBlocking(textureId, size, scale);
    return true;
}

void TDrawTextureBase::syncTexture(uint textureId)
{
    void* fence = nullptr;
    {
        QMutexLocker locker(&s_fenceMutex);
        fence = s_fences.take(textureId);
    }
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!fence || !context)
        return;
    QOpenGLExtraFunctions* f = context->extraFunctions();
    f->glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    f->glDeleteSync(static_cast<GLsync>(fence));
}

void TDrawTextureBase::drawTextureNonBlocking(uint textureId, QSize size, float scale) const
{
    QMutexLocker locker(m_viewMutex);
    emit sendTexture(textureId, size, scale);
}
