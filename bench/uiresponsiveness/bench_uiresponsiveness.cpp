// Whether the interface keeps moving while the processing thread works: a
// window with a PmSlider and a TGLImageView (threaded render loop, processing
// server running) has its slider dragged at 60 Hz by synthesised mouse moves,
// first with an idle server, then while the server runs a long GPU request
// (3x3 blur passes over a 6000 x 4000 half-float picture, each pass's result
// handed to the view at a quarter of its size). Measured on both runs:
//   - the interval between frames the window shows (p50, p95, max), and
//   - the GUI event loop's longest stall (the largest gap between the ticks of
//     a 1 ms timer on the GUI thread, less the 1 ms).
// The peer of each row is the same figure with the server idle, so ratio says
// how much the work costs the interface; a stall under one preview interval
// (33 ms) means the GUI thread never waits for processing.
// A third run is the CPU road's request: the refinement of a 24 MP picture
// (the detail transfer's blurs and two colour-guided passes) on the CPU, each
// result handed to the view as a 1500 x 1000 picture, the only GPU work left
// on the processing thread.
#include "corvane/corvane.h"
#include "bench/benchreport.h"
#include "corvane/glimfilter.h"
#include "corvane/glimfilters/cpugaussianblur.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include "core/testimages.h"
#include "corvane/tdrawtexturebase.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/tsfbo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// The render loop is chosen when the application starts; the product's is the
// threaded one, so the benchmark asks for it before main runs.
const bool kThreadedLoop = qputenv("QSG_RENDER_LOOP", "threaded");

const char* kScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
import Marnix 1.0
Window {
    width: 1280; height: 800; visible: true; color: "#1b1c1f"
    TImpServer { objectName: "server"; width: 4; height: 4 }
    TGLImageView { objectName: "view"; y: 80; transformOrigin: Item.TopLeft; scale: 0.5 }
    PmSlider {
        objectName: "pmSlider"; x: 20; y: 20; width: 600
        text: "Exposure"; minimumValue: -1; maximumValue: 1; stepSize: 0.01
        onUpdateValue: value = value
    }
}
)";

struct Figures
{
    double p50 = 0, p95 = 0, max = 0, stall = 0;
    int frames = 0;
    // Moves of the drag and those that changed the slider's value: a frame
    // interval means something only while every move gives the window
    // something new to draw.
    int moves = 0, changing = 0;
};

struct Scene
{
    QTemporaryDir dirs;
    QQmlEngine engine;
    QQuickWindow* window = nullptr;
    QQuickItem* slider = nullptr;
    uint viewUid = 0;
    QString error;
    bool threadedRender = false;

    QElapsedTimer clock;
    QMutex frameMutex;
    std::vector<qint64> frameTimes;

    Figures idle, load, strips, cpuRoad;
    double passMs = 0, stripPassMs = 0, cpuRunMs = 0;
    static constexpr int kStrips = 16;
    bool measured = false;

    static Scene& get()
    {
        static Scene s;
        return s;
    }

