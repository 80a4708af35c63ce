#pragma once
#include "corvane_global.h"
#include "tuid.h"
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSize>

class TSFbo;

// The receiver of finished textures for one image view, registered under a uid
// of its own. Workers hand GPU images over by that uid; the copy travels as a
// texture through a queued signal to the receiver's thread and belongs to the
// receiver from then on (it deletes it once drawn or superseded; texture id 0
// stands for an empty image).
// Threads: the registry is guarded by its own lock; the copy's fence table by
// another, so a context on any thread may wait for a texture.
class CORVANE_EXPORT TDrawTextureBase : public QObject
{
    Q_OBJECT
public:
    explicit TDrawTextureBase(QObject* parent = nullptr);
    ~TDrawTextureBase() override;

    uint uid() const { return m_uid.uid(); }

    static bool previewConnected(uint uid);
    // On the processing thread with its context current: copies the image,
    // scaled, into a new texture of the one format views are handed
    // (handOverFormat, whatever the image's) and sends it to the receiver of
    // uid. False when no receiver is registered under uid.
    static bool drawToTGLImageView(const TSFbo& image, uint uid, float scale);
    // Half float: it keeps 8- and 16-bit pictures within a display level and
    // the over-range colours of float ones, which the view compresses. One
    // format, because a software rasteriser compiles the view's shader anew
    // for each texture format it meets, on the render thread in the middle of
    // a frame (hundreds of milliseconds on a loaded machine).
    static constexpr unsigned handOverFormat = 0x881A; // GL_RGBA16F
    // In the context that reads or deletes a handed-over texture, before it
    // does: glFlush on the processing thread does not make the copy visible to
    // another context, so the copy carries a fence that the reader's GPU waits
    // on here (the CPU does not wait). The fence is dropped; a texture without
    // one returns at once.
    static void syncTexture(uint textureId);

signals:
    void sendTexture(uint textureId, QSize textureSize, float scale) const;

protected slots:
    virtual void drawTexture(uint textureId, QSize textureSize, float scale) = 0;

private:
    void drawTextureNonBlocking(uint textureId, QSize size, float scale) const;

    TUid m_uid;
    QMutex* m_viewMutex = nullptr;

    static QMap<uint, TDrawTextureBase*> s_ptrMap;
    static QMutex s_mapMutex;
    static QMap<uint, void*> s_fences;
    static QMutex s_fenceMutex;
};
