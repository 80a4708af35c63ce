// A region effect's full-size output on a 24-megapixel 16-bit RGB photograph:
// the whole request through a region worker whose doBlockProcessing runs
// MatBlockProcessing over 1024 x 1024 blocks (identity blocks, so the time is
// the pipeline's and the block merge's), beside the same MatBlockProcessing
// run directly on the same image in the same iteration. Argument 0 drops the
// worker's cached correction before each request, 1 keeps it.
#include "bench/benchreport.h"
#include "corvane/cacheram.h"
#include "gl/glcontext.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include "corvane/teffectroimatworker.h"
#include "core/testimages.h"
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <functional>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size kFull(6000, 4000);
const QSize kBlock(1024, 1024);
const int kOverlap = 64;
const int kMargin = 8;

// 6000 x 4000 CV_16UC3 from a shared photograph, made once per run.
const cv::Mat& fullImage()
{
    static const cv::Mat m = [] {
        cv::Mat big;
        cv::resize(vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0), big, kFull, 0, 0, cv::INTER_LINEAR);
        return big;
    }();
    return m;
}

double seconds(QElapsedTimer& t)
{
    return t.nsecsElapsed() * 1e-9;
}

cv::Mat blocks(const cv::Mat& image, const std::function<cv::Mat(const cv::Mat&)>& process)
{
    MatBlockProcessing bp(image, kBlock, kOverlap, kMargin, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    while (bp.doneBlock(process(bp.getBlock()))) {
    }
    return bp.output();
}

// A derived worker as a plug-in writes one: procMat per block.
class BlockWorker : public TEffectROIMatWorker
{
public:
    BlockWorker() : TEffectROIMatWorker(QStringLiteral("BenchRegionEffect"), 7100001, 0)
    {
        connect(this, &TEffectWorker::procFinished, this,
                [this](QString, QString, bool ok, QVariantMap data) {
                    succeeded = ok;
                    output = data.value(QStringLiteral("output")).value<TSMat>();
                });
    }
    void run(const TSMat& input)
    {
        processProcReq(QStringLiteral("-:APPLY:-"),
                       {{"uid", uid()},
                        {"procMode", "OUTPUT"},
                        {"input", QVariant::fromValue(input)},
                        {"params", QVariantMap{{"className", "BenchRegionEffect"}, {"autoBrightenMode", 0}}}});
    }
    TSMat doBlockProcessing(TSMat input, QSize size) override
    {
        MatBlockProcessing bp(input.mat(), size, kOverlap, kMargin, 1, MatBlockProcessing::MERGE_WEIGHTED,
                              MatBlockProcessing::EXTENSION_REFLECT);
        bool more = true;
        while (more) {
            const TSMat block(bp.getBlock());
            setAfterRawProcFullImageROI(block);
            more = bp.doneBlock(procMat(block).mat());
        }
        return TSMat(bp.output());
    }
    bool succeeded = false;
    TSMat output;
};

} // namespace

static void BM_RegionOutput_Blocks(benchmark::State& state)
{
    // The request runs as on the processing thread, with a context current.
    if (!vltest::GlContext::current()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const bool cached = state.range(0) != 0;
    const TSMat input(fullImage());
    BlockWorker worker;
    const QString key = QStringLiteral("_RCORR_%1").arg(worker.uid());
    double ours = 0, peer = 0;
    for (auto _ : state) {
        if (!cached)
            CacheRAM::remove(key);
        QElapsedTimer t;
        t.start();
        worker.run(input);
        const double a = seconds(t);
        if (!worker.succeeded || worker.output.size() != input.size()) {
            state.SkipWithError("the region worker gave no full-size output");
            return;
        }
        worker.output = TSMat();
        t.restart();
        cv::Mat direct = blocks(input.mat(), [](const cv::Mat& b) { return b; });
        const double b = seconds(t);
        benchmark::DoNotOptimize(direct.data);
        ours += a;
        peer += b;
        state.SetIterationTime(a + b);
    }
    vlbench::reportPair(state,
                        std::string("region OUTPUT, 1024 blocks, correction ") + (cached ? "cached" : "uncached"),
                        "MatBlockProcessing direct", ours, peer);
}
BENCHMARK(BM_RegionOutput_Blocks)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
