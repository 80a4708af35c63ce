/*
 * Brings up a second OpenGL context and a thread for image processing beside a Qt Quick window,
 * and takes them down at quit. The constructor makes the thread object, the first updatePaintNode
 * makes the context, and ready() starts the thread and queues its context check. The answer
 * returns to onContextChecked through a queued signal and is kept in statics for items built
 * later. At quit busy effects are cancelled before the thread is asked to stop, and shutDown()
 * then waits for it. Usage level, renderer name and live effects are shared by the process;
 * readiness, start error and priority belong to the item.
 */
#include "timpserver.h"
#include "glprog.h"
#include "cacheram.h"
#include "platform/systemmemory.h"
#include "timpserverthread.h"
#include "tsfbo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDebug>
#include <QtGui/QGuiApplication>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QScreen>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGTexture>
#include <mutex>

TImpServerThread* TImpServer::m_improcThread = nullptr;
uint TImpServer::m_count = 0;
// Anything not above 0 means not measured yet; cpuRamKB fills it on first use.
std::atomic<int> TImpServer::m_cpuRamKB{-1};
int TImpServer::g_gpuUsageLevel = 2;
bool TImpServer::m_showDebugInfo = false;
QString TImpServer::m_gpuRenderer;
QSet<QObject*> TImpServer::m_teSet;
// 0 while no answer has come, 1 when the context works, -1 when it failed.
int TImpServer::s_contextState = 0;
QString TImpServer::s_contextError;
bool TImpServer::s_contextAttempted = false;

TImpServerSGN::TImpServerSGN(QQuickWindow* window)
{
    // Name 0 is OpenGL's "no texture": the node gets the texture object it requires without any
    // image being allocated.
    const uint textureId = 0;
    m_texture = window->createTextureFromNativeObject(QQuickWindow::NativeObjectTexture, &textureId, 0, QSize(16, 16));
    setTexture(m_texture);
    setFiltering(QSGTexture::Linear);
}

TImpServerSGN::~TImpServerSGN()
{
    // QSGSimpleTextureNode doesn't own its texture by default, so it is deleted here.
    delete m_texture;
}

TImpServer::TImpServer(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    if (m_count == 0 && !m_improcThread)
        m_improcThread = new TImpServerThread();
    // Queued, so the slots run from the event loop of the item's thread even when the processing
    // thread emits.
    connect(m_improcThread, &TImpServerThread::gpuRendererChanged, this, &TImpServer::updateGpuRenderer,
            Qt::QueuedConnection);
    connect(m_improcThread, &TImpServerThread::maxPointSizeChanged, this, &TImpServer::updateMaxPointSize,
            Qt::QueuedConnection);
    connect(m_improcThread, &TImpServerThread::gpuInfoChanged, this, &TImpServer::setGpuInfo, Qt::QueuedConnection);
    connect(m_improcThread, &TImpServerThread::contextChecked, this, &TImpServer::onContextChecked,
            Qt::QueuedConnection);
    // An item made after the server started learns the outcome it missed.
    if (s_contextState != 0) {
        // Queued as well: the answer arrives after the constructor has returned, when the creator
        // can have connected its handlers.
        QMetaObject::invokeMethod(this, "onContextChecked", Qt::QueuedConnection,
                                  Q_ARG(bool, s_contextState > 0), Q_ARG(QString, s_contextError));
    }
    ++m_count;
}

TImpServer::~TImpServer()
{
    // The thread stays when the last item goes; shutDown() is what deletes it.
    --m_count;
}

