/*
 * Runs the OpenGL side of the processing thread and turns a hardware probe into memory limits.
 * Worker calls that come before the thread runs are stored by keepUntilRunning and replayed in
 * order by runKeptCalls, from checkContext or ahead of the next worker call. createTEWorker goes
 * through setup, which probes once via updateGLInfo and applyGLInfo; these set the cache budgets
 * and publish the values other threads read. shutDown releases workers and GL objects while their
 * context still exists, then the context, and then ends the event loop.
 */
#include "timpserverthread.h"
#include "cacheram.h"
#include "glcache.h"
#include "glimfilters/gllut.h"
#include "glprog.h"
#include "tebaseworker.h"
#include "tefactory.h"
#include "timpserver.h"
#include "timpserverthreadopenglinfo.h"
#include "tprocessingengine.h"
#include "tsfbo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtCore/QSemaphore>
#include <QtCore/QSysInfo>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLDebugLogger>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <algorithm>
#include <cstdlib>

// In KB, like the m_vramAvailableKB figures whose difference applyGLInfo compares with it.
int TImpServerThread::MAX_RAM_DELTA = 50000;
int TImpServerThread::m_maxPointSize = 0;

TImpServerThread::TImpServerThread() : QThread(nullptr), m_busySemaphore(std::make_unique<QSemaphore>(1)) {}

TImpServerThread::~TImpServerThread() = default;

bool TImpServerThread::makeContextCurrent()
{
    if (!m_context || !m_context->isValid() || !m_surface || !m_surface->isValid())
        return false;
    if (QOpenGLContext::currentContext() == m_context)
        return true;
    return m_context->makeCurrent(m_surface);
}

QOpenGLFunctions_3_3_Core* TImpServerThread::funcs()
{
    // Null without a context or when the context cannot supply 3.3 core functions, so callers must
    // test the result. updateGLInfo hands a null on, and the probe's live source then reports
    // empty or zero values.
    return m_context ? m_context->versionFunctions<QOpenGLFunctions_3_3_Core>() : nullptr;
}

void TImpServerThread::checkContext()
{
    // The first call the server item sends once the thread runs.
    runKeptCalls();
    // The tests build on one another, so the chain stops at the first failure; a reason that is
    // still empty at the end is the success signal.
    QString reason;
    if (!m_context || !m_context->isValid())
        reason = QStringLiteral("The processing OpenGL context could not be created.");
    else if (!m_surface || !m_surface->isValid())
        reason = QStringLiteral("The offscreen surface of the processing context could not be created.");
    else if (!makeContextCurrent())
        reason = QStringLiteral("The processing OpenGL context could not be made current.");
    else {
        QOpenGLFunctions_3_3_Core* f = funcs();
        if (!f || !f->initializeOpenGLFunctions())
            reason = QStringLiteral("The processing OpenGL context offers no OpenGL 3.3 core functions.");
    }
    if (!reason.isEmpty())
        qWarning() << "ERROR!!! TImpServerThread:" << reason;
    emit contextChecked(reason.isEmpty(), reason);
}

void TImpServerThread::setup()
{
    // m_setup stays false on the early returns, so a later createTEWorker tries again; once it is
    // true, repeated calls cost nothing.
    if (m_setup || !m_context)
        return;
    if (!makeContextCurrent()) {
        qWarning() << "ERROR!!! TImpServerThread::setup - the processing context cannot be made current";
        return;
    }
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (f)
        f->initializeOpenGLFunctions();
    // QThread ignores a priority set on a thread that is not running, so this would have no effect
    // in the constructor.
    setPriority(QThread::LowPriority);

    // Nothing is cached or pooled until the probe has set real limits.
    GLCache::setMax(0, 0, 0);
    updateGLInfo();
    GLVertices::stdRect();

    if (m_context->format().testOption(QSurfaceFormat::DebugContext)) {
        // The logger needs a current debug context. It is dropped when it cannot initialize, so
        // debugGlLog has one null test for both cases.
        m_logger = std::make_unique<QOpenGLDebugLogger>();
        if (!m_logger->initialize())
            m_logger.reset();
    }

    // Set up before the news goes out: a receiver on this thread that asks
    // for a worker must not run the set-up again (it would zero the caches'
    // budgets, which the unchanged probe would then not restore).
    m_setup = true;
    if (m_glInfo) {
        m_maxPointSize = m_glInfo->m_maxPointSize;
        emit gpuInfoChanged(m_glInfo->m_gpuInfo);
        emit gpuRendererChanged(m_glInfo->m_renderer);
        emit maxPointSizeChanged(m_glInfo->m_maxPointSize);
    }
}

void TImpServerThread::updateGLInfo()
{
    applyGLInfo(new TImpServerThreadOpenGLInfo(funcs()));
}

