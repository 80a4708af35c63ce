// A batch of N photographs (enlarged to 6-megapixel JPEGs) through the batch
// manager, with a QML harness playing the interface's batch mode: each request
// loads the file with TImageImport, hands it to a Brevio effect ("Standard"
// network, modelType 1), asks for the full-size result with "-:SAVE_AS:-",
// writes it with TImageExport as a 16-bit sRGB TIFF and reports procDone.
// Peer: darktable-cli on the same files in the same run, one run per photo
// (after one warm-up), with the modules of bench_aiadjust, writing the same
// kind of TIFF. Both are given as photos per minute; the ratio is our batch
// time over darktable's.
// VL_BATCH_PHOTOS sets N (default 4).
#include "bench/benchreport.h"
#include "commonapp/batchsetupdialog.h"
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmbatchmanager.h"
#include "corvane/corvane.h"
#include "bench/darktablepeer.h"
#include "core/eventwait.h"
#include "gl/guiapp.h"
#include "corvane/teffect.h"
#include "core/testpaths.h"
#include "corvane/timpserver.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A file passes through this QML as a chain of signals. batchProcReq stores the source path, sets
// up the exporter and starts the importer; the importer's result becomes the effect's input; the
// effect's full-size result goes to the exporter; the exporter's end calls finish(), which answers
// the manager with procDone. A failure at the import or effect step also ends in finish(false), so
// the request still gets its answer. Effect results under other tags are ignored, since they are
// not the image to save. currentSrc holds one path, so the harness handles one request at a time.
const char* kHarness = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
import TEImageIO 1.0
Window {
    id: root
    width: 96; height: 64; visible: true
    property QtObject effect: null
    property var saveOptions: ({})
    property string currentSrc: ""
    property string lastError: ""
    function finish(ok) { batchManager.procDone(currentSrc, ok) }
    TImpServer { objectName: "server"; width: 16; height: 16 }
    TImageImport {
        id: importer
        onError: root.lastError = errMessage
        onProcDone: {
            if (!isSuccess) { root.finish(false); return }
            root.effect.input = importer.output
            root.effect.procOutput("-:SAVE_AS:-")
        }
    }
    TImageExport {
        id: exporter
        saveToLR: false
        onError: root.lastError = errMessage
        onProcDone: root.finish(isSuccess)
    }
    Connections {
        target: root.effect
        function onProcDone(reqTag, isSuccess, msg) {
            if (reqTag !== "-:SAVE_AS:-") return
            if (!isSuccess) { root.lastError = msg; root.finish(false); return }
            exporter.input = root.effect.output
            exporter.procOutput()
        }
    }
    Connections {
        target: batchManager
        function onBatchStarted(saveOptions, hideWindow, resizeImages, resizeParams) { root.saveOptions = saveOptions }
        function onBatchProcReq(srcFilePath, dstFilePath, isRawFile) {
            root.currentSrc = srcFilePath
            exporter.destUrl = TUtils.localFilePathToUrl(dstFilePath)
            exporter.saveAs = isRawFile || root.saveOptions.SaveAs
            if (exporter.saveAs) {
                exporter.optJpegCompressionQuality = root.saveOptions.ImageQuality
                exporter.optBitsPerSample = root.saveOptions.BitDepth
                exporter.optTiffCompression = root.saveOptions.Compression
                exporter.optColorSpace = root.saveOptions.ColorProfile
            }
            importer.srcUrl = TUtils.localFilePathToUrl(srcFilePath)
            importer.procOutput()
        }
    }
}
)";

const char* kPhotos[] = {"astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png",
                         "rocket.jpg",    "retina.jpg",  "hubble_deep_field.jpg"};

// Outcome of the single measurement. ok turns true only at the very end of measure(), so each
// early return leaves it false with the reason in error.
struct Results
{
    bool ok = false;
    std::string error;
    int photos = 0;
    // Both times are totals over all the photos, not per photo.
    double oursSeconds = 0;
    double peerSeconds = 0;
    int failed = 0;
};

// The photographs enlarged to about 6 megapixels, as JPEGs of quality 95.
QStringList makeInputs(const QString& folder, int count)
{
    // Returns an empty list as soon as one photo cannot be read or written, never a partial one.
    // Callers ask for at least one file, so empty can only mean failure.
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // The list is cycled when count exceeds its seven names: index 7 is astronaut.png again,
        // written as photo07.jpg.
        const char* name = kPhotos[i % int(sizeof kPhotos / sizeof *kPhotos)];
        cv::Mat photo = cv::imread(vltest::photo(QString::fromLatin1(name)).toStdString(), cv::IMREAD_COLOR);
        if (photo.empty())
            return {};
        // The square root spreads the area factor over both sides. A 600x400 photo has 240000
        // pixels, so the factor is 25, the scale 5 and the result 3000x2000. A source above 6
        // megapixels would be shrunk.
        const double scale = std::sqrt(6.0e6 / double(photo.total()));
        cv::Mat big;
        cv::resize(photo, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
        if (!cv::imwrite(path.toStdString(), big, {cv::IMWRITE_JPEG_QUALITY, 95}))
            return {};
        files << path;
    }
    return files;
}

