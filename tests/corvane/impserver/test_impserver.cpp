// The processing server in a real scene: a window whose QML creates the
// server item, under one scene-graph render loop per program.
#include "corvane/corvane.h"
#include "corvane/glcache.h"
#include "corvane/platform/gpumemoryinfo.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "corvane/tebaseworker.h"
#include "corvane/tefactory.h"
#include "core/testpaths.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/timpserverthreadopenglinfo.h"
#include "corvane/tsfbo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtGui/QOpenGLContext>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// There is no Window around this item; the test that creates it has to give it a parent item to
// bring it into the scene.
const char* kSecondItem = R"(
import QtQuick 2.15
import TBase 1.0
TImpServer { objectName: "second"; x: 40; width: 16; height: 16 }
)";

TEBaseWorker* makeServerTestWorker(const QString& className, uint uid, uint parentUid)
{
    return new ServerTestWorker(className, uid, parentUid);
}

// One scene serves the whole suite, so its state is static: gtest makes a new fixture object for
// each test. Requests travel as signals of s_effect to the processing thread, and answers come
// back to s_answers. Tests may run alone through a filter, but the one that quits has to run last
// because it tears the scene down.
class ServerScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A window that still exists is used again; connecting a second time would deliver
        // requests twice.
        if (s_window)
            return;
        // Qt Quick reads this variable when it creates its render loop, so it must be set before
        // the first window.
        qputenv("QSG_RENDER_LOOP", VL_RENDER_LOOP);
        TEFactory::registerClass("ServerTestWorker", nullptr, &makeServerTestWorker, QVariantMap(), false);
        s_server = vltest::ServerScene::start("Velmora Lumetra Server Test");
        s_engine = vltest::ServerScene::engine();
        s_window = vltest::ServerScene::window();
        ASSERT_NE(s_window, nullptr);
        ASSERT_NE(s_server, nullptr);

        s_effect = new FakeEffect;
        s_answers = new ServerAnswers;
        TImpServerThread* t = TImpServer::impThread();
        // The thread object lives on its own thread, so a queued call runs createTEWorker there
        // and the emit returns at once. The same holds for the other two request connections;
        // being queued to one receiver, the requests run in the order of the emits.
        QObject::connect(s_effect, &FakeEffect::createWorker, t, &TImpServerThread::createTEWorker,
                         Qt::QueuedConnection);
        QObject::connect(s_effect, &FakeEffect::deleteWorker, t, &TImpServerThread::deleteTEWorker,
                         Qt::QueuedConnection);
        QObject::connect(s_effect, &FakeEffect::reParentWorker, t, &TImpServerThread::reParentTEWorker,
                         Qt::QueuedConnection);
        // The answers are emitted on the processing thread while s_answers lives on the test's
        // thread, so Qt queues them: they arrive, in order, only when the test's event loop runs.
        QObject::connect(t, &TImpServerThread::workerCreated, s_answers, &ServerAnswers::onCreated);
        QObject::connect(t, &TImpServerThread::workerCreateFailed, s_answers, &ServerAnswers::onFailed);
        // A receiver on the processing thread that asks for a worker as soon
        // as the graphics facts arrive: the thread must already count as set
        // up then, or it sets up again, announces a second time and leaves
        // the caches without a budget.
        QObject::connect(
            t, &TImpServerThread::gpuInfoChanged, t,
            [t](const QVariantMap&) {
                // Only the first announcement makes a worker, so a second one would show up as a
                // count of 2 and not go on for ever. The connection is direct, so this runs inside
                // the emit, before the set-up that announced has returned.
                if (s_gpuInfoAnnounced.fetch_add(1) == 0) {
                    const uint uid = TUid().uid();
                    t->createTEWorker("ServerTestWorker", uid, 0);
                    t->deleteTEWorker(uid);
                }
            },
            Qt::DirectConnection);
    }

    void SetUp() override
    {
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(s_server->isReady()) << "server not ready: " << s_server->startError().toStdString();
    }

    // Asks for a worker the way an effect does and waits for the answer.
    static bool createWorker(const QString& className, uint uid, uint parentUid)
    {
        // The answer count is taken before the request, so an earlier answer for the same uid does
        // not end the wait. True means answered, not created: an unregistered class gets a
        // "created" answer after its "failed" one.
        const int before = s_answers->created.count(uid);
        emit s_effect->createWorker(className, uid, parentUid);
        return waitUntil([&] { return s_answers->created.count(uid) > before; });
    }

    static QQmlEngine* s_engine;
    static QQuickWindow* s_window;
    static TImpServer* s_server;
    static FakeEffect* s_effect;
    static ServerAnswers* s_answers;
    // Zero means that no worker has been kept yet. Tests that need one make it when they find
    // zero, so they work alone or after others.
    static uint s_workerUid;
    // Raised on the processing thread and read by the test, hence atomic.
    static std::atomic<int> s_gpuInfoAnnounced;
};

