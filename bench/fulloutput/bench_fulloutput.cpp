// The full-size output of an effect on a 24-megapixel 16-bit photograph whose
// result was made at the scale the GPU here can hold: the input-guided
// enlargement (its GPU and CPU stages timed apart) beside OpenCV's guided
// filter run at full resolution on the same image, and plain resampling beside
// cv::resize enlarging the same reduced result to the same size.
#include "bench/benchreport.h"
#include "corvane/corvaneresources.h"
#include "corvane/glcache.h"
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "corvane/teffectworker.h"
#include "core/testpaths.h"
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <memory>

namespace {

const cv::Size kFull(6000, 4000);
// llvmpipe's usable texture side is about 2946 pixels: the largest scale at
// which this GPU holds the whole image.
const float kGpuScale = 2946.0f / 6000.0f;

const cv::Mat& fullImage()
{
    static cv::Mat m = [] {
        cv::Mat src = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_COLOR);
        cv::cvtColor(src, src, cv::COLOR_BGR2RGB);
        cv::Mat big;
        cv::resize(src, big, kFull, 0, 0, cv::INTER_CUBIC);
        big.convertTo(big, CV_16U, 257.0);
        return big;
    }();
    return m;
}

bool gl()
{
    static bool registered = false;
    vltest::GlContext* c = vltest::GlContext::current();
    if (c && !registered) {
        registered = true;
        CorvaneResources::registerAll();
        GLCache::setMax(16, 32, 4000000);
    }
    return c != nullptr;
}

double seconds(QElapsedTimer& t)
{
    return t.nsecsElapsed() * 1e-9;
}

class BenchWorker : public TEffectWorker
{
public:
    BenchWorker() : TEffectWorker(QStringLiteral("BenchEffect"), 7000001, 0)
    {
        const TSMat input(fullImage());
        setStateData({{"uid", uid()},
                      {"procMode", "OUTPUT"},
                      {"input", QVariant::fromValue(input)},
                      {"params", QVariantMap{{"className", "BenchEffect"}}}});
        m_preprocedInput = preProcTSMat();
    }
    using TEffectWorker::fullOutProc;
    using TEffectWorker::fullOutProcMethod;
    using TEffectWorker::guidedUpSamplingAddDetail;
    using TEffectWorker::guidedUpSamplingGain;
};

// The peer: ximgproc's guided filter at full size, the input guiding itself.
double peerSeconds()
{
    static cv::Mat guide = [] {
        cv::Mat f;
        fullImage().convertTo(f, CV_32F, 1.0 / 65535.0);
        return f;
    }();
    QElapsedTimer t;
    t.start();
    cv::Mat out;
    cv::ximgproc::guidedFilter(guide, guide, out, 8, 1e-3, -1);
    benchmark::DoNotOptimize(out.data);
    return seconds(t);
}

}

static void BM_FullOutput_Guided(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    BenchWorker worker;
    const TSFbo result = worker.inputFbo(kGpuScale);
    double gpu = 0, cpu = 0, peer = 0;
    for (auto _ : state) {
        GLProg::funcs()->glFinish();
        QElapsedTimer t;
        t.start();
        const cv::Mat gain = worker.guidedUpSamplingGain(result);
        GLProg::funcs()->glFinish();
        const double a = seconds(t);
        t.restart();
        const TSMat out = worker.guidedUpSamplingAddDetail(result, gain);
        const double b = seconds(t);
        benchmark::DoNotOptimize(out.mat().data);
        const double c = peerSeconds();
        gpu += a;
        cpu += b;
        peer += c;
        state.SetIterationTime(a + b + c);
    }
    const double n = double(state.iterations());
    state.counters["gpu_stage_ms"] = 1000.0 * gpu / n;
    state.counters["cpu_stage_ms"] = 1000.0 * cpu / n;
    state.counters["cpu_stage_ratio"] = cpu / peer;
    vlbench::reportPair(state, "fullOutProc guided (GPU + CPU)", "ximgproc::guidedFilter r 8 full size", gpu + cpu,
                        peer);
}
BENCHMARK(BM_FullOutput_Guided)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The peer does the same work as the resampling: the reduced result read back
// from the GPU, then enlarged to full size by bicubic interpolation.
static void BM_FullOutput_Resize(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    BenchWorker worker;
    worker.fullOutProcMethod(TEffectWorker::RESIZE_UPSAMPLING);
    const TSFbo result = worker.inputFbo(kGpuScale);
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        double a = 0, c = 0;
        vlbench::inTurns(
            turn,
            [&] {
                QElapsedTimer t;
                t.start();
                const TSMat out = worker.fullOutProc(result);
                a = seconds(t);
                benchmark::DoNotOptimize(out.mat().data);
            },
            [&] {
                QElapsedTimer t;
                t.start();
                const cv::Mat reduced = result.dataToMat(result.channels() == 4 ? CV_16UC4 : CV_16UC3, true);
                cv::Mat out;
                cv::resize(reduced, out, kFull, 0, 0, cv::INTER_CUBIC);
                c = seconds(t);
                benchmark::DoNotOptimize(out.data);
            });
        ours += a;
        peer += c;
        state.SetIterationTime(a + c);
    }
    vlbench::reportPair(state, "fullOutProc resampling", "read back + cv::resize INTER_CUBIC to full size", ours, peer);
}
BENCHMARK(BM_FullOutput_Resize)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
