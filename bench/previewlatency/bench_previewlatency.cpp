// How long a slider move takes to reach the screen. The program runs in this
// process as a user starts it (its own entry and main window, standalone, the
// generated networks in its model folder) on a photograph enlarged to
// 6000 x 4000 and written as a 16-bit TIFF. At fit and at 100 % the workspace's
// rows are moved as the adjustment panel moves them (the row's updateValue,
// which writes the effect's parameter and asks for a preview), 20 moves each:
//   exposure  - the chain's two costly stages come from the cache,
//   contrast  - the local-contrast stage (and the detail stage after it) rerun,
//   detail    - the detail stage reruns,
//   strength  - a new blend of the network's result, then the whole chain,
// and five switches of the "Auto Lumetra" model (the network's result for the
// new model is not cached: each switch runs the network as the first switch on
// a photograph does). A latency is the time from the write to the end of the
// first frame the window shows with the after view's new texture.
// Peer: darktable-cli's wall time for the whole file with four modules, warmed
// up once, in the same run. Rows: median and p95 of each kind and zoom.
// VL_LATENCY_MOVES sets the moves per kind (20), VL_LATENCY_SWITCHES the model
// switches (5); VL_LATENCY_VERBOSE=1 prints every move.
#include "bench/benchreport.h"
#include "Brevio/brevioparams.h"
#include "corvane/cacheram.h"
#include "commonapp/vmappdelegate.h"
#include "corvane/corvane.h"
#include "bench/darktablepeer.h"
#include "gl/guiapp.h"
#include "corvane/tdrawtexturebase.h"
#include "corvane/teffect.h"
#include "core/testimages.h"
#include "VelmoraLumetra/vmappentry.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

const cv::Size kSize(6000, 4000);

struct Kind
{
    const char* id;
    const char* label;
    const QString* row; // the row's object name (its parameter key); null for the model switch
};

const Kind kKinds[] = {
    {"exposure", "exposure (contrast and detail stages cached)", &BrevioParam::brightness},
    {"contrast", "local contrast (contrast and detail stages rerun)", &BrevioParam::contrast_medium},
    {"detail", "detail (detail stage reruns)", &BrevioParam::detailSmall},
    {"strength", "AI strength (new blend, whole chain)", &BrevioParam::aistrength},
    {"model", "first preview after a model switch (network runs)", nullptr},
};

struct Zoom
{
    const char* id;
    const char* label;
    const char* action;
};

const Zoom kZooms[] = {{"fit", "at fit", "actionFit"}, {"100", "at 100 %", "actionZoom100"}};

struct Stats
{
    std::vector<double> ms;
    double median() const { return at(0.5); }
    double p95() const { return at(0.95); }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }

private:
    // Nearest rank; the median of an even count is the mean of the middle two.
    double at(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        if (q == 0.5 && s.size() % 2 == 0)
            return 0.5 * (s[s.size() / 2 - 1] + s[s.size() / 2]);
        const size_t rank = size_t(std::ceil(q * double(s.size())));
        return s[std::min(s.size(), std::max<size_t>(rank, 1)) - 1];
    }
};

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// Waits with the event loop asleep between a 5 ms timer's ticks: a spinning
// wait would take a core from the program it measures (one of two when pinned).
// The times themselves are taken where the frames are swapped, not here.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class Run
{
public:
    static Run& get()
    {
        static Run r;
        return r;
    }

    bool measure();
    void shutDown() { m_entry.reset(); }

    QString error;
    double peerSeconds = 0;
    std::map<std::string, Stats> stats;  // "<zoom>/<kind>"

private:
    bool makeInput();
    bool runPeer();
    bool startProgram();
    bool waitIdle();
    // The time from write() to the end of the first frame with the after
    // view's next texture, in ms; negative when none came.
    double latency(const std::function<void()>& write);
    void setRow(const QString& row, double value);
    void setModel(int model);
    void dropNetworkResults();

    QTemporaryDir m_dir;
    QString m_input;
    bool m_done = false;
    std::unique_ptr<VmAppEntry> m_entry;
    QQuickWindow* m_window = nullptr;
    QObject* m_workspace = nullptr;
    TEffect* m_effect = nullptr;
    QObject* m_imageView = nullptr;
    QQuickItem* m_afterView = nullptr;

    QElapsedTimer m_clock;
    // 0 waiting for a texture, 1 the view holds it, 2 a synchronisation took
    // it, 3 the frame that shows it was swapped.
    std::atomic<int> m_stage{0};
    std::atomic<bool> m_armed{false};
    std::atomic<qint64> m_shownNs{0};
    std::atomic<qint64> m_lastTextureNs{0};
    std::atomic<bool> m_threadedRender{false};
    int m_texturesInMove = 0;
};