QQmlEngine* ServerScene::s_engine = nullptr;
QQuickWindow* ServerScene::s_window = nullptr;
TImpServer* ServerScene::s_server = nullptr;
FakeEffect* ServerScene::s_effect = nullptr;
ServerAnswers* ServerScene::s_answers = nullptr;
uint ServerScene::s_workerUid = 0;
std::atomic<int> ServerScene::s_gpuInfoAnnounced{0};

TEST_F(ServerScene, ReachesReadyWithASharedContext)
{
    TImpServerThread* t = TImpServer::impThread();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isRunning());
    EXPECT_TRUE(s_server->startError().isEmpty());
    ASSERT_NE(t->context(), nullptr);
    QOpenGLContext* windowContext = s_window->openglContext();
    ASSERT_NE(windowContext, nullptr);
    // Sharing lets textures made on the processing thread be drawn by the window.
    EXPECT_TRUE(QOpenGLContext::areSharing(t->context(), windowContext));
    const QSurfaceFormat f = t->context()->format();
    EXPECT_EQ(f.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_GE(f.majorVersion() * 10 + f.minorVersion(), 33);
    EXPECT_EQ(t->context()->thread(), t);
    // A QThread object normally belongs to the thread that made it; this one has moved to itself,
    // and the queued requests run on the processing thread only because of that.
    EXPECT_EQ(t->thread(), t);
    // The render loop asked for is the one in use.
    const bool threaded = windowContext->thread() != QCoreApplication::instance()->thread();
    // The threaded loop keeps the window's context on a render thread, the others on the main
    // thread.
    EXPECT_EQ(threaded, QByteArray(VL_RENDER_LOOP) == "threaded");
    EXPECT_EQ(TImpServer::m_count, 1u);
}

TEST_F(ServerScene, WorkersLiveOnTheProcessingThread)
{
    TImpServerThread* t = TImpServer::impThread();
    const uint a = TUid().uid();
    const uint b = TUid().uid();
    s_workerUid = a;
    ASSERT_TRUE(createWorker("ServerTestWorker", a, 0));
    ASSERT_TRUE(createWorker("ServerTestWorker", b, a));

    QThread* createdA = nullptr;
    QThread* createdB = nullptr;
    QObject* parentB = nullptr;
    // Workers are looked up and read on their own thread; only plain results come back for the
    // checks.
    vltest::ServerScene::onThread([&] {
        auto* wa = static_cast<ServerTestWorker*>(TEBaseWorker::ptr(a));
        auto* wb = static_cast<ServerTestWorker*>(TEBaseWorker::ptr(b));
        createdA = wa ? wa->createdOn : nullptr;
        createdB = wb ? wb->createdOn : nullptr;
        parentB = wb ? wb->parent() : nullptr;
    });
    EXPECT_EQ(createdA, t);
    EXPECT_EQ(createdB, t);
    EXPECT_NE(parentB, nullptr);

    // Parent uid 0 makes the worker a root. There is no answer to a move, so the test counts on
    // onThread running its function after the queued request.
    emit s_effect->reParentWorker(b, 0);
    bool rootNow = false;
    vltest::ServerScene::onThread([&] { rootNow = TEBaseWorker::ptr(b) && !TEBaseWorker::ptr(b)->parent(); });
    EXPECT_TRUE(rootNow);
    emit s_effect->reParentWorker(b, a);
    emit s_effect->deleteWorker(b);
    QList<QThread*> childEvents;
    int count = -1;
    vltest::ServerScene::onThread([&] {
        childEvents = static_cast<ServerTestWorker*>(TEBaseWorker::ptr(a))->childEventsOn;
        count = TEBaseWorker::count();
    });
    // Only a is left: b is deleted, and so is the worker made while the graphics facts were
    // announced.
    EXPECT_EQ(count, 1);
    // Added at creation, removed and added by the moves, removed by the deletion.
    EXPECT_GE(childEvents.size(), 4);
    for (QThread* on : childEvents)
        EXPECT_EQ(on, t);
    {
        // The record is static because the worker is gone, and locked because the processing
        // thread writes it.
        QMutexLocker locker(&ServerTestWorker::s_mutex);
        EXPECT_EQ(ServerTestWorker::s_destroyedOn.value(b), t);
    }

    // A class nobody registered: an error answer, then the usual answer.
    const uint c = TUid().uid();
    ASSERT_TRUE(createWorker("NoSuchWorkerClass", c, 0));
    const int failed = s_answers->log.indexOf(QString("failed %1").arg(c));
    // indexOf gives -1 for a missing entry, and -1 + 1 = 0 could match a "created" entry at the
    // front of the log, so the next check alone would not do.
    EXPECT_GE(failed, 0);
    EXPECT_EQ(s_answers->log.indexOf(QString("created %1").arg(c)), failed + 1);
}