// One batch from the set-up dialog's OK to batchCompleted; seconds, or -1.
double runBatch(VmBatchManager& manager, const QString& in, const QString& out, int& failed)
{
    // The default constructor finds its store through the organization and application names, so
    // main() must have set them by now. The values are written before the dialog is opened,
    // because the batch is started by pressing OK without touching any field.
    QSettings s;
    s.setValue("Batch/SourceFolder", in);
    s.setValue("Batch/DestinationFolder", out);
    // measure() later looks for each result under its source's base name with the extension .tiff,
    // so a change to the naming or the format has to be matched there.
    s.setValue("Batch/FileNamingRules", QStringList{"0", "14", "14", "14", "14"});
    s.setValue("Batch/ApplyToRawOnly", false);
    s.setValue("Batch/SaveAsFormat", "TIFF");
    s.setValue("Batch/TIFFCompression", "None");
    s.setValue("Batch/TIFFBitDepth", "16-Bit");
    s.setValue("Batch/ColorProfile", 1);
    bool ended = false;
    // Cancelling also ends the wait, so a stopped batch is noticed at once instead of at the
    // timeout.
    QMetaObject::Connection c1 = QObject::connect(&manager, &VmBatchManager::batchCompleted, [&] { ended = true; });
    QMetaObject::Connection c2 = QObject::connect(&manager, &VmBatchManager::batchCancelled, [&] { ended = true; });
    QElapsedTimer timer;
    // Started before the dialog opens, so the time includes the set-up dialog as well as the
    // processing.
    timer.start();
    manager.showBatchSetupDialog();
    manager.setupDialog()->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    const bool done = vltest::waitUntil([&] { return ended; }, 3600 * 1000);
    const double seconds = timer.nsecsElapsed() * 1e-9;
    // The lambdas hold a reference to the local ended, while the manager lives on and runs a
    // second batch. Left connected, they would write to a variable that no longer exists.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    failed = manager.failedCount();
    // A timeout or a batch that stopped short of its total gives -1. Photos that failed are
    // reported apart through failed, so callers have to check both.
    return done && manager.processedCount() == manager.total() ? seconds : -1;
}

