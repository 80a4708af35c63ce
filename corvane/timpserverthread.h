#pragma once
#include "corvane_global.h"
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>
#include <QtCore/QList>
#include <atomic>
#include <functional>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLDebugLogger;
class QOpenGLFunctions_3_3_Core;
class QSemaphore;
class TImpServerThreadOpenGLInfo;

// The one processing thread of the process. It owns an OpenGL 3.3 core context
// that shares its objects with the Qt Quick window's context and stays current
// on an offscreen surface for the thread's life; every effect worker is
// created, runs and is deleted here, so that finished textures can be shown by
// the image views. It also turns the graphics probe into the memory budgets of
// the GPU cache, the framebuffer pool and the RAM cache.
// Threads: slots run on the processing thread; the published limits (atomics) and gpuRenderer may be read anywhere.
class CORVANE_EXPORT TImpServerThread : public QThread
{
    Q_OBJECT
public:
    TImpServerThread();
    ~TImpServerThread() override;

    // Probes the hardware and, when the available video memory moved by more
    // than MAX_RAM_DELTA (or there is no probe yet), sets the budgets from it.
    void updateGLInfo();
    // Takes a probe made elsewhere through the same decision; true when it
    // replaced the current one (otherwise it is deleted).
    bool applyGLInfo(TImpServerThreadOpenGLInfo* probe);

    QOpenGLFunctions_3_3_Core* funcs();
    QString gpuRenderer() const;
    int glRAMSizeKB() const { return m_glRAMSizeKB.load(); }
    int glMaxTextureDimension() const { return m_glMaxTextureDim.load(); }
    // The largest image side the system allocates: the probe's framebuffer
    // size limit scaled by the GPU usage level. Safe from any thread.
    int glMaxTextureSize() const;
    static int glMaxTextureSize(int fboSizeLimit, int gpuUsageLevel);
    bool isBusy() const;
    void debugGlLog(const QString& tag);
    static int maxBrushRadius();

    // The budgets a probe yields: the RAM cache's maximum cost and the GPU
    // cache's total, both in KB.
    static int ramBudgetKB(int cpuRamKB);
    static int gpuBudgetKB(int availableVideoKB);

    // The context and surface the item attached; null before and after.
    QOpenGLContext* context() const { return m_context; }
    QOffscreenSurface* surface() const { return m_surface; }
    const TImpServerThreadOpenGLInfo* glInfo() const { return m_glInfo.get(); }

    static int MAX_RAM_DELTA;

signals:
    void maxPointSizeChanged(int pz);
    void gpuRendererChanged(QString renderer);
    void gpuInfoChanged(QVariantMap gpuInfo);
    void workerCreated(uint uid);
    // Sent before workerCreated when no worker could be made for the uid.
    void workerCreateFailed(uint uid, QString errMessage);
    // The answer to the start-up check of the processing context; reason is
    // empty when the context is current and usable.
    void contextChecked(bool ok, QString reason);

public slots:
    void clearFboCache();
    void createTEWorker(QString className, uint uid, uint parentUid);
    void deleteTEWorker(uint uid);
    void reParentTEWorker(uint uid, uint parentUid);

protected:
    void setup();
    static int m_maxPointSize;

private slots:
    void shutDown();
    void checkContext();

private:
    friend class TImpServer;
    bool makeContextCurrent();
    void publishLimits();
    // Until the server item starts the server's thread, this object lives on
    // the GUI thread and queued worker calls are delivered there; a worker
    // made there would have no processing context. Such calls are kept, in
    // order, and made on this thread once it runs. True when the call was kept.
    bool keepUntilRunning(const std::function<void()>& call);
    void runKeptCalls();

    // Handed over by the server item; the context is deleted at shut-down on this
    // thread, the surface later on its own (GUI) thread.
    QOffscreenSurface* m_surface = nullptr;
    QOpenGLContext* m_context = nullptr;
    bool m_setup = false;
    std::unique_ptr<QOpenGLDebugLogger> m_logger;
    std::unique_ptr<QSemaphore> m_busySemaphore;
    std::unique_ptr<TImpServerThreadOpenGLInfo> m_glInfo;

    // What other threads read of the probe, published before the old probe goes.
    std::atomic<int> m_fboSizeLimit{0};
    std::atomic<int> m_glRAMSizeKB{0};
    std::atomic<int> m_glMaxTextureDim{0};
    mutable QMutex m_rendererMutex;
    QString m_renderer;
    QMutex m_keptMutex;
    QList<std::function<void()>> m_keptCalls;
};
