// One preview request of an effect with a 24-megapixel input, from the GUI
// thread to a worker on the processing thread that does nothing and back,
// beside a bare queued invokeMethod round trip between the same two threads.
// Reports both times and their ratio: what the request path costs above the
// messaging itself (state snapshot, queue, graphics probe, answer).
#include "bench/benchreport.h"
#include "corvane/corvane.h"
#include "corvane/teffect.h"
#include "corvane/teffectworker.h"
#include "corvane/tefactory.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QSurfaceFormat>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

namespace {

// Does no image work, so what is timed is the path of the request and its answer. The inherited
// constructors let makeNoopWorker pass its three arguments straight through.
class NoopWorker : public TEffectWorker
{
public:
    using TEffectWorker::TEffectWorker;

protected:
    void procImp() override {}
};

class BenchEffect : public TEffect
{
public:
    BenchEffect() : TEffect("BenchEffect", 100) { finalizeConstructor(); }
};

// Has the signature start() hands to TEFactory::registerClass. It keeps no pointer of its own, so
// the new worker belongs to the caller.
TEBaseWorker* makeNoopWorker(const QString& className, uint uid, uint parentUid)
{
    return new NoopWorker(className, uid, parentUid);
}

// Runs this thread's event loop until done() holds, because queued calls to GUI-thread objects are
// delivered only from there. processEvents returns as soon as nothing is pending, so the loop
// spins and adds no sleep to the measured times. The condition is tested before the deadline;
// false means ms ran out.
bool waitUntil(const std::function<bool()>& done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Members are destroyed in reverse order, so the effect goes before the engine, and the temporary
// directory goes last.
struct Scene
{
    QTemporaryDir dirs;
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow* window = nullptr;
    std::unique_ptr<TEffect> effect;
    int answers = 0;
    // Stays false on an early return from start() or when the effect isn't ready in time; the
    // benchmark then skips.
    bool ok = false;

    static Scene& get()
    {
        static Scene s;
        // Set before start() runs, so a failed start is not repeated, with its long waits, when
        // the benchmark function is entered again.
        static bool tried = false;
        if (!tried) {
            tried = true;
            s.start();
        }
        return s;
    }

    void start()
    {
        // The default format has to be in place before the QML window is created, since the window
        // takes its context format from it.
        QSurfaceFormat fmt;
        fmt.setVersion(3, 3);
        fmt.setProfile(QSurfaceFormat::CoreProfile);
        QSurfaceFormat::setDefaultFormat(fmt);
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
        // The name must match the one BenchEffect passes to TEffect.
        TEFactory::registerClass("BenchEffect", nullptr, &makeNoopWorker, QVariantMap(), false);
        engine.reset(new QQmlEngine);
        QQmlComponent component(engine.get());
        component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport TBase 1.0\n"
                          "Window { width: 64; height: 64; visible: true\n"
                          "  TImpServer { objectName: \"server\"; width: 16; height: 16 } }",
                          QUrl());
        // A failed create() or a root that is no window gives null, which leaves server null as
        // well and ends start() below.
        window = qobject_cast<QQuickWindow*>(component.create());
        auto* server = window ? window->findChild<TImpServer*>("server") : nullptr;
        // The wait ends on readiness, on a start error or on the time limit; the second isReady()
        // tells the first from the other two.
        if (!server || !waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); })
            || !server->isReady())
            return;
        effect.reset(new BenchEffect);
        QObject::connect(effect.get(), &TEffect::procDone, [this] { ++answers; });
        effect->setInput(TSMat(cv::Mat(4000, 6000, CV_8UC3, cv::Scalar(90, 120, 150))));
        ok = waitUntil([&] { return effect->isReady(); });
    }
};

void BM_PreviewRoundTripVsInvoke(benchmark::State& state)
{
    Scene& s = Scene::get();
    if (!s.ok) {
        state.SkipWithError("the processing server did not start");
        return;
    }
    using clock = std::chrono::steady_clock;
    // A queued lambda runs in the thread its receiver object lives in. This one receives the
    // outward hop, and gui, created here, the return hop.
    QObject* server = TImpServer::impThread();
    QObject gui;
    double previewTotal = 0.0;
    double invokeTotal = 0.0;
    int turn = 0;
    for (auto _ : state) {
        double preview = 0.0, invoke = 0.0;
        vlbench::inTurns(
            turn,
            [&] {
                // Taken before the request, so only an answer counted after this point ends the
                // wait.
                const int before = s.answers;
                const auto t0 = clock::now();
                s.effect->procPreview(true);
                waitUntil([&] { return s.answers > before; });
                preview = std::chrono::duration<double>(clock::now() - t0).count();
            },
            [&] {
                // Written by the inner lambda and read by the wait, both on this thread, so it
                // needs no atomic; the outer lambda only passes the reference on.
                bool back = false;
                const auto t0 = clock::now();
                QMetaObject::invokeMethod(
                    server,
                    [&gui, &back] { QMetaObject::invokeMethod(&gui, [&back] { back = true; }, Qt::QueuedConnection); },
                    Qt::QueuedConnection);
                waitUntil([&] { return back; });
                invoke = std::chrono::duration<double>(clock::now() - t0).count();
            });
        previewTotal += preview;
        invokeTotal += invoke;
        // The iteration's time is the sum of both trips, while the ratio comes from the separate
        // totals: 0.3 ms and 0.1 ms count as 0.4 ms here.
        state.SetIterationTime(preview + invoke);
    }
    vlbench::reportPair(state, "preview request round trip, 24 MP input, worker doing nothing",
                        "queued invokeMethod round trip between the same threads", previewTotal, invokeTotal);
}
BENCHMARK(BM_PreviewRoundTripVsInvoke)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}
