// Seldrin's joint weighted median beside ximgproc's weightedMedianFilter (the same
// method and weights) on a grey-guided 8-bit photograph of 1 MP, in one run.
#include "bench/benchreport.h"
#include "core/testpaths.h"
#include "seldrin/tjointwmf.h"
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <chrono>
#include <functional>

namespace {

// One enlarged greyscale photograph, built on first use and then kept, serves every radius. Each
// iteration times TJointWMF::filter and then ximgproc's filter on it; the first alone sets the
// benchmark's own time, and both totals go to reportPair.
const cv::Mat& greyMP()
{
    static const cv::Mat img = [] {
        const cv::Mat src = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_GRAYSCALE);
        cv::Mat big;
        cv::resize(src, big, cv::Size(1224, 826), 0, 0, cv::INTER_CUBIC);
        return big;
    }();
    return img;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Argument: the radius.
void BM_WeightedMedian(benchmark::State& state)
{
    const cv::Mat& g = greyMP();
    const int r = int(state.range(0));
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // The copies are made before the clock starts, and they keep the shared static picture
        // from being handed to filter directly.
        cv::Mat img = g.clone(), feat = g.clone(), a, b;
        const double t = secondsOf([&] { a = TJointWMF::filter(img, feat, r, 25.5f, 256, 256, 1, "exp"); });
        // The peer gets the same radius, the same 25.5 and exponential weights, with the picture
        // as its own guide.
        peer += secondsOf([&] { cv::ximgproc::weightedMedianFilter(g, g, b, r, 25.5, cv::ximgproc::WMF_EXP); });
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
    }
    vlbench::reportPair(state, "TJointWMF::filter 8U grey r=" + std::to_string(r),
                        "ximgproc::weightedMedianFilter", ours, peer);
}

}

// ximgproc's window is 2r + 1 pixels wide, so these radii give 11, 21 and 41.
BENCHMARK(BM_WeightedMedian)->Arg(5)->Arg(10)->Arg(20)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