bool Run::makeInput()
{
    m_input = m_dir.path() + "/photos/previewlatency_24mp.tif";
    QDir().mkpath(QFileInfo(m_input).path());
    cv::Mat big, bgr;
    cv::resize(vltest::loadPhoto(QStringLiteral("motorcycle_left.png"), 3, CV_16U, 257.0), big, kSize, 0, 0,
               cv::INTER_CUBIC);
    cv::cvtColor(big, bgr, cv::COLOR_RGB2BGR);
    return cv::imwrite(m_input.toStdString(), bgr);
}

bool Run::runPeer()
{
    if (!darktablepeer::available()) {
        error = QStringLiteral("darktable-cli is not installed (scripts/deps.sh --bench)");
        return false;
    }
    const QString xmp = m_dir.path() + "/peer.xmp";
    if (!darktablepeer::writeSidecar(xmp, darktablepeer::aiAdjustModules(), error))
        return false;
    const QString config = m_dir.path() + "/darktable";
    darktablepeer::run(m_input, xmp, m_dir.path() + "/dt_warm.tif", config);
    const darktablepeer::Run r = darktablepeer::run(m_input, xmp, m_dir.path() + "/dt_out.tif", config);
    if (!r.ok) {
        error = r.error;
        return false;
    }
    peerSeconds = r.wallSeconds;
    return true;
}

bool Run::startProgram()
{
    // A home of the run's own: the user's settings and folders stay untouched.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + "/config"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + "/share"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path() + "/config");
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Lumetra"));
    QSettings().setValue(QStringLiteral("appMain/showProductTourOnStartup"), false);

    m_entry = std::make_unique<VmAppEntry>(VmAppDelegate::Standalone);
    m_entry->delegate()->setEditorMode(VmAppDelegate::Standalone);
    m_entry->delegate()->setSilentMode(false);
    const QString models = m_entry->tgrcFolder();
    QDir().mkpath(models);
    for (const char* name : {"Lumetra_HR.tz", "Lumetra_HDR.tz"}) {
        const QString target = models + "/" + name;
        if (!QFile::exists(target) && !QFile::copy(QStringLiteral(BREVIO_MODEL_DIR "/") + name, target)) {
            error = QStringLiteral("the model %1 could not be copied").arg(name);
            return false;
        }
    }
    if (!m_entry->takeFiles({m_input})) {
        error = QStringLiteral("the program refused the photograph");
        return false;
    }
    // The program would end the process through the engine's quit.
    QObject::disconnect(m_entry->engine(), nullptr, QCoreApplication::instance(), nullptr);
    m_window = m_entry->loadMainWindow();
    if (!m_window) {
        error = QStringLiteral("the main window did not load");
        return false;
    }
    if (!waitUntil([&] { return (m_workspace = m_window->findChild<QObject*>(QStringLiteral("moduleEntry"))); },
                   120000)) {
        error = QStringLiteral("the workspace did not load");
        return false;
    }
    m_effect = qobject_cast<TEffect*>(m_workspace->property("teffect").value<QObject*>());
    m_imageView = m_window->findChild<QObject*>(QStringLiteral("imageView"));
    m_afterView = m_window->findChild<QQuickItem*>(QStringLiteral("afterView"));
    if (!m_effect || !m_imageView || !m_afterView) {
        error = QStringLiteral("the workspace has no effect, image view or after view");
        return false;
    }
    if (qEnvironmentVariableIntValue("VL_LATENCY_VERBOSE") > 0) {
        std::printf("the workspace is up\n");
        std::fflush(stdout);
    }
    const auto open = [&] { return m_effect->isReady() && m_workspace->property("imageOpen").toBool(); };
    if (!waitUntil(open, 300000)) {
        error = QStringLiteral("the photograph did not open");
        return false;
    }

    // The after view's receiver hands each texture to the view through a
    // queued call; this connection is made later, so its call runs after the
    // view has taken the texture. The next synchronisation carries it to the
    // render thread and the next swap shows it.
    auto* receiver = m_afterView->findChild<TDrawTextureBase*>();
    if (!receiver) {
        error = QStringLiteral("the after view has no texture receiver");
        return false;
    }
    m_clock.start();
    QObject::connect(receiver, &TDrawTextureBase::sendTexture, receiver, [this] {
        m_lastTextureNs = m_clock.nsecsElapsed();
        ++m_texturesInMove;
        int waiting = 0;
        if (m_armed)
            m_stage.compare_exchange_strong(waiting, 1);
    }, Qt::QueuedConnection);
    QObject::connect(m_window, &QQuickWindow::beforeSynchronizing, m_window, [this] {
        int held = 1;
        m_stage.compare_exchange_strong(held, 2);
    }, Qt::DirectConnection);
    QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [this] {
        m_threadedRender = QThread::currentThread() != m_window->thread();
        int taken = 2;
        if (m_stage.load() == 2) {
            m_shownNs = m_clock.nsecsElapsed();
            m_stage.compare_exchange_strong(taken, 3);
        }
    }, Qt::DirectConnection);
    return waitIdle();
}