    Scene()
    {
        Q_UNUSED(kThreadedLoop);
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
        engine.rootContext()->setContextProperty(QStringLiteral("fontSizeStd"), 8);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl());
        window = qobject_cast<QQuickWindow*>(component.create());
        if (!window) {
            error = component.errorString();
            return;
        }
        slider = window->findChild<QQuickItem*>(QStringLiteral("slider"));
        viewUid = window->findChild<QQuickItem*>(QStringLiteral("view"))->property("uid").toUInt();
        auto* server = window->findChild<TImpServer*>(QStringLiteral("server"));
        waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); }, 60000);
        if (!server->isReady()) {
            error = "processing server: " + server->startError();
            return;
        }
        clock.start();
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            QMutexLocker lock(&frameMutex);
            frameTimes.push_back(clock.nsecsElapsed());
            threadedRender = QThread::currentThread() != window->thread();
        }, Qt::DirectConnection);
    }

    // Sleeps in the event loop between events (a 5 ms timer wakes it to test
    // done()), as the program's own loop does: a GUI thread that polls without
    // sleeping is a CPU hog to the scheduler, which then hands it a slice only
    // after every other runnable thread on its core, and the figures would
    // show the benchmark's own wait instead of the program.
    static void waitUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        QTimer tick;
        tick.start(5);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void mouse(QEvent::Type type, QPointF at)
    {
        QMouseEvent event(type, at, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }

    // Drags the slider at 60 Hz until done() holds (at least minMs), while a
    // 1 ms timer measures the event loop's gaps.
    Figures run(const std::function<bool()>& done, int minMs)
    {
        const QPointF left = slider->mapToScene(QPointF(20, slider->height() / 2));
        const QPointF right = slider->mapToScene(QPointF(slider->width() - 20, slider->height() / 2));
        {
            QMutexLocker lock(&frameMutex);
            frameTimes.clear();
        }
        qint64 lastTick = clock.nsecsElapsed();
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        int step = 0;
        int changing = 0;
        double lastValue = 0;
        QTimer dragger;
        dragger.setTimerType(Qt::PreciseTimer);
        dragger.setInterval(16);
        QObject::connect(&dragger, &QTimer::timeout, [&] {
            // A back-and-forth sweep of two seconds.
            const double t = 0.5 - 0.5 * std::cos(2 * M_PI * (step++ % 120) / 120.0);
            mouse(QEvent::MouseMove, left + (right - left) * t);
            const double value = slider->property("value").toDouble();
            changing += value != lastValue;
            lastValue = value;
        });
        // Every run starts with the handle at the left end, under the press:
        // the sweep then spans the range without reaching its other end
        // whether the slider takes the press as one on its handle (a drag
        // from where the handle is) or beside it (the handle jumps under the
        // pointer). It judges that by the last move it saw during the run
        // before; with the handle left elsewhere, a press taken as one on
        // the handle dragged it with an offset, and the slider sat at its
        // end for a third of every sweep with nothing to draw.
        slider->setProperty("value", slider->property("minimumValue"));
        mouse(QEvent::MouseButtonPress, left);
        lastValue = slider->property("value").toDouble();
        QElapsedTimer elapsed;
        elapsed.start();
        lastTick = clock.nsecsElapsed();
        ticker.start();
        dragger.start();
        waitUntil([&] { return elapsed.elapsed() >= minMs && done(); }, 600000);
        ticker.stop();
        dragger.stop();
        mouse(QEvent::MouseButtonRelease, left);

        std::vector<double> intervals;
        {
            QMutexLocker lock(&frameMutex);
            for (size_t i = 1; i < frameTimes.size(); ++i)
                intervals.push_back(double(frameTimes[i] - frameTimes[i - 1]) * 1e-6);
        }
        Figures f;
        f.moves = step;
        f.changing = changing;
        f.stall = std::max(0.0, double(longestGap) * 1e-6 - 1.0);
        f.frames = int(intervals.size()) + 1;
        if (!intervals.empty()) {
            std::sort(intervals.begin(), intervals.end());
            auto at = [&](double q) { return intervals[std::min(intervals.size() - 1, size_t(q * double(intervals.size())))]; };
            f.p50 = at(0.5);
            f.p95 = at(0.95);
            f.max = intervals.back();
        }
        return f;
    }

    // The long request: passes of a 3x3 blur over 24 MP, each result handed to
    // the view, queued to the processing thread so the GUI thread goes on.
    // The request's pictures: made (and cleared) before a measured run, so the
    // run holds only the passes. strips > 1 cuts every pass into that many
    // horizontal bands, each drawn and finished on its own (the same pixels in
    // shorter GPU submissions).
    struct Request
    {
        std::vector<TSFbo> a, b;
        std::unique_ptr<GLImFilter> blur;
    };
    Request request;

    void prepareRequest(int strips)
    {
        QMetaObject::invokeMethod(TImpServer::impThread(), [this, strips] {
            const int w = 6000, h = 4000 / strips;
            request.a.clear();
            request.b.clear();
            for (int k = 0; k < strips; ++k) {
                request.a.emplace_back(QSize(w, h), GL_RGBA16F, QColor(90, 120, 200, 255));
                request.b.emplace_back(QSize(w, h), GL_RGBA16F, QColor(0, 0, 0, 255));
            }
            request.blur = std::make_unique<GLImFilter>(QStringLiteral(":/corvane/glshaders/blur3x3.frag"));
            request.blur->setUniformValue(QStringLiteral("pixelStepx"), 0.67f / float(w));
            request.blur->setUniformValue(QStringLiteral("pixelStepy"), 0.67f / float(h));
            QOpenGLContext::currentContext()->functions()->glFinish();
        }, Qt::BlockingQueuedConnection);
    }

    void releaseRequest()
    {
        QMetaObject::invokeMethod(TImpServer::impThread(), [this] {
            request.a.clear();
            request.b.clear();
            request.blur.reset();
        }, Qt::BlockingQueuedConnection);
    }

    void startRequest(int passes, std::atomic<bool>& finished, std::atomic<qint64>& passNs)
    {
        const uint uid = viewUid;
        QMetaObject::invokeMethod(TImpServer::impThread(), [this, uid, passes, &finished, &passNs] {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            std::vector<TSFbo>& a = request.a;
            std::vector<TSFbo>& b = request.b;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < passes; ++i) {
                for (size_t k = 0; k < a.size(); ++k) {
                    request.blur->proc((i % 2) ? b[k] : a[k], (i % 2) ? a[k] : b[k]);
                    gl->glFinish();
                }
                TDrawTextureBase::drawToTGLImageView((i % 2) ? a[0] : b[0], uid, 0.25f);
                gl->glFinish();
            }
            passNs = t.nsecsElapsed() / std::max(1, passes);
            finished = true;
        }, Qt::QueuedConnection);
    }

    // The CPU road's request, runs times over the same 24 MP picture.
    void startCpuRequest(int runs, std::atomic<bool>& finished, std::atomic<qint64>& runNs)
    {
        const uint uid = viewUid;
        QMetaObject::invokeMethod(TImpServer::impThread(), [uid, runs, &finished, &runNs] {
            const cv::Mat guide = vltest::positionCoded16UC3(4000, 6000);
            cv::Mat small, coarse;
            cv::resize(guide, small, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
            cv::resize(small, coarse, guide.size(), 0, 0, cv::INTER_LINEAR);
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < runs; ++i) {
                const float sigma = 6000.0f / 512.0f;
                const cv::Mat gb = CpuGaussianBlur::lowpass(guide, sigma);
                const cv::Mat kb = CpuGaussianBlur::lowpass(coarse, sigma);
                cv::Mat detail;
                cv::addWeighted(kb, 1.0, guide, 1.5, 0.0, detail);
                cv::scaleAdd(gb, -1.5, detail, detail);
                CpuGuidedFilterFast filter;
                filter.rgbGuidedImageSetup(guide, 143);
                cv::Mat once, twice, shown;
                filter.rgbGuidedImageProc(detail, 0.01f).convertTo(once, CV_16U, 65535.0);
                filter.rgbGuidedImageProc(once, 0.01f).convertTo(twice, CV_16U, 65535.0);
                cv::resize(twice, shown, cv::Size(1500, 1000), 0, 0, cv::INTER_AREA);
                TDrawTextureBase::drawToTGLImageView(TSFbo(shown, GL_RGB16), uid, 1.0f);
                gl->glFinish();
            }
            runNs = t.nsecsElapsed() / std::max(1, runs);
            finished = true;
        }, Qt::QueuedConnection);
    }

    bool measure()
    {
        if (measured)
            return true;
        if (!error.isEmpty())
            return false;
        const int passes = qEnvironmentVariableIntValue("VL_UIBENCH_PASSES") > 0
                               ? qEnvironmentVariableIntValue("VL_UIBENCH_PASSES") : 6;
        idle = run([] { return true; }, 3000);
        std::atomic<bool> finished{false};
        std::atomic<qint64> passNs{0};
        prepareRequest(1);
        startRequest(passes, finished, passNs);
        load = run([&] { return finished.load(); }, 3000);
        passMs = double(passNs) * 1e-6;
        prepareRequest(kStrips);
        finished = false;
        startRequest(passes, finished, passNs);
        strips = run([&] { return finished.load(); }, 3000);
        stripPassMs = double(passNs) * 1e-6;
        releaseRequest();
        finished = false;
        startCpuRequest(std::max(1, passes / 2), finished, passNs);
        cpuRoad = run([&] { return finished.load(); }, 3000);
        cpuRunMs = double(passNs) * 1e-6;
        measured = true;
        auto line = [](const char* name, const Figures& f) {
            std::printf("  %-10s frames %4d  interval p50 %6.1f ms  p95 %6.1f ms  max %7.1f ms  GUI stall %6.1f ms"
                        "  (%d of %d moves changed the slider)\n",
                        name, f.frames, f.p50, f.p95, f.max, f.stall, f.changing, f.moves);
            std::fflush(stdout);
        };
        std::printf("UI responsiveness (%s render loop, %d blur passes of 6000x4000 RGBA16F, 60 Hz slider drag):\n",
                    threadedRender ? "threaded" : "GUI-thread", passes);
        line("idle", idle);
        line("under load", load);
        line("in strips", strips);
        line("CPU road", cpuRoad);
        std::printf("  one pass on the processing thread: %.0f ms whole, %.0f ms as %d strips of 6000x250\n", passMs,
                    stripPassMs, kStrips);
        std::printf("  ratios load/idle: p50 %.2f  p95 %.2f  max %.2f  stall %.2f; longest stall under load %s one"
                    " preview interval (33 ms)\n",
                    idle.p50 > 0 ? load.p50 / idle.p50 : 0.0, idle.p95 > 0 ? load.p95 / idle.p95 : 0.0,
                    idle.max > 0 ? load.max / idle.max : 0.0, idle.stall > 0 ? load.stall / idle.stall : 0.0,
                    load.stall < 33.0 ? "stays under" : "exceeds");
        std::printf("  in strips, load/idle: p95 %.2f  stall %.2f\n", idle.p95 > 0 ? strips.p95 / idle.p95 : 0.0,
                    idle.stall > 0 ? strips.stall / idle.stall : 0.0);
        std::printf("  CPU road (one 24 MP refinement on the CPU, %.0f ms, its view picture uploaded), load/idle:"
                    " p95 %.2f  stall %.2f\n",
                    cpuRunMs, idle.p95 > 0 ? cpuRoad.p95 / idle.p95 : 0.0,
                    idle.stall > 0 ? cpuRoad.stall / idle.stall : 0.0);
        std::fflush(stdout);
        return true;
    }
};

