// The AI adjustment on a 24-megapixel 16-bit file, file to file with every
// stage on, against darktable-cli applying local contrast, colour balance rgb,
// split-toning and grain to the same file in the same run.
//   ours:  read, network (512 x 512 run), refinement of its result to full
//          size on the GPU, strength blend, then over the full-size blocks (1536 x 1536, the
//          largest overlap) each chain stage: local contrast, detail, basic
//          tone with artefact suppression, split tone, grain, opacity; the
//          blocks' merge and the 16-bit TIFF written.
//   peer:  darktable-cli's wall time (warmed up once), its pixel-pipeline time
//          and its peak resident memory.
// Rows: whole file to file against darktable-cli's wall; the chain over all
// blocks against darktable's pipeline. Counters give every stage in ms and
// both peaks over W x H x 8 bytes. The stages take the road the renderer
// decides (TProcessingEngine; VL_PROCESSING_ENGINE=cpu|gpu forces one): on the
// CPU road every stage runs on the CPU and nothing is uploaded or read back
// ("to float" counts the block's conversion; the finishing stages, basic tone
// with the suppression, split tone, grain, the 16-bit store and the opacity,
// are one pass there, and "finishing passes / block" counts the finishing's
// passes over a whole block); "CPU road" says which ran. The CPU road runs the
// blocks side by side as the worker's save does ("blocks side by side"): a
// stage's figure is then its time summed over the blocks, and the chain's wall
// is shared out among the stages by those sums.
#include "bench/benchreport.h"
#include "Brevio/brevio.h"
#include "Brevio/breviocpu.h"
#include "seldrin/cpufinishing.h"
#include "seldrin/llfproc/llfcpu.h"
#include "seldrin/llfproc/llfproc.h"
#include "corvane/corvane.h"
#include "Brevio/brevioworker.h"
#include "Brevio/brevioworkerchain.h"
#include "bench/darktablepeer.h"
#include "gl/glcontext.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include "seldrin/glsimplegrain.h"
#include "seldrin/glsplittone.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "Brevio/parallelalphablend.h"
#include "core/testimages.h"
#include "corvane/tprocessingengine.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

const cv::Size kSize(6000, 4000);

namespace P = BrevioParam;

// The sliders of the run: every stage of the chain on.
const QVariantMap kSliders = {
    {P::aistrength, 0.8f}, {P::contrast_micro, 0.3f}, {P::contrast_low, 0.4f}, {P::contrast_medium, 0.5f},
    {P::contrast_high, 0.3f}, {P::detailSmall, 0.4f}, {P::dboostSmall, 0.3f}, {P::detailMedium, 0.3f},
    {P::dboostMedium, 0.2f}, {P::detailLarge, 0.2f}, {P::dboostLarge, 0.1f}, {P::deblur, 0.2f},
    {P::temperature, 0.1f}, {P::tint, -0.05f}, {P::saturation, 0.2f}, {P::brightness, 0.1f}, {P::contrast, 0.2f},
    {P::shadow, 0.2f}, {P::highlight, -0.2f}, {P::black, 0.1f}, {P::white, -0.1f}, {P::denoise, 0.3f},
    {P::hlSat, 0.4f}, {P::sdSat, 0.4f}, {P::midPoint, 0.0f}, {P::filmgrain_strength, 0.5f}, {P::opacity, 0.9f},
};

// The worker driven on this thread with the shared context current.
class BenchWorker : public BrevioWorker
{
public:
    using BrevioWorker::basicAdjustment;
    using BrevioWorker::finishingCpu;
    using BrevioWorker::BrevioWorker;
    using BrevioWorker::blocksSideBySide;
    using BrevioWorker::chainSettings;
    using BrevioWorker::precisionContrast;
    using BrevioWorker::precisionContrastCpu;
    using BrevioWorker::precisionDetails;
    using BrevioWorker::precisionDetailsCpu;
    using TEBaseWorker::setStateData;
    using TEffectWorker::m_preprocedInput;
};

double peakKB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

// Lets the peak count from here (the kernel's reset of VmHWM).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Results
{
    bool ok = false;
    std::string error;
    std::map<std::string, double> ms;  // our stages
    double oursTotal = 0, oursChain = 0, oursPeakKB = 0;
    double llfKernel = 0; // LLFCpu::procContrast alone over the same blocks' luma (CPU road)
    bool cpuRoad = false;
    // The CPU road's finishing passes over whole blocks, and the blocks.
    long finishingPasses = 0, blocks = 0;
    // Blocks the CPU road ran side by side.
    int sideBySide = 1;
    darktablepeer::Run dt;
};

