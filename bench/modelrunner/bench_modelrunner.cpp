// The model runner beside OpenCV dnn running the same generated graph
// directly (three 3x3 convolutions, 3 -> 24 -> 24 -> 3, with a residual) on a
// 512x512 photograph, in one run: the first set-up from an archive (ours:
// decrypting and inflating the archive, importing, making every layer; peer:
// libzip reading the same encrypted archive, then importing and making every
// layer), a set-up from an archive set up before (both take up the network
// they kept: ours from its store, the peer the network it made before, found by
// reading the file and comparing its bytes) and one inference (ours with the image-to-tensor conversions; peer:
// blobFromImage and forward).
#include "bench/benchreport.h"
#include "core/testimages.h"
#include "Brevio/ttfutils.h"
#include "Brevio/tzarchive.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#ifdef VL_HAVE_LIBZIP
#include <zip.h>
#endif

namespace {

QByteArray plainGraph()
{
    QFile f(QStringLiteral(BREVIO_MODEL_DIR "/graphs/enhance.pb"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString archivePath()
{
    static const QString path = [] {
        const QString p = tempDir().filePath("enhance.tz");
        return TzArchive::write(p, TzArchive::modelPassword(), {{"enhance.pb", plainGraph()}}).isEmpty() ? p
                                                                                                        : QString();
    }();
    return path;
}

cv::Mat photo512()
{
    cv::Mat m = vltest::loadPhoto(QStringLiteral("astronaut.png"), 3, CV_32F, 1.0 / 255.0);
    cv::resize(m, m, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
    return m;
}

#ifdef VL_HAVE_LIBZIP
// A new archive of the same graph for every set-up (the entry's name differs),
// so that no network made before can be taken up again.
QString freshArchive(const QByteArray& graph)
{
    static int made = 0;
    const QString name = QStringLiteral("enhance%1").arg(made++);
    const QString p = tempDir().filePath(name + ".tz");
    return TzArchive::write(p, TzArchive::modelPassword(), {{name + ".pb", graph}}).isEmpty() ? p : QString();
}

// The peer's import and the layers the runner must make at set-up (it refuses a
// graph with an operation it has no layer for); the importer alone makes none.
cv::dnn::Net importAndMakeLayers(const QByteArray& graph)
{
    cv::dnn::Net net = cv::dnn::readNetFromTensorflow(graph.constData(), size_t(graph.size()));
    for (const auto& name : net.getLayerNames())
        net.getLayer(name);
    return net;
}

// libzip reading the first entry of the archive at path: the file's
// directory, the traditional cipher with the password, inflating and the CRC
// check. Empty when any step fails.
QByteArray libzipFirstEntry(const QString& path, const QByteArray& password)
{
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
    if (!z)
        return QByteArray();
    QByteArray data;
    zip_stat_t st;
    zip_file_t* f = nullptr;
    if (zip_stat_index(z, 0, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && (f = zip_fopen_index_encrypted(z, 0, 0, password.constData())) != nullptr) {
        data = QByteArray(int(st.size), Qt::Uninitialized);
        if (zip_fread(f, data.data(), st.size) != zip_int64_t(st.size))
            data.clear();
        zip_fclose(f);
    }
    zip_discard(z);
    return data;
}
#endif

// The first set-up from an archive: reading and decrypting the archive,
// inflating, importing, making every layer. The peer does all of it too: the
// model archives carry the ZIP format's traditional cipher, whose key stream
// depends on every byte decrypted before, so it runs byte by byte and for this
// 27 KB graph costs about as much as the import; a peer importing the plain
// graph alone would leave out most of what a first set-up must do. libzip
// reads the same archive with the same password.
void BM_ModelRunner_Setup(benchmark::State& state)
{
#ifndef VL_HAVE_LIBZIP
    state.SkipWithError("libzip, the peer's archive reader, is missing (scripts/deps.sh --bench installs it)");
    return;
#else
    vlbench::Threads threads(int(state.range(0)));
    const QByteArray graph = plainGraph();
    if (graph.isEmpty()) {
        state.SkipWithError("generated graph missing");
        return;
    }
    double ours = 0, peer = 0;
    QElapsedTimer t;
    int turn = 0;
    for (auto _ : state) {
        const QString path = freshArchive(graph);
        TtfUtils runner;
        bool ok = true, peerOk = true;
        const auto runOurs = [&] {
            t.start();
            ok = !path.isEmpty() && runner.setup(path);
            ours += t.nsecsElapsed() * 1e-9;
        };
        const auto runPeer = [&] {
            t.start();
            const QByteArray entry = libzipFirstEntry(path, TzArchive::modelPassword());
            peerOk = entry.size() == graph.size();
            cv::dnn::Net net = importAndMakeLayers(entry);
            benchmark::DoNotOptimize(net.empty());
            peer += t.nsecsElapsed() * 1e-9;
        };
        vlbench::inTurns(turn, runOurs, runPeer);
        if (!ok || !peerOk) {
            state.SkipWithError(ok ? "libzip could not read the archive" : "setup failed");
            return;
        }
        QFile::remove(path);
    }
    vlbench::reportPair(state, "TtfUtils::setup (new archive)",
                        "libzip reading the encrypted archive + readNetFromTensorflow + making the layers", ours, peer);
#endif
}
BENCHMARK(BM_ModelRunner_Setup)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The peer's kept state: the network it made from an archive, kept with the
// archive's bytes, taken up again when a file holds the same bytes.
class PeerStore
{
public:
    void keep(const QString& path, const cv::dnn::Net& net)
    {
        m_archive = readAll(path);
        m_net = net;
    }
    bool setup(const QString& path, cv::dnn::Net& net) const
    {
        const QByteArray archive = readAll(path);
        if (archive.isEmpty() || archive != m_archive)
            return false;
        net = m_net;
        return true;
    }

private:
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray m_archive;
    cv::dnn::Net m_net;
};

// A set-up from an archive this process made a network from before (switching
// back to a model): the runner takes that network up again, the peer the one
// it kept.
void BM_ModelRunner_SetupAgain(benchmark::State& state)
{
    vlbench::Threads threads(int(state.range(0)));
    const QByteArray graph = plainGraph();
    if (graph.isEmpty() || archivePath().isEmpty() || !TtfUtils().setup(archivePath())) {
        state.SkipWithError("generated graph missing or not loaded");
        return;
    }
    PeerStore store;
    store.keep(archivePath(), cv::dnn::readNetFromTensorflow(graph.constData(), size_t(graph.size())));
    double ours = 0, peer = 0;
    QElapsedTimer t;
    bool ok = true, peerOk = true;
    int turn = 0;
    for (auto _ : state) {
        TtfUtils runner;
        cv::dnn::Net net;
        vlbench::inTurns(
            turn,
            [&] {
                t.start();
                ok = runner.setup(archivePath());
                ours += t.nsecsElapsed() * 1e-9;
            },
            [&] {
                t.start();
                peerOk = store.setup(archivePath(), net);
                benchmark::DoNotOptimize(net.empty());
                peer += t.nsecsElapsed() * 1e-9;
            });
        if (!ok || !peerOk) {
            state.SkipWithError(ok ? "the peer did not find its network" : "setup failed");
            return;
        }
    }
    vlbench::reportPair(state, "TtfUtils::setup (archive set up before)",
                        "the network made before, found again by the archive's bytes", ours, peer);
}
BENCHMARK(BM_ModelRunner_SetupAgain)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ModelRunner_Proc512(benchmark::State& state)
{
    vlbench::Threads threads(int(state.range(0)));
    const QByteArray graph = plainGraph();
    TtfUtils runner;
    if (graph.isEmpty() || archivePath().isEmpty() || !runner.setup(archivePath())) {
        state.SkipWithError("generated graph missing or not loaded");
        return;
    }
    runner.setRange(0.f, 1.f);
    cv::dnn::Net net = cv::dnn::readNetFromTensorflow(graph.constData(), size_t(graph.size()));
    const cv::Mat image = photo512();
    // Both warm up once (layer allocation on the first forward).
    runner.proc(image);
    net.setInput(cv::dnn::blobFromImage(image, 1.0, cv::Size(), cv::Scalar(), true, false), "netInput");
    net.forward();

    double ours = 0, peer = 0;
    QElapsedTimer t;
    const auto runOurs = [&] {
        t.start();
        cv::Mat a = runner.proc(image);
        benchmark::DoNotOptimize(a.data);
        ours += t.nsecsElapsed() * 1e-9;
    };
    const auto runPeer = [&] {
        t.start();
        net.setInput(cv::dnn::blobFromImage(image, 1.0, cv::Size(), cv::Scalar(), true, false), "netInput");
        cv::Mat b = net.forward();
        benchmark::DoNotOptimize(b.data);
        peer += t.nsecsElapsed() * 1e-9;
    };
    int turn = 0;
    for (auto _ : state)
        vlbench::inTurns(turn, runOurs, runPeer);
    vlbench::reportPair(state, "TtfUtils::proc 512x512", "cv::dnn::Net::forward", ours, peer);
}
BENCHMARK(BM_ModelRunner_Proc512)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