TEST_F(ServerScene, FirstWorkerBringsTheGraphicsFacts)
{
    if (s_workerUid == 0) {
        s_workerUid = TUid().uid();
        ASSERT_TRUE(createWorker("ServerTestWorker", s_workerUid, 0));
    }
    ASSERT_TRUE(waitUntil([] { return !s_server->gpuInfo().isEmpty(); }));
    const QVariantMap info = s_server->gpuInfo();
    for (const char* key : {"GL_RENDERER", "GL_VERSION", "GL_VENDOR", "T_CPU_RAM", "T_vramAvailableKB",
                            "T_fboSizeLimit", "T_glvramTotalKB", "T_glvramAvailableKB", "T_glMaxTextureSize",
                            "T_glCacheKB", "T_cpuCacheKB", "T_systemOS"})
        EXPECT_TRUE(info.contains(key)) << key;
    const QString renderer = info.value("GL_RENDERER").toString();
    EXPECT_FALSE(renderer.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return TImpServer::gpuRenderer() == renderer; }));

    // Once, though a receiver asked for a worker while it was being announced.
    EXPECT_EQ(s_gpuInfoAnnounced.load(), 1);

    TImpServerThread* t = TImpServer::impThread();
    const int limit = t->glInfo()->m_fboSizeLimit;
    EXPECT_EQ(info.value("T_glMaxTextureSize").toInt(), limit);
    EXPECT_GE(limit, 3000);
    EXPECT_LE(limit, 8000);
    // Level 2 is the usage level the server has at this point; its share is 0.85, so a limit of
    // 8000 gives 6800.
    EXPECT_EQ(TImpServer::glMaxTextureSize(), TImpServerThread::glMaxTextureSize(limit, 2));
    EXPECT_EQ(TSFbo::maxLength(), TImpServer::glMaxTextureSize());
    {
        QMutexLocker lock(&GLCache::s_mutex);
        EXPECT_EQ(GLCache::s_totalGPUKB, info.value("T_glCacheKB").toInt());
        EXPECT_EQ(GLCache::s_cacheMaxNum, 10);
        EXPECT_EQ(GLCache::s_bufferMaxNum, 32);
    }

    // These start as true, so that a query that never ran fails the llvmpipe checks instead of
    // passing them.
    bool nvx = true, ati = true, amd = true;
    vltest::ServerScene::onThread([&] {
        int v[4] = {0, 0, 0, 0};
        uint ram = 0, n = 0;
        nvx = GpuMemoryInfo::nvxMemoryKB(QOpenGLContext::currentContext(), &v[0], &v[1], &v[2]);
        ati = GpuMemoryInfo::atiTextureFreeMemoryKB(QOpenGLContext::currentContext(), v);
        amd = GpuMemoryInfo::amdGpuRamMB(&ram, &n);
    });
    std::cout << "Graphics probe on " << renderer.toStdString() << " (" << VL_RENDER_LOOP << " render loop)\n"
              << "  vendor memory queries: NVX " << (nvx ? "present" : "absent") << ", ATI "
              << (ati ? "present" : "absent") << ", AMD association " << (amd ? "present" : "absent") << "\n"
              << "  available video memory " << info.value("T_vramAvailableKB").toInt() << " KB (total "
              << info.value("T_glvramTotalKB").toInt() << " KB)\n"
              << "  GPU cache " << info.value("T_glCacheKB").toInt() << " KB, "
              << info.value("T_glCacheNumCache").toInt() << " entries, "
              << info.value("T_glCacheNumBuffer").toInt() << " pooled framebuffers\n"
              << "  RAM cache " << info.value("T_cpuCacheKB").toInt() << " KB of " << info.value("T_CPU_RAM").toInt()
              << " KB\n"
              << "  framebuffer size limit " << limit << ", largest side " << TImpServer::glMaxTextureSize()
              << " at usage level " << TImpServer::gpuUsageLevel() << std::endl;
    // Mesa's software renderer has no video memory to report; on other renderers the answers
    // depend on the driver and are only printed.
    if (renderer.contains("llvmpipe")) {
        EXPECT_FALSE(nvx);
        EXPECT_FALSE(ati);
        EXPECT_FALSE(amd);
    }
}

