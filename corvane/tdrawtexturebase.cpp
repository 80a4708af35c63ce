#include "tdrawtexturebase.h"
#include "tsfbo.h"
#include <QtCore/QMutexLocker>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLFunctions>
#include <cmath>

QMap<uint, TDrawTextureBase*> TDrawTextureBase::s_ptrMap;
QMutex TDrawTextureBase::s_mapMutex;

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
    QMutexLocker locker(&s_mapMutex);
    TDrawTextureBase* receiver = s_ptrMap.value(uid, nullptr);
    if (!receiver)
        return false;

    uint textureId = 0;
    QSize size(0, 0);
    const QOpenGLFramebufferObject* source = image.fbo();
    if (source && image.width() >= 1 && image.height() >= 1) {
        const QSize target(int(std::floor(image.width() * scale + 0.5f)),
                           int(std::floor(image.height() * scale + 0.5f)));
        if (target.width() >= 1 && target.height() >= 1) {
            auto* copy = new QOpenGLFramebufferObject(target, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                                      image.internalFormat());
            const GLenum filter = target == image.size() ? GL_NEAREST : GL_LINEAR;
            QOpenGLFramebufferObject::blitFramebuffer(copy, QRect(QPoint(0, 0), target),
                                                      const_cast<QOpenGLFramebufferObject*>(source),
                                                      QRect(QPoint(0, 0), image.size()), GL_COLOR_BUFFER_BIT, filter);
            QOpenGLContext::currentContext()->functions()->glFlush();
            textureId = copy->takeTexture();
            delete copy;
            size = target;
        }
        scale *= image.scale();
    }
    receiver->drawTextureNonBlocking(textureId, size, scale);
    return true;
}

void TDrawTextureBase::drawTextureNonBlocking(uint textureId, QSize size, float scale) const
{
    QMutexLocker locker(m_viewMutex);
    emit sendTexture(textureId, size, scale);
}
