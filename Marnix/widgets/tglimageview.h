#pragma once
#include "corvane/tdrawtexturebase.h"
#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtQuick/QQuickFramebufferObject>
#include <memory>

class QScreen;
class TGLImageView;
class TGLIVLutDrawer;

// The receiver that workers address by the view's uid: hands each texture to
// its parent view on the GUI thread.
class TGLIVDrawTextureIF : public TDrawTextureBase
{
    Q_OBJECT
public:
    explicit TGLIVDrawTextureIF(TGLImageView* view);

protected slots:
    void drawTexture(uint textureId, QSize textureSize, float scale) override;
};

// Where every rendered preview reaches the screen. A worker's texture is drawn
// once, through the display table, into the item's framebuffer, which keeps
// the picture until the next texture; the item is one texture pixel per unit
// and the QML scales it by one over imageScale.
// Threads: properties and slots on the GUI thread; the renderer on the scene
// graph's render thread, which reads the pending texture only while the GUI
// thread is blocked in synchronisation.
class TGLImageView : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(uint uid READ uid CONSTANT)
    Q_PROPERTY(float imageScale READ imageScale NOTIFY imageScaleChanged)
public:
    explicit TGLImageView(QQuickItem* parent = nullptr);
    ~TGLImageView() override;

    uint uid() const;
    float imageScale() const { return m_imageScale; }
    Renderer* createRenderer() const override;

    // Takes ownership of the texture name (0: no picture) and shows it at its
    // pixel size; a texture not yet drawn is superseded and will be deleted.
    void setTexture(uint textureId, QSize textureSize, float scale);

public slots:
    void clear();
    void setLutTextureDirty();
    void initialize();
    void screenChange(QScreen* screen);

signals:
    void imageScaleChanged(float imageScale);

private:
    friend class FboRenderer;

    uint m_pendingTexture = 0;
    QSize m_textureSize{0, 0};
    QList<uint> m_deleteList;
    float m_imageScale = 1.0f;
    TGLIVDrawTextureIF* m_receiver = nullptr;
};

// The render-thread side of one view.
class FboRenderer : public QQuickFramebufferObject::Renderer
{
public:
    FboRenderer();
    ~FboRenderer() override;

protected:
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
    void synchronize(QQuickFramebufferObject* item) override;
    void render() override;

private:
    uint m_texture = 0;
    QSize m_fboSize{0, 0};
    // The picture size the framebuffer was last asked to follow.
    QSize m_pictureSize{0, 0};
    std::unique_ptr<TGLIVLutDrawer> m_drawer;
};
