// TResize against OpenCV's own resize on a 24-megapixel 16-bit photograph (a shared
// photograph enlarged to 6000x4000). Each iteration runs both on the same input at
// the same OpenCV thread count, so the times and their ratio come from the same
// machine state. The benchmark's own time column is TResize's.
#include "bench/benchreport.h"
#include "core/testpaths.h"
#include "corvane/glimfilters/tresize.h"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>

namespace {

const cv::Mat& image24MP()
{
    static const cv::Mat img = [] {
        const cv::Mat src = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_COLOR);
        cv::Mat big, m;
        cv::resize(src, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        big.convertTo(m, CV_16U, 257.0);
        return m;
    }();
    return img;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Arguments: the scale factor in percent, OpenCV worker threads (0: all).
void BM_ResizeSideBySide(benchmark::State& state)
{
    const cv::Mat& src = image24MP();
    const double f = double(state.range(0)) / 100.0;
    const vlbench::Threads threads(int(state.range(1)));
    const cv::Size target(int(std::ceil(src.cols * f)), int(std::ceil(src.rows * f)));
    double tr = 0, cubic = 0;
    for (auto _ : state) {
        cv::Mat a, b;
        const double t = secondsOf([&] { a = TResize::resize(src, f, f, 0, 0, 0.33333f, 0.33333f); });
        cubic += secondsOf([&] { cv::resize(src, b, target, 0, 0, cv::INTER_CUBIC); });
        tr += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
    }
    vlbench::reportPair(state, "TResize 16UC3 x" + std::to_string(f).substr(0, 4),
                        "cv::resize INTER_CUBIC", tr, cubic);
}

} // namespace

BENCHMARK(BM_ResizeSideBySide)
    ->Args({50, 1})
    ->Args({50, 0})
    ->Args({25, 0})
    ->Args({150, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