// The real allocation test on small framebuffers: all twelve are made and
// blurred in time; with no time allowed the third slow buffer ends it.
TEST_F(ServerScene, AllocationTestOnTheProcessingContext)
{
    TImpServerThread* t = TImpServer::impThread();
    int inTime = -1;
    int noTime = -1;
    int liveImages = -1;
    GLenum error = GL_NO_ERROR;
    vltest::ServerScene::onThread([&] {
        TImpServerThreadOpenGLInfo probe(t->funcs());
        inTime = probe.testFboSizeViaAlloc(0, 30.0f, 240);
        // A limit below zero makes any buffer count as slow: the first two are tolerated and
        // counted, the third ends the run, hence 2.
        noTime = probe.testFboSizeViaAlloc(0, -1.0f, 240);
        liveImages = TSFbo::count();
        error = t->funcs()->glGetError();
    });
    EXPECT_EQ(inTime, 12);
    EXPECT_EQ(noTime, 2);
    EXPECT_EQ(liveImages, 0);
    EXPECT_EQ(error, GLenum(GL_NO_ERROR));
}

TEST_F(ServerScene, TextureReachesTheViewWithPixelsAndScale)
{
    if (s_workerUid == 0) {
        s_workerUid = TUid().uid();
        ASSERT_TRUE(createWorker("ServerTestWorker", s_workerUid, 0));
    }
    cv::Mat photo = cv::imread(vltest::photo("chelsea.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat rgba;
    // imread delivers BGR, while the texture is read back as RGBA. The crop is 64 by 32, so a
    // quarter is a whole 16 by 8.
    cv::cvtColor(photo(cv::Rect(100, 60, 64, 32)), rgba, cv::COLOR_BGR2RGBA);

    ReadingReceiver view;
    const uint uid = s_workerUid;
    vltest::ServerScene::onThread([&] {
        // Capturing by reference is allowed because onThread returns only when the function has
        // ended.
        static_cast<ServerTestWorker*>(TEBaseWorker::ptr(uid))->sendPicture(view.uid(), rgba, 0.5f);
    });
    // view is a local object and must not go before both pictures have been delivered.
    ASSERT_TRUE(waitUntil([&] { return view.received.size() == 2; }));

    const ReadingReceiver::Received& full = view.received[0];
    EXPECT_NE(full.textureId, 0u);
    EXPECT_EQ(full.size, QSize(64, 32));
    EXPECT_FLOAT_EQ(full.scale, 0.5f);
    ASSERT_FALSE(full.rgba.empty());
    EXPECT_EQ(cv::norm(full.rgba, rgba, cv::NORM_INF), 0.0);

    const ReadingReceiver::Received& quarter = view.received[1];
    EXPECT_EQ(quarter.size, QSize(16, 8));
    // The scale shrinks with the size: 0.5 * 16 / 64 = 0.125.
    EXPECT_FLOAT_EQ(quarter.scale, 0.125f);
    cv::Mat expected;
    cv::resize(rgba, expected, cv::Size(16, 8), 0, 0, cv::INTER_LINEAR);
    ASSERT_FALSE(quarter.rgba.empty());
    // Linear filtering of 8-bit texels: within 2 levels of OpenCV's bilinear.
    EXPECT_LE(cv::norm(quarter.rgba, expected, cv::NORM_INF), 2.0);
}

TEST_F(ServerScene, ItemPropertiesAndStatics)
{
    QSignalSpy priority(s_server, &TImpServer::priorityChanged);
    s_server->setPriority(QThread::LowPriority);
    // LowPriority is already set, and setting the same value again emits nothing.
    EXPECT_EQ(priority.count(), 0);
    s_server->setPriority(QThread::HighPriority);
    EXPECT_EQ(priority.count(), 1);
    EXPECT_EQ(TImpServer::impThread()->priority(), QThread::LowPriority);
    s_server->setThreadPriority(0);
    EXPECT_EQ(s_server->priority(), QThread::IdlePriority);
    EXPECT_EQ(priority.count(), 1);

    QSignalSpy info(s_server, &TImpServer::gpuInfoChanged);
    s_server->setGpuInfo(s_server->gpuInfo());
    EXPECT_EQ(info.count(), 0);

    const int limit = TImpServer::impThread()->glInfo()->m_fboSizeLimit;
    QSignalSpy level(s_server, &TImpServer::gpuUsageLevelChanged);
    // Shares of the limit, cut to whole pixels: 8000 gives 5120, 5600 and 6800. The level starts
    // at 2, so the three values are three changes, and the loop ends at the level it found.
    for (int l : {0, 1, 2}) {
        s_server->setProperty("gpuUsageLevel", l);
        EXPECT_EQ(TImpServer::glMaxTextureSize(), int(float(limit) * (l == 0 ? 0.64f : l == 1 ? 0.7f : 0.85f)));
        EXPECT_EQ(TSFbo::maxLength(), TImpServer::glMaxTextureSize());
    }
    EXPECT_EQ(level.count(), 3);

    EXPECT_FALSE(TImpServer::bIsAnyTEffectBusy());
    FakeEffect idle, busy;
    busy.busy = true;
    // The server is handed pointers to local objects, so both effects have to be removed before
    // they leave scope.
    TImpServer::insertTEffect(&idle);
    EXPECT_FALSE(TImpServer::bIsAnyTEffectBusy());
    TImpServer::insertTEffect(&busy);
    EXPECT_TRUE(TImpServer::bIsAnyTEffectBusy());
    TImpServer::removeTEffect(&busy);
    TImpServer::removeTEffect(&idle);
    EXPECT_FALSE(TImpServer::bIsAnyTEffectBusy());
}

TEST_F(ServerScene, ASecondItemStartsNoSecondThread)
{
    TImpServerThread* t = TImpServer::impThread();
    QOpenGLContext* context = t->context();
    QQmlComponent component(s_engine);
    component.setData(kSecondItem, QUrl());
    auto* second = qobject_cast<TImpServer*>(component.create());
    ASSERT_NE(second, nullptr) << component.errorString().toStdString();
    second->setParentItem(s_window->contentItem());
    EXPECT_EQ(TImpServer::m_count, 2u);
    EXPECT_TRUE(waitUntil([&] { return second->isReady(); }));
    second->update();
    EXPECT_TRUE(waitUntil([&] { return s_window->isExposed(); }));
    EXPECT_EQ(TImpServer::impThread(), t);
    EXPECT_EQ(t->context(), context);
    delete second;
    EXPECT_EQ(TImpServer::m_count, 1u);
    // Deleting one of two items must not stop the thread that the other still uses.
    EXPECT_EQ(TImpServer::impThread(), t);
}

// Last: the application quits while a request is in flight.
TEST_F(ServerScene, QuitCancelsTheRequestAndShutsEverythingDown)
{
    if (s_workerUid == 0) {
        s_workerUid = TUid().uid();
        ASSERT_TRUE(createWorker("ServerTestWorker", s_workerUid, 0));
    }
    TImpServerThread* t = TImpServer::impThread();
    bool contextGone = false;
    // With no receiver object the lambda runs directly on the thread that destroys the context;
    // the flag is read only after shutDown has returned.
    QObject::connect(t->context(), &QObject::destroyed, [&] { contextGone = true; });

    // A registered busy effect gives the quit something to cancel; its cancels counter is checked
    // afterwards.
    s_effect->busy = true;
    TImpServer::insertTEffect(s_effect);
    const uint uid = s_workerUid;
    QObject* worker = nullptr;
    vltest::ServerScene::onThread([&] { worker = TEBaseWorker::ptr(uid); });
    ASSERT_NE(worker, nullptr);
    // Queued by name, not sent through onThread, which would block until the request ended. The
    // wait for s_started then makes sure the quit arrives in the middle of it.
    QMetaObject::invokeMethod(worker, "longRequest", Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([] { return ServerTestWorker::s_started.load(); }));

    QElapsedTimer timer;
    timer.start();
    // quit() has no effect before exec() runs, so it is posted for the event loop to carry out.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
    const qint64 ms = timer.elapsed();

    EXPECT_EQ(s_effect->cancels, 1);
    EXPECT_TRUE(ServerTestWorker::s_sawCancel.load());
    EXPECT_LT(ms, 30000);
    EXPECT_EQ(TImpServer::m_improcThread, nullptr);
    EXPECT_EQ(TEBaseWorker::count(), 0);
    EXPECT_EQ(TSFbo::count(), 0);
    EXPECT_TRUE(contextGone);
    {
        QMutexLocker locker(&ServerTestWorker::s_mutex);
        EXPECT_EQ(ServerTestWorker::s_destroyedOn.value(uid), t);
    }
    // A second shutdown, and removing an effect once the thread is gone, must both be allowed.
    Corvane::shutDown();
    TImpServer::removeTEffect(s_effect);

    ReadingReceiver::releaseContext();
    vltest::ServerScene::stop();
    s_window = nullptr;
    s_server = nullptr;
    s_engine = nullptr;
}

}
