// TResize against OpenCV's own resize on a 24-megapixel 16-bit image. Each
// iteration runs all three on the same input, so the times and their ratios
// come from the same machine state:
//   tresize_ms, cubic_ms, area_ms: mean time per call;
//   x_cubic, x_area: TResize time divided by cv::resize's (above 1: slower).
// The benchmark's own time column is TResize's.
#include "glimfilters/tresize.h"
#include <opencv2/core.hpp>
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
        cv::Mat m(4000, 6000, CV_16UC3);
        cv::RNG rng(12345);
        rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
        // Soften the noise a little so the values look more like a photograph.
        cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);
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

// Argument: the scale factor in percent.
void BM_ResizeSideBySide(benchmark::State& state)
{
    const cv::Mat& src = image24MP();
    const double f = double(state.range(0)) / 100.0;
    const cv::Size target(int(std::ceil(src.cols * f)), int(std::ceil(src.rows * f)));
    double tr = 0, cubic = 0, area = 0;
    for (auto _ : state) {
        cv::Mat a, b, c;
        const double t = secondsOf([&] { a = TResize::resize(src, f, f, 0, 0, 0.33333f, 0.33333f); });
        cubic += secondsOf([&] { cv::resize(src, b, target, 0, 0, cv::INTER_CUBIC); });
        area += secondsOf([&] { cv::resize(src, c, target, 0, 0, cv::INTER_AREA); });
        tr += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
        benchmark::DoNotOptimize(c.data);
    }
    const double n = double(state.iterations());
    state.counters["tresize_ms"] = 1000.0 * tr / n;
    state.counters["cubic_ms"] = 1000.0 * cubic / n;
    state.counters["area_ms"] = 1000.0 * area / n;
    state.counters["x_cubic"] = cubic > 0 ? tr / cubic : 0.0;
    state.counters["x_area"] = area > 0 ? tr / area : 0.0;
    state.SetLabel(std::to_string(src.cols) + "x" + std::to_string(src.rows) + " CV_16UC3 -> " +
                   std::to_string(target.width) + "x" + std::to_string(target.height));
}

} // namespace

BENCHMARK(BM_ResizeSideBySide)->Arg(50)->Arg(25)->Arg(150)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
