#include "widgets/tglimageview.h"
#include "widgets/tglivlutdrawer.h"
#include <QtCore/QDebug>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <algorithm>
#include <cmath>

namespace {

// Textures a destroyed view still owned; the next renderer to synchronise (or
// the dying one) deletes them on the render thread.
QMutex s_orphanMutex;
QList<uint> s_orphans;

void deleteTexture(uint textureId)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (textureId == 0 || !context)
        return;
    TDrawTextureBase::syncTexture(textureId);
    GLuint t = textureId;
    context->functions()->glDeleteTextures(1, &t);
}

void deleteOrphans()
{
    QList<uint> orphans;
    {
        QMutexLocker locker(&s_orphanMutex);
        orphans.swap(s_orphans);
    }
    for (uint t : orphans)
        deleteTexture(t);
}

// Qt's fuzzy comparison of floats, spelled out so its tolerance is plain.
bool sameScale(float a, float b)
{
    return std::abs(a - b) * 100000.f <= std::min(std::abs(a), std::abs(b));
}

} // namespace

TGLIVDrawTextureIF::TGLIVDrawTextureIF(TGLImageView* view) : TDrawTextureBase(view) {}

void TGLIVDrawTextureIF::drawTexture(uint textureId, QSize textureSize, float scale)
{
    if (auto* view = qobject_cast<TGLImageView*>(parent()))
        view->setTexture(textureId, textureSize, scale);
}

TGLImageView::TGLImageView(QQuickItem* parent) : QQuickFramebufferObject(parent)
{
    m_receiver = new TGLIVDrawTextureIF(this);
    setTextureFollowsItemSize(false);
    QTimer::singleShot(100, this, &TGLImageView::initialize);
}

TGLImageView::~TGLImageView()
{
    QList<uint> left = m_deleteList;
    if (m_pendingTexture != 0)
        left.append(m_pendingTexture);
    if (!left.isEmpty()) {
        QMutexLocker locker(&s_orphanMutex);
        s_orphans.append(left);
    }
}

uint TGLImageView::uid() const
{
    return m_receiver->uid();
}

QQuickFramebufferObject::Renderer* TGLImageView::createRenderer() const
{
    qDebug() << "TGLImageView::createRenderer()";
    return new FboRenderer;
}

void TGLImageView::setTexture(uint textureId, QSize textureSize, float scale)
{
    if (m_pendingTexture != 0)
        m_deleteList.append(m_pendingTexture);
    m_pendingTexture = textureId;
    m_textureSize = textureSize;
    setImplicitSize(textureSize.width(), textureSize.height());
    setSize(QSizeF(textureSize));
    if (!sameScale(scale, m_imageScale)) {
        m_imageScale = scale;
        emit imageScaleChanged(scale);
    }
    update();
}

void TGLImageView::clear()
{
    setTexture(0, QSize(0, 0), m_imageScale);
}

void TGLImageView::setLutTextureDirty()
{
    TGLIVLutDrawer::setSharedLutDirty();
}

void TGLImageView::initialize()
{
    if (QQuickWindow* w = window())
        connect(w, &QWindow::screenChanged, this, &TGLImageView::screenChange, Qt::QueuedConnection);
}

void TGLImageView::screenChange(QScreen*)
{
    TGLIVLutDrawer::setSharedLutDirty();
    clear();
}

FboRenderer::FboRenderer() : m_drawer(std::make_unique<TGLIVLutDrawer>()) {}

FboRenderer::~FboRenderer()
{
    deleteTexture(m_texture);
    deleteOrphans();
}

QOpenGLFramebufferObject* FboRenderer::createFramebufferObject(const QSize& size)
{
    QOpenGLFramebufferObjectFormat format;
    format.setInternalTextureFormat(GL_RGBA8);
    format.setMipmap(false);
    format.setSamples(0);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    m_fboSize = size;
    // Made on the render thread while the GUI thread waits for the frame; a
    // full-size one costs a frame's time in fresh memory alone.
    qDebug().noquote() << QStringLiteral("image view framebuffer %1 x %2").arg(size.width()).arg(size.height());
    return new QOpenGLFramebufferObject(size, format);
}

void FboRenderer::synchronize(QQuickFramebufferObject* item)
{
    auto* view = static_cast<TGLImageView*>(item);
    for (uint t : view->m_deleteList)
        deleteTexture(t);
    view->m_deleteList.clear();
    deleteOrphans();

    // The framebuffer follows the picture's size (the item takes that size).
    // Qt makes the first one itself; a remake asked for before that stays
    // pending and would remake it at the next picture for nothing.
    if (view->m_textureSize != m_pictureSize) {
        m_pictureSize = view->m_textureSize;
        if (framebufferObject())
            invalidateFramebufferObject();
    }
    if (view->m_pendingTexture == 0)
        return;
    if (m_texture != 0 && m_texture != view->m_pendingTexture) {
        qDebug() << "deleting un-rendered texture";
        deleteTexture(m_texture);
        m_texture = 0;
    }
    m_texture = view->m_pendingTexture;
    view->m_pendingTexture = 0;
    if (TGLIVLutDrawer::takeSharedLutDirty())
        m_drawer->setLutDirty();
    update();
}

void FboRenderer::render()
{
    if (m_texture == 0)
        return;
    TDrawTextureBase::syncTexture(m_texture);
    m_drawer->draw(m_texture, framebufferObject() ? framebufferObject()->size() : m_fboSize);
    deleteTexture(m_texture);
    m_texture = 0;
}
