#pragma once
#include "corvane_global.h"
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>
#include <QtQuick/QQuickItem>
#include <QtQuick/QSGSimpleTextureNode>
#include <atomic>

class QOpenGLFunctions_3_3_Core;
class QQuickWindow;
class QSGTexture;
class TImpServerThread;

Q_DECLARE_METATYPE(QThread::Priority)

// The placeholder of the server item in the scene graph: one 16 x 16 texture
// node stretched over the item, drawing nothing of its own.
class CORVANE_EXPORT TImpServerSGN : public QSGSimpleTextureNode
{
public:
    explicit TImpServerSGN(QQuickWindow* window);
    ~TImpServerSGN() override;

private:
    QSGTexture* m_texture = nullptr;
};

// The Qt Quick item through which the interface starts and watches the
// processing server. The first item creates the processing thread; its first
// paint creates the processing context, shared with the window's context, and
// the item then starts the thread and reports ready once the thread has the
// context current. The class also carries the process-wide statics of the
// server (thread, GPU usage level, RAM size, renderer, live effects).
// Threads: the GUI thread, except cpuRamKB, glMaxTextureSize, impThread and glFuncs (any thread).
class CORVANE_EXPORT TImpServer : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady WRITE setIsReady NOTIFY isReadyChanged)
    Q_PROPERTY(QVariantMap gpuInfo READ gpuInfo NOTIFY gpuInfoChanged)
    Q_PROPERTY(bool showDebugInfo READ showDebugInfo WRITE setShowDebugInfo NOTIFY showDebugInfoChanged)
    Q_PROPERTY(int gpuUsageLevel READ gpuUsageLevel WRITE setGpuUsageLevel NOTIFY gpuUsageLevelChanged)
    Q_PROPERTY(QThread::Priority priority READ priority WRITE setPriority NOTIFY priorityChanged)
    // Why the server could not start (empty while starting or once ready).
    Q_PROPERTY(QString startError READ startError NOTIFY startErrorChanged)

public:
    explicit TImpServer(QQuickItem* parent = nullptr);
    ~TImpServer() override;

    bool isReady() const { return m_isReady; }
    QVariantMap gpuInfo() const { return m_gpuInfo; }
    bool showDebugInfo() const { return m_showDebugInfo; }
    static int gpuUsageLevel() { return g_gpuUsageLevel; }
    QThread::Priority priority() const { return m_priority; }
    QString startError() const { return m_startError; }

    Q_INVOKABLE void setThreadPriority(int prio);

    static TImpServerThread* impThread() { return m_improcThread; }
    static QOpenGLFunctions_3_3_Core* glFuncs();
    static void glLog(QString text);
    // Effects enter themselves on construction and leave on destruction. The
    // set holds them as QObjects and asks their "isBusy" property, so the
    // server does not depend on the effect class.
    static void insertTEffect(QObject* effect);
    static void removeTEffect(QObject* effect);
    static bool bIsAnyTEffectBusy();
    static QString gpuRenderer() { return m_gpuRenderer; }
    static int cpuRamKB();
    static int glMaxTextureSize();
    // Once, after the event loop: waits for the processing thread (it ends
    // itself on aboutToQuit) and deletes it. The library's shut-down
    // (Corvane::shutDown) is this.
    static void shutDown();

    // Registers the QML type "TImpServer" in module "TBase" 1.0 (once).
    static void registerQmlType();

    static TImpServerThread* m_improcThread;
    static uint m_count;
    static std::atomic<int> m_cpuRamKB;
    static int g_gpuUsageLevel;
    static bool m_showDebugInfo;
    static QString m_gpuRenderer;
    static QSet<QObject*> m_teSet;

signals:
    void isReadyChanged(bool isReady);
    void showDebugInfoChanged(bool showDebugInfo);
    void gpuInfoChanged(QVariantMap gpuInfo);
    void gpuUsageLevelChanged(int gpuUsageLevel);
    void priorityChanged(QThread::Priority priorityChanged);
    void startErrorChanged(QString startError);

public slots:
    void clearCache();
    void cancel(QString tag);
    void setIsReady(bool isReady);
    void ready();
    void setShowDebugInfo(bool showDebugInfo);
    void setPriority(QThread::Priority prio);
    void updateMaxPointSize(int sz);
    void updateGpuRenderer(QString renderer);
    void setGpuInfo(QVariantMap gpuInfo);
    void setGpuUsageLevel(int gpuUsageLevel);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private slots:
    void onContextChecked(bool ok, QString reason);

private:
    static void cancelBusyEffects();

    int m_maxPointSize = 0;
    bool m_isReady = false;
    QVariantMap m_gpuInfo;
    QThread::Priority m_priority = QThread::LowPriority;
    QString m_startError;

    // The outcome of the thread's context check, for items made after it.
    static int s_contextState;
    static QString s_contextError;
    // The processing context is attempted once per process, even when the
    // window had no context to share.
    static bool s_contextAttempted;
};