bool TImpServerThread::applyGLInfo(TImpServerThreadOpenGLInfo* probe)
{
    // Takes ownership before the comparison, so the early return deletes the rejected probe.
    std::unique_ptr<TImpServerThreadOpenGLInfo> fresh(probe);
    // With 3000000 KB in force, a probe of 3040000 is dropped and the budgets stay, while one of
    // 3060000 replaces them. The first probe is accepted whatever its figures.
    if (m_glInfo && std::abs(m_glInfo->m_vramAvailableKB - probe->m_vramAvailableKB) <= MAX_RAM_DELTA)
        return false;
    // The old probe goes at the end, once the new limits are published.
    const std::unique_ptr<TImpServerThreadOpenGLInfo> old = std::move(m_glInfo);
    // The raw pointer probe stays valid below, because m_glInfo now owns the same object.
    m_glInfo = std::move(fresh);

    const int r = ramBudgetKB(TImpServer::cpuRamKB());
    CacheRAM::setMax(r);
    const int g = gpuBudgetKB(probe->m_vramAvailableKB);
    GLCache::setMax(10, probe->m_bufferMaxNum, g);

    // A reference into the probe's own map: the budgets added here go out with the hardware
    // figures when setup emits gpuInfoChanged.
    QMap<QString, QVariant>& info = probe->m_gpuInfo;
    info.insert(QStringLiteral("T_cpuCacheKB"), r);
    info.insert(QStringLiteral("T_systemOS"), QSysInfo::prettyProductName());
    info.insert(QStringLiteral("T_glCacheKB"), g);
    info.insert(QStringLiteral("T_glCacheNumBuffer"), probe->m_bufferMaxNum);
    info.insert(QStringLiteral("T_glCacheNumCache"), 10);
    info.insert(QStringLiteral("T_glvramTotalKB"), probe->m_vramTotalKB);
    info.insert(QStringLiteral("T_glvramAvailableKB"), probe->m_vramAvailableKB);
    info.insert(QStringLiteral("T_glMaxTextureSize"), probe->m_fboSizeLimit);
    TProcessingEngine::configure(probe->m_renderer);
    info.insert(QStringLiteral("T_processingEngine"), TProcessingEngine::description());

    publishLimits();
    return true;
}

void TImpServerThread::publishLimits()
{
    // Zero stands for having no probe.
    m_fboSizeLimit.store(m_glInfo ? m_glInfo->m_fboSizeLimit : 0);
    m_glRAMSizeKB.store(m_glInfo ? m_glInfo->m_vramAvailableKB : 0);
    m_glMaxTextureDim.store(m_glInfo ? m_glInfo->m_glMaxTextureDim : 0);
    {
        QMutexLocker locker(&m_rendererMutex);
        m_renderer = m_glInfo ? m_glInfo->m_renderer : QString();
    }
    // Reads m_fboSizeLimit back through glMaxTextureSize, so the store above has to come first.
    TSFbo::setMaxLength(glMaxTextureSize());
}

int TImpServerThread::ramBudgetKB(int cpuRamKB)
{
    // A quarter of the RAM with a ceiling: 16777216 KB gives 4194304, while 33554432 KB would give
    // 8388608 and is cut to 6144000.
    return std::min(cpuRamKB / 4, 6144000);
}

int TImpServerThread::gpuBudgetKB(int availableVideoKB)
{
    // Half the video memory less a reserve of 204800 KB: 1048576 KB yields 319488, and 409600 KB
    // or less yields 0.
    const double g = double(availableVideoKB) * 0.5 - 204800.0;
    return g > 0.0 ? int(g) : 0;
}

QString TImpServerThread::gpuRenderer() const
{
    // A QString cannot be read while another thread assigns it, so the copy is made under the
    // mutex that publishLimits writes under.
    QMutexLocker locker(&m_rendererMutex);
    return m_renderer;
}

int TImpServerThread::glMaxTextureSize() const
{
    return glMaxTextureSize(m_fboSizeLimit.load(), TImpServer::g_gpuUsageLevel);
}

int TImpServerThread::glMaxTextureSize(int fboSizeLimit, int gpuUsageLevel)
{
    // Any level other than 0 or 1 takes the largest share. A limit of 8000 gives 5120, 5600 or
    // 6800.
    const float f = gpuUsageLevel == 0 ? 0.64f : gpuUsageLevel == 1 ? 0.7f : 0.85f;
    return int(float(fboSizeLimit) * f);
}

bool TImpServerThread::isBusy() const
{
    // The semaphore starts with one permit, so none available means it is held. The answer may be
    // out of date as soon as it is returned.
    return m_busySemaphore->available() == 0;
}