// The first call in the process makes the context and returns no node; later calls supply the
// placeholder. With a threaded render loop this runs on the render thread, not the GUI thread.
QSGNode* TImpServer::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    if (s_contextAttempted) {
        // Without an OpenGL scene graph there is nothing to stand in for.
        if (!window() || !window()->openglContext()) {
            // An item that returns null must delete its old node itself.
            delete oldNode;
            return nullptr;
        }
        auto* node = static_cast<TImpServerSGN*>(oldNode);
        if (!node)
            node = new TImpServerSGN(window());
        node->setRect(boundingRect());
        return node;
    }
    // Set before the attempt, so a failed one is not repeated at the next paint.
    s_contextAttempted = true;
    qDebug() << "TImpServer::updatePaintNode - creating the processing context on" << QThread::currentThread();

    QOpenGLContext* windowContext = window() ? window()->openglContext() : nullptr;
    if (windowContext) {
        QSurface* windowSurface = windowContext->surface();
        // Some OpenGL drivers refuse to share with a context that is current, so the window's is
        // released first and made current again below.
        windowContext->doneCurrent();
        const QSurfaceFormat format = windowContext->format();
        auto* context = new QOpenGLContext();
        m_improcThread->m_context = context;
        // Format and share context take effect in create(), so both are set before it.
        context->setFormat(format);
        context->setShareContext(windowContext);
        if (!context->create())
            qWarning() << "ERROR!!! TImpServer: the processing OpenGL context cannot be created";
        // An object can be moved only from the thread it lives in, which is the one running this
        // paint.
        context->moveToThread(m_improcThread);
        qDebug() << "imp GL context created:" << context->format();
        // The scene graph goes on rendering with this context after the method returns.
        windowContext->makeCurrent(windowSurface ? windowSurface : window());
    } else {
        qWarning() << "ERROR!!! TImpServer: the window has no OpenGL context to share";
    }
    // An automatic connection calls directly when painting happens on the item's thread and queues
    // otherwise, so ready() runs where the item lives. It is called without a context too.
    QMetaObject::invokeMethod(this, "ready", Qt::AutoConnection);
    return nullptr;
}

void TImpServer::ready()
{
    TImpServerThread* thread = m_improcThread;
    // Repeated calls do nothing, and a thread that has ended is not started again.
    if (!thread || thread->isRunning() || thread->isFinished())
        return;
    // Qt requires an offscreen surface to be created on the GUI thread, hence here and not in the
    // processing thread. It takes the context's format, set before create(), so the two are
    // compatible.
    auto* surface = new QOffscreenSurface(QGuiApplication::primaryScreen());
    thread->m_surface = surface;
    if (thread->m_context)
        surface->setFormat(thread->m_context->format());
    surface->create();

    // Makes the thread object live in its own thread, so queued calls to its slots run there and
    // not on the GUI thread. It must come before the queued calls below.
    thread->moveToThread(thread);
    // A request in flight at quit would keep the thread from reaching its
    // shut-down: the busy effects cancel it first.
    connect(qApp, &QCoreApplication::aboutToQuit, qApp, &TImpServer::cancelBusyEffects, Qt::DirectConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, thread, &TImpServerThread::shutDown, Qt::QueuedConnection);
    thread->start(m_priority);
    // Waits in the thread's event queue until its event loop runs.
    QMetaObject::invokeMethod(thread, "checkContext", Qt::QueuedConnection);
    // Asks for another paint, which now takes the branch that makes the node.
    update();
}

void TImpServer::onContextChecked(bool ok, QString reason)
{
    // Recorded before the item's own state, so that items built from now on can be told.
    s_contextState = ok ? 1 : -1;
    s_contextError = reason;
    if (!ok) {
        qWarning() << "ERROR!!! TImpServer: the processing server cannot start:" << reason;
        if (m_startError != reason) {
            m_startError = reason;
            emit startErrorChanged(m_startError);
        }
        return;
    }
    if (!m_isReady) {
        m_isReady = true;
        emit isReadyChanged(true);
    }
}

void TImpServer::clearCache()
{
    // The cached FBOs are cleared on the processing thread, some time after this returns; the RAM
    // cache is cleared at once on the calling thread.
    if (m_improcThread)
        QMetaObject::invokeMethod(m_improcThread, "clearFboCache", Qt::QueuedConnection);
    CacheRAM::clear();
}

void TImpServer::cancel(QString) {}

void TImpServer::setIsReady(bool isReady)
{
    if (m_isReady == isReady)
        return;
    m_isReady = isReady;
    emit isReadyChanged(m_isReady);
}