class Clock
{
public:
    Clock(double& into, QOpenGLFunctions_3_3_Core* gl = nullptr)
        : m_into(into)
        , m_gl(gl)
        , m_start(std::chrono::steady_clock::now())
    {
    }
    ~Clock()
    {
        if (m_gl)
            m_gl->glFinish();
        m_into += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    double& m_into;
    QOpenGLFunctions_3_3_Core* m_gl;
    std::chrono::steady_clock::time_point m_start;
};

QString inputFile(const QString& dir)
{
    const QString path = dir + "/aiadjust_24mp.tif";
    if (QFile::exists(path))
        return path;
    cv::Mat big, bgr;
    cv::resize(vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0), big, kSize, 0, 0, cv::INTER_CUBIC);
    cv::cvtColor(big, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(path.toStdString(), bgr);
    return path;
}

// The worker's timing lines ("-- NN Inference time:  0.123"), kept while it
// lives; nothing reaches stderr meanwhile.
class StepLog
{
public:
    StepLog() { s_previous = qInstallMessageHandler(handler); }
    ~StepLog() { qInstallMessageHandler(s_previous); }
    double seconds(const QString& prefix) const
    {
        for (const QString& line : s_lines)
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed().toDouble();
        return 0;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) { s_lines.append(msg); }
    static QtMessageHandler s_previous;
    static QStringList s_lines;
};
QtMessageHandler StepLog::s_previous = nullptr;
QStringList StepLog::s_lines;

// The local-contrast stage's kernel alone (LLFCpu::procContrast, what
// bench_llf times) over the same blocks' luma at the stage's curve and steps,
// as many blocks side by side as the chain runs: what the stage costs beyond
// it is its conversions and the micro band.
void timeContrastKernel(const cv::Mat& strengthBlended, const BrevioChain::Settings& s, Results& r)
{
    float mean = 0.0f;
    const std::vector<float> curve = LLFProc::curveSamples(
        BrevioChain::contrastPoints(s.microCurve, s.lowCurve, s.mediumCurve, s.highCurve), 1.0f, mean, 0.005f);
    MatBlockProcessing blocks(strengthBlended, QSize(1536, 1536), 201, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
    std::mutex sums;
    blocks.processBlocks(BenchWorker::blocksSideBySide(), [&](const cv::Mat& block, int) {
        const cv::Mat y = BrevioCpu::luma(BrevioCpu::toFloat(block));
        double ms = 0;
        {
            Clock c(ms);
            const cv::Mat y2 =
                LLFCpu::procContrast(y, curve, s.regions, BrevioChain::contrastSteps(s.microCurve), 1.0f, 0, 0, 0);
            benchmark::DoNotOptimize(y2.data);
        }
        std::lock_guard<std::mutex> lock(sums);
        r.llfKernel += ms;
        return block;
    });
}

void runOurs(const QString& input, const QString& output, Results& r)
{
    QOpenGLFunctions_3_3_Core* gl = vltest::GlContext::current()->gl();
    Brevio effect;
    for (auto it = kSliders.cbegin(); it != kSliders.cend(); ++it)
        effect.setProperty(qPrintable(it.key()), it.value());
    BenchWorker worker(QStringLiteral("Brevio"), effect.uid(), 0);
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    cv::Mat original;
    TImageSpec spec;
    {
        Clock c(r.ms["read"]);
        QString cs;
        bool converted = false;
        original = ImageIOManager::loadFile(input, spec, cs, converted, TSMat::prophotoRGB, false, true, true);
    }
    if (original.empty()) {
        r.error = "the input did not load";
        return;
    }
    QVariantMap state = effect.getState();
    state.insert(QStringLiteral("procMode"), QStringLiteral("OUTPUT"));
    worker.setStateData(state);
    worker.m_preprocedInput = TSMat(original);
    // The chain's settings as the worker reads them from the sliders above.
    const BrevioChain::Settings s = worker.chainSettings();

    // The worker's own network step: the 512 x 512 run and the guided
    // refinement of its result to full size; their split comes from its log.
    cv::Mat adjusted;
    {
        StepLog log;
        TSMat out;
        if (!worker.procCPU(TSMat(original), out, 1, nullptr) || out.isEmpty()) {
            r.error = "the network step gave no result";
            return;
        }
        adjusted = out.mat();
        r.ms["network"] = log.seconds("-- NN Inference time:") * 1000.0;
        r.ms["refinement"] = log.seconds("-- Upsampling time:") * 1000.0;
    }
    {
        Clock c(r.ms["strength blend"]);
        adjusted = ParallelAlphaBlend::blend(adjusted, original, 0.8f);
    }

    // The chain over the full-size blocks, each stage timed on its own.
    const auto chainStart = std::chrono::steady_clock::now();
    MatBlockProcessing blocks(adjusted, QSize(1536, 1536), 201, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
    // The original is only read, as the worker reads it.
    MatBlockProcessing originalBlocks(original, QSize(1536, 1536), 201, 8, 1, MatBlockProcessing::MERGE_NONE,
                                      MatBlockProcessing::EXTENSION_REFLECT);
    // The road the chain takes for the renderer here (the environment's
    // VL_PROCESSING_ENGINE can force either).
    const bool cpu = TProcessingEngine::cpuRoad();
    r.cpuRoad = cpu;
    if (cpu) {
        // The CPU road runs blocks side by side as the worker's save does
        // (chainInBlocks) and touches no GPU: no upload, no read-back.
        // A stage's figure is its time summed over the blocks, whichever
        // thread ran them.
        std::mutex sums;
        const long passes = CpuFinishing::passes();
        r.sideBySide = BenchWorker::blocksSideBySide();
        blocks.processBlocks(r.sideBySide, [&](const cv::Mat& block, int index) {
            std::map<std::string, double> ms;
            cv::Mat image;
            {
                Clock c(ms["to float"]);
                image = BrevioCpu::toFloat(block);
            }
            {
                Clock c(ms["local contrast"]);
                worker.precisionContrastCpu(image, 0, 0, 0, s.microCurve, s.lowCurve, s.mediumCurve, s.highCurve,
                                            s.regions);
            }
            {
                Clock c(ms["detail"]);
                worker.precisionDetailsCpu(image, 1.0f, s.detail, s.deblur);
            }
            cv::Mat finished;
            {
                // Basic tone with the suppression, split tone, grain, the
                // 16-bit store and the opacity in one pass over the block.
                Clock c(ms["finishing (one pass)"]);
                finished = worker.finishingCpu(image, block, 1.0f, s, 1.0f, originalBlocks.getBlock(index));
            }
            std::lock_guard<std::mutex> lock(sums);
            for (const auto& m : ms)
                r.ms[m.first] += m.second;
            ++r.blocks;
            return finished;
        });
        r.finishingPasses = CpuFinishing::passes() - passes;
    }
    bool more = !cpu;
    while (more) {
        cv::Mat block = blocks.getBlock();
        cv::Mat finished;
        TSFbo guide, image;
        {
            Clock c(r.ms["upload"], gl);
            guide = TSFbo(block, GL_RGB16);
            image = guide;
        }
        {
            Clock c(r.ms["local contrast"], gl);
            worker.precisionContrast(image, 0, 0, 0, s.microCurve, s.lowCurve, s.mediumCurve, s.highCurve, s.regions);
        }
        {
            Clock c(r.ms["detail"], gl);
            worker.precisionDetails(image, s.detail, s.deblur);
        }
        {
            Clock c(r.ms["basic + suppression"], gl);
            worker.basicAdjustment(image, guide, s.tone);
        }
        {
            Clock c(r.ms["split tone"], gl);
            image = GLSplitTone::dualTone(image, s.hlHue, s.hlSat, s.sdHue, s.sdSat, s.splitTone.low,
                                          s.splitTone.high);
        }
        {
            Clock c(r.ms["grain"], gl);
            image = GLSimpleGrain::simpleGrain(image, s.grainSize, s.grainStrength, 0.5f, s.grainLumOnly);
        }
        {
            Clock c(r.ms["read back"]);
            finished = image.dataToMat(CV_16UC3);
        }
        {
            Clock c(r.ms["opacity"]);
            finished = ParallelAlphaBlend::blend(finished, originalBlocks.getBlock(), s.opacity);
        }
        {
            Clock c(r.ms["merge"]);
            more = blocks.doneBlock(finished);
            originalBlocks.nextBlock();
        }
    }
    cv::Mat result;
    {
        Clock c(r.ms["merge"]);
        result = blocks.output();
    }
    r.oursChain = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - chainStart).count();
    {
        Clock c(r.ms["write"]);
        int outCs = 1; // sRGB, as darktable writes
        QFile::remove(output);
        if (!ImageIOManager::exportImage(true, output, input, result, spec, outCs, 300, 1, 95, 0, 0, 0, 0, false,
                                         false, false)) {
            r.error = "the result was not written";
            return;
        }
    }
    r.oursTotal = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.oursPeakKB = peakKB();
    if (cpu)
        timeContrastKernel(adjusted, s, r);
    r.ok = true;
}

const Results& results()
{
    static Results r = [] {
        Results res;
        if (!vltest::GlContext::current()) {
            res.error = "no OpenGL context";
            return res;
        }
        if (!darktablepeer::available()) {
            res.error = "darktable-cli is not installed (scripts/deps.sh --bench)";
            return res;
        }
        const GLubyte* renderer = vltest::GlContext::current()->gl()->glGetString(GL_RENDERER);
        TProcessingEngine::configure(renderer ? QString::fromLatin1(reinterpret_cast<const char*>(renderer))
                                              : QString());
        static QTemporaryDir dir;
        // The generated networks as the model cache folder.
        Corvane::init(dir.path() + "/user", dir.path() + "/app", QStringLiteral(BREVIO_MODEL_DIR "/"));
        const QString input = inputFile(dir.path());
        QString error;
        const QString xmp = dir.path() + "/aiadjust_24mp.tif.xmp";
        if (!darktablepeer::writeSidecar(xmp, darktablepeer::aiAdjustModules(), error)) {
            res.error = "sidecar: " + error.toStdString();
            return res;
        }
        const QString config = dir.path() + "/darktable";
        // Warm-up: caches, kernels, the library's first start.
        darktablepeer::run(input, xmp, dir.path() + "/dt_warm.tif", config);
        res.dt = darktablepeer::run(input, xmp, dir.path() + "/dt_out.tif", config);
        if (!res.dt.ok) {
            res.error = res.dt.error.toStdString();
            return res;
        }
        runOurs(input, dir.path() + "/ours_out.tif", res);
        return res;
    }();
    return r;
}

void report(benchmark::State& state, bool wholeFile)
{
    const Results& r = results();
    for (auto _ : state) {
    }
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double bytes8 = double(kSize.area()) * 8.0 / 1024.0;
    if (wholeFile) {
        vlbench::reportPair(state, "AI adjustment file to file, 24 MP 16-bit, every stage",
                            "darktable-cli wall, 4 modules", r.oursTotal / 1000.0 * state.iterations(),
                            r.dt.wallSeconds * state.iterations());
        for (const auto& s : r.ms)
            state.counters[s.first + " ms"] = s.second;
        state.counters["ours peak / 8WH"] = r.oursPeakKB / bytes8;
        state.counters["dt peak / 8WH"] = r.dt.peakKB / bytes8;
        state.counters["peak ratio"] = r.dt.peakKB > 0 ? r.oursPeakKB / r.dt.peakKB : 0;
        state.counters["CPU road"] = r.cpuRoad ? 1 : 0;
        if (r.blocks > 0) {
            state.counters["finishing passes / block"] = double(r.finishingPasses) / double(r.blocks);
            std::printf("  finishing passes over a block: %.2f a block (%ld blocks)\n",
                        double(r.finishingPasses) / double(r.blocks), r.blocks);
        }
        std::printf("ours (%s road): total %.0f ms, peak %.0f MB; darktable-cli: wall %.0f ms, pipeline %.0f ms, "
                    "peak %.0f MB\n",
                    r.cpuRoad ? "CPU" : "GPU", r.oursTotal, r.oursPeakKB / 1024, r.dt.wallSeconds * 1000,
                    r.dt.pipelineSeconds * 1000, r.dt.peakKB / 1024);
        for (const auto& s : r.ms)
            std::printf("  ours %-22s %9.0f ms\n", s.first.c_str(), s.second);
        if (r.sideBySide > 1) {
            // The chain's wall shared out among its stages by their summed times.
            const char* chainStages[] = {"to float", "local contrast", "detail", "finishing (one pass)"};
            double summed = 0;
            for (const char* stage : chainStages)
                summed += r.ms.count(stage) ? r.ms.at(stage) : 0.0;
            std::printf("  %d blocks side by side; the chain's stages summed over blocks, and their share of its "
                        "wall of %.0f ms:\n",
                        r.sideBySide, r.oursChain);
            for (const char* stage : chainStages) {
                const double ms = r.ms.count(stage) ? r.ms.at(stage) : 0.0;
                if (summed > 0)
                    std::printf("    %-22s %9.0f ms of the wall\n", stage, r.oursChain * ms / summed);
            }
            state.counters["blocks side by side"] = r.sideBySide;
        }
        if (r.llfKernel > 0) {
            // The stage against its kernel, same blocks and steps, same run.
            state.counters["local contrast / kernel"] = r.ms.at("local contrast") / r.llfKernel;
            std::printf("  local contrast kernel alone (same blocks, steps) %9.0f ms; stage / kernel %.2f\n",
                        r.llfKernel, r.ms.at("local contrast") / r.llfKernel);
        }
        for (auto it = r.dt.moduleSeconds.begin(); it != r.dt.moduleSeconds.end(); ++it)
            std::printf("  darktable %-22s %9.0f ms\n", qPrintable(it.key()), it.value() * 1000);
    } else {
        vlbench::reportPair(state, "adjustment chain over all blocks (6 stages)", "darktable pixel pipeline",
                            r.oursChain / 1000.0 * state.iterations(), r.dt.pipelineSeconds * state.iterations());
    }
}

void BM_AiAdjustFile(benchmark::State& state)
{
    report(state, true);
}

void BM_AiAdjustChain(benchmark::State& state)
{
    report(state, false);
}

}

BENCHMARK(BM_AiAdjustFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AiAdjustChain)->Iterations(1)->Unit(benchmark::kMillisecond);