void TImpServerThread::debugGlLog(const QString& tag)
{
    if (!m_logger)
        return;
    // Reading the messages also empties the driver's log, so a message is printed once.
    const QList<QOpenGLDebugMessage> messages = m_logger->loggedMessages();
    if (messages.isEmpty())
        return;
    qWarning() << "------- OpenGL logger message: " << tag << "-------";
    for (const QOpenGLDebugMessage& m : messages)
        qWarning() << m;
    qWarning() << "------- OpenGL logger message end   -------";
}

int TImpServerThread::maxBrushRadius()
{
    // A point size of 255 gives a radius of 127. Before setup the size is 0, and integer division
    // turns -1 / 2 into 0.
    return (m_maxPointSize - 1) / 2;
}

void TImpServerThread::clearFboCache()
{
    GLCache::clearAll();
    int entries = 0;
    int buffers = 0;
    {
        QMutexLocker locker(&GLCache::s_mutex);
        entries = GLCache::fboCacheCount();
        buffers = GLCache::bufferCount();
    }
    qDebug() << "GLCache cleared" << entries << buffers << TSFbo::totalKBytesUsed();
}

bool TImpServerThread::keepUntilRunning(const std::function<void()>& call)
{
    // Only the server's own thread is started later by the server item; a
    // thread that runs or has run takes its calls as they come.
    if (TImpServer::impThread() != this || isRunning() || isFinished())
        return false;
    QMutexLocker locker(&m_keptMutex);
    // The stored lambda calls the same slot again. By then the thread runs, the test above fails,
    // and the slot goes on to its real work.
    m_keptCalls.append(call);
    return true;
}

void TImpServerThread::runKeptCalls()
{
    // A slot called directly from another thread must not replay the calls there, away from the
    // processing context.
    if (QThread::currentThread() != this)
        return;
    QList<std::function<void()>> calls;
    {
        QMutexLocker locker(&m_keptMutex);
        // The list is emptied under the lock but run outside it: a replayed slot calls
        // runKeptCalls itself, which would deadlock on the held mutex. That inner call finds the
        // list empty and returns.
        calls.swap(m_keptCalls);
    }
    for (const std::function<void()>& call : qAsConst(calls))
        call();
}

void TImpServerThread::createTEWorker(QString className, uint uid, uint parentUid)
{
    if (keepUntilRunning([=] { createTEWorker(className, uid, parentUid); }))
        return;
    // Calls kept from before the start are older than this one.
    runKeptCalls();
    setup();
    // A uid that is still in use loses its old worker before the new one is made under it.
    if (TEBaseWorker* old = TEBaseWorker::ptr(uid)) {
        qWarning() << "ERROR!!! still exits: " << className << uid << parentUid;
        delete old;
    }
    if (!TEFactory::getCreateWorker(className, uid, parentUid)) {
        qWarning() << "ERROR!!! TImpServerThread::createTEWorker - cannot create!!!: " << className << uid << parentUid;
        emit workerCreateFailed(uid, QStringLiteral("ERROR!!! cannot create the worker of %1").arg(className));
    }
    // Also sent after a failure, so this signal alone does not prove that a worker exists.
    emit workerCreated(uid);
}

void TImpServerThread::deleteTEWorker(uint uid)
{
    if (keepUntilRunning([=] { deleteTEWorker(uid); }))
        return;
    runKeptCalls();
    // An unknown uid gives null, which delete ignores.
    delete TEBaseWorker::ptr(uid);
}

void TImpServerThread::reParentTEWorker(uint uid, uint parentUid)
{
    if (keepUntilRunning([=] { reParentTEWorker(uid, parentUid); }))
        return;
    runKeptCalls();
    TEBaseWorker* worker = TEBaseWorker::ptr(uid);
    if (!worker) {
        qWarning() << "reParentTEWorker() failed, not exist: " << uid;
        return;
    }
    worker->setParent(TEBaseWorker::ptr(parentUid));
}

void TImpServerThread::shutDown()
{
    // GL objects can be released only with their context current, so this precedes the clean-up of
    // workers, lookup tables and cache.
    makeContextCurrent();
    qDebug() << "TImpServerThread::shutDown - deleting teworker: " << TEBaseWorker::count();
    TEBaseWorker::clear();
    GLLut::clean();
    qDebug() << "TImpServerThread::shutDown - deleting glcache: " << TSFbo::count();
    GLCache::clearAll();
    qDebug() << "TImpServerThread::shutDown - clean up done: " << TEBaseWorker::count() << TSFbo::count()
             << TEBaseWorker::count();

    // The logger is bound to the context and has to go before it.
    m_logger.reset();
    delete m_context;
    m_context = nullptr;
    if (m_surface) {
        m_surface->deleteLater();
        m_surface = nullptr;
    }
    // Only asks the event loop to return; the lines below still run.
    exit(0);
    // An object can be moved only from the thread it lives in, so this has to happen here, before
    // the thread ends.
    moveToThread(QCoreApplication::instance()->thread());
    qDebug() << "finished";
}