void TImpServer::setShowDebugInfo(bool showDebugInfo)
{
    if (m_showDebugInfo == showDebugInfo)
        return;
    m_showDebugInfo = showDebugInfo;
    emit showDebugInfoChanged(m_showDebugInfo);
}

// The value is used when ready() starts the thread; a change afterwards doesn't reach the running
// thread.
void TImpServer::setPriority(QThread::Priority prio)
{
    if (m_priority == prio)
        return;
    m_priority = prio;
    emit priorityChanged(m_priority);
}

void TImpServer::setThreadPriority(int prio)
{
    m_priority = QThread::Priority(prio);
}

void TImpServer::updateMaxPointSize(int sz)
{
    m_maxPointSize = sz;
}

void TImpServer::updateGpuRenderer(QString renderer)
{
    m_gpuRenderer = renderer;
}

void TImpServer::setGpuInfo(QVariantMap gpuInfo)
{
    if (m_gpuInfo == gpuInfo)
        return;
    m_gpuInfo = gpuInfo;
    emit gpuInfoChanged(m_gpuInfo);
}

void TImpServer::setGpuUsageLevel(int gpuUsageLevel)
{
    if (g_gpuUsageLevel == gpuUsageLevel)
        return;
    g_gpuUsageLevel = gpuUsageLevel;
    // Renews the size limit after the new level is stored, so code that reads the level meanwhile
    // sees the new one.
    TSFbo::setMaxLength(glMaxTextureSize());
    emit gpuUsageLevelChanged(g_gpuUsageLevel);
}

QOpenGLFunctions_3_3_Core* TImpServer::glFuncs()
{
    // Null before the first item is built and after shutDown().
    return m_improcThread ? m_improcThread->funcs() : nullptr;
}

void TImpServer::glLog(QString text)
{
    if (m_improcThread)
        m_improcThread->debugGlLog(text);
}

// The shader program class's debug dump belongs with the processing thread,
// which owns the OpenGL debug logger.
void GLProg::glLog(const QString& text)
{
    TImpServer::glLog(text);
}

void TImpServer::insertTEffect(QObject* effect)
{
    // The set holds plain pointers that are dereferenced below, so an effect must be removed
    // before it is destroyed.
    m_teSet.insert(effect);
}

void TImpServer::removeTEffect(QObject* effect)
{
    m_teSet.remove(effect);
}

bool TImpServer::bIsAnyTEffectBusy()
{
    for (QObject* effect : qAsConst(m_teSet)) {
        if (effect->property("isBusy").toBool())
            return true;
    }
    return false;
}

void TImpServer::cancelBusyEffects()
{
    // Iterates over a copy, since cancelling may make effects enter or leave the set, which would
    // invalidate the iteration.
    const QSet<QObject*> effects = m_teSet;
    for (QObject* effect : effects) {
        // Direct, so the cancelling calls have returned before aboutToQuit goes on to the thread's
        // queued shutDown.
        if (effect->property("isBusy").toBool())
            QMetaObject::invokeMethod(effect, "cancelProc", Qt::DirectConnection);
    }
}

// Callable from several threads without a lock: two first callers may both measure, and store the
// same number. 16 GiB, or 17179869184 bytes, shifted right by 10 gives 16777216.
int TImpServer::cpuRamKB()
{
    const int cached = m_cpuRamKB.load();
    if (cached > 0)
        return cached;
    quint64 bytes = 0;
    const int kb = SystemMemory::totalPhysicalBytes(&bytes) ? int(bytes >> 10) : 2048;
    m_cpuRamKB.store(kb);
    return kb;
}

int TImpServer::glMaxTextureSize()
{
    return m_improcThread ? m_improcThread->glMaxTextureSize() : 0;
}

void TImpServer::shutDown()
{
    TImpServerThread* thread = m_improcThread;
    if (!thread)
        return;
    // Waits without a time limit, so a running thread must already have been told to stop. A
    // thread that was never started returns at once.
    thread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete thread;
    // Makes a second call return early and the static accessors answer with null or 0.
    m_improcThread = nullptr;
}

void TImpServer::registerQmlType()
{
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<TImpServer>("TBase", 1, 0, "TImpServer"); });
}
