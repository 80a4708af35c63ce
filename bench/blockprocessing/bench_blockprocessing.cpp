// MatBlockProcessing's own cost: identity blocks over a 24-megapixel 16-bit
// image (the block size and margin of the AI adjustment's full-size output),
// measured beside one straight copy of the same image:
// ours_ms, peer_ms and ratio are the block processing's and the copy's.
// The benchmark's own time column is the block processing's.
#include "bench/benchreport.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace {

// 6000 x 4000 CV_16UC3, made once per run.
cv::Mat makeInput()
{
    cv::Mat m(4000, 6000, CV_16UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(65536));
    // OpenCV starts its worker threads at the first parallel loop of the
    // process, several milliseconds here: started now, outside the timing,
    // as the application has them long before it merges a block.
    cv::parallel_for_(cv::Range(0, cv::getNumThreads()), [](const cv::Range&) {});
    return m;
}

template <typename F>
double timed(F&& f)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    f();
    return std::chrono::duration<double>(clock::now() - start).count();
}

cv::Mat identityBlocks(const cv::Mat& src, int block, int overlap)
{
    MatBlockProcessing bp(src, QSize(block, block), overlap, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                          MatBlockProcessing::EXTENSION_REFLECT);
    while (bp.doneBlock(bp.getBlock())) {
    }
    return bp.output();
}

// Arguments: block side and overlap.
void BM_MatBlockProcessingOverhead(benchmark::State& state)
{
    static const cv::Mat src = makeInput();
    const int block = int(state.range(0));
    const int overlap = int(state.range(1));
    double blocks = 0, copy = 0;
    for (auto _ : state) {
        cv::Mat a, b;
        const double t = timed([&] { a = identityBlocks(src, block, overlap); });
        copy += timed([&] { b = src.clone(); });
        blocks += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
    }
    vlbench::reportPair(state,
                        "MatBlockProcessing identity, block " + std::to_string(block) + " overlap " +
                            std::to_string(overlap),
                        "Mat::clone", blocks, copy);
}

} // namespace

BENCHMARK(BM_MatBlockProcessingOverhead)
    ->Args({512, 56})
    ->Args({1024, 64})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