// Nothing runs and nothing arrives for a moment: no request, no busy state,
// no texture (previews are coalesced for 33 ms before they go out).
bool Run::waitIdle()
{
    QObject* import = m_workspace->property("imageImport").value<QObject*>();
    auto idle = [&] {
        return m_effect->progress() == 0 && !m_effect->isBusy() && !m_workspace->property("showBusy").toBool() &&
               !(import && import->property("isBusy").toBool()) &&
               m_clock.nsecsElapsed() - m_lastTextureNs > 200 * 1000000LL;
    };
    QDeadlineTimer deadline(300000);
    while (!deadline.hasExpired()) {
        if (!waitUntil(idle, int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        waitUntil([] { return false; }, 150);
        if (idle())
            return true;
    }
    error = QStringLiteral("the workspace did not become idle");
    return false;
}

double Run::latency(const std::function<void()>& write)
{
    if (!waitIdle())
        return -1;
    m_stage = 0;
    m_texturesInMove = 0;
    m_armed = true;
    const qint64 start = m_clock.nsecsElapsed();
    write();
    if (!error.isEmpty())
        return -1;
    const bool shown = waitUntil([&] { return m_stage.load() == 3; }, 600000);
    m_armed = false;
    if (!shown) {
        error = QStringLiteral("no new frame of the after view within 10 minutes");
        return -1;
    }
    return double(m_shownNs - start) * 1e-6;
}

// The row of a parameter: rows made by a repeater are children of their
// visual parent only, so the search follows both trees.
QObject* findRow(QObject* root, const QString& key)
{
    if (root->objectName() == key && root->property("paramKey").toString() == key)
        return root;
    for (QObject* child : root->children())
        if (QObject* found = findRow(child, key))
            return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != root)
                if (QObject* found = findRow(child, key))
                    return found;
    return nullptr;
}

// As a user moves the row: the slider reports the value, the row writes it.
void Run::setRow(const QString& row, double value)
{
    if (QObject* o = findRow(m_window->contentItem(), row))
        QMetaObject::invokeMethod(o, "updateValue", Q_ARG(double, value));
    else
        error = QStringLiteral("no row %1").arg(row);
}

void Run::setModel(int model)
{
    QObject* sw = m_window->findChild<QObject*>(QStringLiteral("modelSwitch"));
    if (!sw) {
        error = QStringLiteral("no model switch");
        return;
    }
    QMetaObject::invokeMethod(sw, "updateValue", Q_ARG(int, model));
    QMetaObject::invokeMethod(sw, "undoPoint");
}

// The network's results and their strength blends, so that the next switch
// runs the network as the first switch to a model does.
void Run::dropNetworkResults()
{
    QStringList keys;
    {
        QMutexLocker lock(&CacheRAM::g_mutex);
        keys = CacheRAM::g_ramCache.keys();
    }
    for (const QString& key : keys)
        if (key.startsWith(QLatin1String("_Lumetra_preProcTSMat_")))
            CacheRAM::remove(key);
}

bool Run::measure()
{
    if (m_done)
        return error.isEmpty();
    m_done = true;
    const int moves = envInt("VL_LATENCY_MOVES", 20);
    const int switches = envInt("VL_LATENCY_SWITCHES", 5);
    const bool verbose = qEnvironmentVariableIntValue("VL_LATENCY_VERBOSE") > 0;
    if (!makeInput()) {
        error = QStringLiteral("the 6000 x 4000 input could not be written");
        return false;
    }
    if (!startProgram())
        return false;
    std::printf("the photograph is open\n");
    std::fflush(stdout);

    // The model on and both costly stages active, so that every kind below
    // meets the chain a user meets after the first adjustments.
    auto settle = [&](const std::function<void()>& write) {
        const double ms = latency(write);
        if (verbose) {
            std::printf("    set-up step: %.0f ms\n", ms);
            std::fflush(stdout);
        }
        return ms >= 0;
    };
    if (!settle([&] { setModel(1); }) || !settle([&] { setRow(BrevioParam::contrast_medium, 0.1); }) ||
        !settle([&] { setRow(BrevioParam::detailSmall, 0.1); }))
        return false;

    int model = 1;
    for (size_t z = 0; z < std::size(kZooms); ++z) {
        QObject* actions = m_imageView->property("previewActions").value<QObject*>();
        QObject* action = actions ? actions->property(kZooms[z].action).value<QObject*>() : nullptr;
        if (!action) {
            error = QStringLiteral("no zoom action %1").arg(kZooms[z].action);
            return false;
        }
        // As a user clicks it: only once the action is enabled (not while the
        // workspace is busy), and again until the view has the zoom.
        const auto zoomed = [&] {
            const double target = z == 0 ? m_imageView->property("fitZoom").toDouble() : 1.0;
            return std::abs(m_imageView->property("zoom").toDouble() - target) < 1e-6;
        };
        for (int attempt = 0; attempt < 20 && !zoomed(); ++attempt) {
            if (!waitIdle())
                return false;
            waitUntil([&] { return action->property("enabled").toBool(); }, 10000);
            QMetaObject::invokeMethod(action, "trigger");
            waitUntil(zoomed, 2000);
        }
        if (!zoomed()) {
            error = QStringLiteral("the view did not take the zoom %1").arg(kZooms[z].label);
            return false;
        }
        if (!waitIdle())
            return false;
        std::printf("%s: zoom %.3f, preview scale %.3f, view port %dx%d\n", kZooms[z].label,
                    m_imageView->property("zoom").toDouble(), m_imageView->property("previewScale").toDouble(),
                    m_imageView->property("viewPortSize").toSize().width(),
                    m_imageView->property("viewPortSize").toSize().height());
        std::fflush(stdout);
        for (const Kind& kind : kKinds) {
            Stats& s = stats[std::string(kZooms[z].id) + "/" + kind.id];
            const int n = kind.row ? moves : switches;
            for (int i = 0; i < n; ++i) {
                double ms;
                if (kind.row) {
                    // Values never met before at 1/100, so no stage result is
                    // reused by chance; the two zooms take different ones.
                    const double v = 0.21 + 0.02 * double(z) + 0.04 * double(i);
                    ms = latency([&] { setRow(*kind.row, v); });
                } else {
                    model = model == 1 ? 2 : 1;
                    dropNetworkResults();
                    ms = latency([&] { setModel(model); });
                }
                if (ms < 0 || !error.isEmpty())
                    return false;
                s.ms.push_back(ms);
                if (verbose) {
                    std::printf("    %s %d: %.0f ms, %d textures\n", kind.id, i, ms, m_texturesInMove);
                    std::fflush(stdout);
                }
            }
            std::printf("  %-52s median %7.0f ms  p95 %7.0f ms  min %7.0f  max %7.0f  (%zu)\n", kind.label,
                        s.median(), s.p95(), s.min(), s.max(), s.ms.size());
            std::fflush(stdout);
        }
    }
    std::printf("render loop: %s\n", m_threadedRender ? "threaded" : "GUI thread");
    std::fflush(stdout);
    // The peer runs once the program is idle, on the same file.
    if (!runPeer())
        return false;
    std::printf("darktable-cli, whole file: %.0f ms\n", peerSeconds * 1000);
    std::fflush(stdout);
    return true;
}

void latencyRow(benchmark::State& state, const Zoom& zoom, const Kind& kind, bool p95)
{
    Run& r = Run::get();
    const bool ok = r.measure();
    const Stats& s = r.stats[std::string(zoom.id) + "/" + kind.id];
    const double ours = p95 ? s.p95() : s.median();
    for (auto _ : state)
        state.SetIterationTime(ours * 1e-3);
    if (!ok || s.ms.empty()) {
        state.SkipWithError(r.error.toStdString().c_str());
        return;
    }
    const std::string path = std::string("preview latency ") + zoom.label + ", " + kind.label +
                             (p95 ? ", p95" : ", median") + " of " + std::to_string(s.ms.size());
    vlbench::reportPair(state, path,
                        "darktable-cli whole 24 MP file, 4 modules", ours * 1e-3 * double(state.iterations()),
                        r.peerSeconds * double(state.iterations()));
    state.counters["min_ms"] = s.min();
    state.counters["max_ms"] = s.max();
}

} // namespace

int main(int argc, char** argv)
{
    if (!vltest::prepareGuiApplication())
        return 2;
    VmAppEntry::prepareProcess();
    QApplication app(argc, argv);
    for (const Zoom& zoom : kZooms)
        for (const Kind& kind : kKinds)
            for (bool p95 : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string("BM_PreviewLatency/") + zoom.id + "/" + kind.id + (p95 ? "/p95" : "/median")).c_str(),
                    [&zoom, &kind, p95](benchmark::State& state) { latencyRow(state, zoom, kind, p95); })
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Run::get().shutDown();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
    return 0;
}