// Runs the peer first and then our batch on the same input files, in one process-wide temporary
// folder. Any step that fails ends the measurement with its message in error.
Results measure()
{
    Results r;
    if (!darktablepeer::available()) {
        r.error = "darktable-cli is not installed (scripts/deps.sh --bench)";
        return r;
    }
    // Unset gives 4. Text that is not a number reads as 0 and is raised to 1, as are zero and
    // negative values.
    const int n = std::max(1, qEnvironmentVariableIsSet("VL_BATCH_PHOTOS")
                                  ? qEnvironmentVariableIntValue("VL_BATCH_PHOTOS") : 4);
    // Static, so the folders handed to Corvane::init stay on disk until the process exits, not
    // just until this function returns.
    static QTemporaryDir dir;
    Corvane::init(dir.path() + "/user", dir.path() + "/app", QStringLiteral(BREVIO_MODEL_DIR "/"));
    const QStringList inputs = makeInputs(dir.path() + "/in", n);
    const QStringList warmInput = makeInputs(dir.path() + "/warm", 1);
    if (inputs.isEmpty() || warmInput.isEmpty()) {
        r.error = "the input photographs could not be made";
        return r;
    }
    r.photos = n;

    // darktable-cli: warmed up once, then every photo.
    QString error;
    const QString xmp = dir.path() + "/peer.xmp";
    if (!darktablepeer::writeSidecar(xmp, darktablepeer::aiAdjustModules(), error)) {
        r.error = "sidecar: " + error.toStdString();
        return r;
    }
    const QString config = dir.path() + "/darktable";
    QDir().mkpath(dir.path() + "/dt");
    // Neither the time nor the outcome of this run is kept. It shares the configuration folder
    // with the timed runs, so first-use work there is not charged to the first photo.
    darktablepeer::run(warmInput.first(), xmp, dir.path() + "/dt/warm.tif", config);
    for (const QString& input : inputs) {
        const darktablepeer::Run run =
            darktablepeer::run(input, xmp, dir.path() + "/dt/" + QFileInfo(input).completeBaseName() + ".tif", config);
        if (!run.ok) {
            r.error = run.error.toStdString();
            return r;
        }
        r.peerSeconds += run.wallSeconds;
    }

    // Ours: the harness with the processing server, the effect made once the
    // server is ready (as the workspace makes it), a warm-up batch, then the batch.
    VmAppDelegate delegate;
    // Declared before the engine and the window, so it is destroyed after the QML objects that
    // refer to it.
    VmBatchManager manager(&delegate);
    QQmlEngine engine;
    // Must be set before the component is created, because the harness resolves batchManager as
    // its connection target while it is being built.
    engine.rootContext()->setContextProperty(QStringLiteral("batchManager"), &manager);
    QQmlComponent component(&engine);
    component.setData(kHarness, QUrl());
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        r.error = component.errorString().toStdString();
        return r;
    }
    auto* server = window->findChild<TImpServer*>(QStringLiteral("server"));
    // A start error ends the wait early; the isReady() test below then catches both that case and
    // a timeout.
    vltest::waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); });
    if (!server->isReady()) {
        r.error = "processing server: " + server->startError().toStdString();
        return r;
    }
    QQmlComponent effectComponent(&engine);
    effectComponent.setData("import Brevio 1.0\nBrevio { }", QUrl());
    std::unique_ptr<QObject> effect(effectComponent.create());
    // The cast gives null both when creation failed and when the object is of another type, so one
    // test covers the two.
    auto* teffect = qobject_cast<TEffect*>(effect.get());
    if (!teffect) {
        r.error = "Brevio: " + effectComponent.errorString().toStdString();
        return r;
    }
    vltest::waitUntil([&] { return teffect->isReady(); });
    teffect->setProperty("modelType", 1);
    // Assigning the property points the harness's Connections at the effect. It has to happen
    // before the first batch, since the importer's handler uses root.effect without checking it.
    window->setProperty("effect", QVariant::fromValue<QObject*>(teffect));

    int failed = 0;
    QDir().mkpath(dir.path() + "/warm-out");
    // Runs on its own one-photo folder, and only success matters here: the seconds are dropped.
    if (runBatch(manager, dir.path() + "/warm", dir.path() + "/warm-out", failed) < 0 || failed > 0) {
        r.error = "the warm-up batch failed: " + window->property("lastError").toString().toStdString();
        return r;
    }
    QDir().mkpath(dir.path() + "/out");
    r.oursSeconds = runBatch(manager, dir.path() + "/in", dir.path() + "/out", failed);
    r.failed = failed;
    if (r.oursSeconds < 0 || failed > 0) {
        r.error = "the batch failed: " + window->property("lastError").toString().toStdString();
        return r;
    }
    // Success reported through procDone is not taken as proof: photo00.jpg must have left
    // photo00.tiff in the output folder.
    for (const QString& input : inputs)
        if (!QFileInfo(dir.path() + "/out/" + QFileInfo(input).completeBaseName() + ".tiff").isFile()) {
            r.error = "a result is missing for " + input.toStdString();
            return r;
        }
    r.ok = true;
    return r;
}

// The static result means the long measurement runs once, however often the library calls this
// function. The timed loop is empty, so the meaningful figures are the reported pair and the
// counters, not the library's own time column.
void BM_BatchPhotos(benchmark::State& state)
{
    static const Results r = measure();
    for (auto _ : state) {
    }
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    // The single measured time is multiplied by the iteration count to give reportPair a total
    // over the loop.
    vlbench::reportPair(state, "batch of " + std::to_string(r.photos) + " photos, 6 MP JPEG to 16-bit TIFF, AI adjustment",
                        "darktable-cli per photo, 4 modules", r.oursSeconds * state.iterations(),
                        r.peerSeconds * state.iterations());
    // Four photos in 20 seconds give 60 * 4 / 20 = 12 photos per minute.
    state.counters["ours photos/min"] = 60.0 * r.photos / r.oursSeconds;
    state.counters["peer photos/min"] = 60.0 * r.photos / r.peerSeconds;
    std::printf("ours: %.1f photos/min (%.1f s); darktable-cli: %.1f photos/min (%.1f s)\n",
                60.0 * r.photos / r.oursSeconds, r.oursSeconds, 60.0 * r.photos / r.peerSeconds, r.peerSeconds);
}

}

// With an empty loop the library would keep calling the function with growing iteration counts,
// printing the summary line each time; a fixed count prevents that.
BENCHMARK(BM_BatchPhotos)->Iterations(1)->Unit(benchmark::kMillisecond);

// Exits with 2 when the GUI cannot be prepared and 1 on an unknown argument. The benchmarks run
// inside the lifetime of QApplication, which the dialog and the QML window need.
int main(int argc, char** argv)
{
    // Settings of the run in a folder of its own: the user's batch set-up stays.
    QTemporaryDir config;
    // Must come before the first QSettings is made, as Qt works out its settings path from this
    // variable and then keeps it.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (!vltest::prepareGuiApplication())
        return 2;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Lumetra Bench"));
    // Takes the library's own flags out of argv, so whatever is left afterwards is unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