void report(benchmark::State& state, const char* path, double loadMs, double idleMs)
{
    for (auto _ : state)
        state.SetIterationTime(loadMs * 1e-3);
    vlbench::reportPair(state, path, "the same with the server idle", loadMs * 1e-3, idleMs * 1e-3);
}

void BM_FrameIntervalP95(benchmark::State& state)
{
    Scene& s = Scene::get();
    if (!s.measure()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    report(state, "frame interval p95 while the server runs 24 MP passes", s.load.p95, s.idle.p95);
    state.counters["p50_ms"] = s.load.p50;
    state.counters["max_ms"] = s.load.max;
}

void BM_GuiEventLoopStall(benchmark::State& state)
{
    Scene& s = Scene::get();
    if (!s.measure()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    report(state, "longest GUI event-loop stall while the server runs 24 MP passes", s.load.stall, s.idle.stall);
}

void BM_GuiEventLoopStallStrips(benchmark::State& state)
{
    Scene& s = Scene::get();
    if (!s.measure()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    report(state, "longest GUI event-loop stall while the server runs the passes in 16 strips", s.strips.stall,
           s.idle.stall);
}

void BM_FrameIntervalP95CpuRoad(benchmark::State& state)
{
    Scene& s = Scene::get();
    if (!s.measure()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    report(state, "frame interval p95 while the server refines 24 MP on the CPU road", s.cpuRoad.p95, s.idle.p95);
    state.counters["p50_ms"] = s.cpuRoad.p50;
    state.counters["max_ms"] = s.cpuRoad.max;
    state.counters["stall_ms"] = s.cpuRoad.stall;
}

} // namespace

BENCHMARK(BM_FrameIntervalP95)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiEventLoopStall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiEventLoopStallStrips)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameIntervalP95CpuRoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
