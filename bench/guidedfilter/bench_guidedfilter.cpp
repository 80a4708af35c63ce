// Guided filters and the Gaussian blur on one 24-megapixel image, side by side in one
// process: the CPU guided filter against OpenCV's at one and at all threads, the fast
// GPU guided filter carrying a 512x512 correction to full size as the AI adjustment
// does (at its radius against radius 8), and the GPU Gaussian against
// cv::GaussianBlur. Each benchmark reports its times and their ratio.
#include "bench/benchreport.h"
#include "gl/glcontext.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "corvane/glprog.h"
#include "corvane/glimfilters/guidedfilter.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include <QElapsedTimer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <memory>

namespace {

const cv::Size kFull(6000, 4000);

// The test photograph enlarged to 24 megapixels, float RGB in 0..1.
const cv::Mat& fullImage()
{
    static cv::Mat m = [] {
        cv::Mat src = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_COLOR);
        cv::cvtColor(src, src, cv::COLOR_BGR2RGB);
        cv::Mat big;
        cv::resize(src, big, kFull, 0, 0, cv::INTER_CUBIC);
        big.convertTo(big, CV_32F, 1.0 / 255.0);
        return big;
    }();
    return m;
}

// A 512x512 "correction": a smooth change of the image, as a network result is.
cv::Mat correction512()
{
    cv::Mat small;
    cv::resize(fullImage(), small, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
    cv::Mat out;
    cv::pow(small, 0.8, out);
    return out;
}

double seconds(QElapsedTimer& t)
{
    return t.nsecsElapsed() * 1e-9;
}

double g_cpuGuidedSeconds = 0;

// The shared context (shaders registered with it), current on the benchmark thread.
bool gl()
{
    return vltest::GlContext::current() != nullptr;
}

void finish()
{
    GLProg::funcs()->glFinish();
}

}

// Arguments: OpenCV worker threads (0: all) and the radius. The guide is the
// colour photograph, the input its grey version, eps 1e-3 as the AI adjustment uses.
static void BM_GuidedFilter_CpuVsOpenCv(benchmark::State& state)
{
    const vlbench::Threads threads(int(state.range(0)));
    const int r = int(state.range(1));
    const cv::Mat& guide = fullImage();
    cv::Mat p;
    cv::cvtColor(guide, p, cv::COLOR_RGB2GRAY);
    const float eps = 1e-3f;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        cv::Mat q = GuidedFilter(guide, r, eps).filter(p, -1);
        const double a = seconds(t);
        benchmark::DoNotOptimize(q.data);
        q.release();
        t.restart();
        cv::Mat ref;
        cv::ximgproc::guidedFilter(guide, p, ref, r, eps, -1);
        const double b = seconds(t);
        benchmark::DoNotOptimize(ref.data);
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    if (r == 8 && state.range(0) == 0)
        g_cpuGuidedSeconds = ours / double(state.iterations());
    vlbench::reportPair(state, "GuidedFilter RGB guide r " + std::to_string(r), "ximgproc::guidedFilter", ours,
                        theirs);
}
BENCHMARK(BM_GuidedFilter_CpuVsOpenCv)
    ->Args({1, 8})
    ->Args({0, 8})
    ->Args({1, 16})
    ->Args({0, 16})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

namespace {
double fastGuidedSeconds(const TSFbo& guide, const TSFbo& coarse, int radius)
{
    finish();
    QElapsedTimer t;
    t.start();
    GLGuidedFilterFast gf;
    gf.rgbGuidedImageSetup(guide, radius);
    TSFbo channels[3];
    for (int c = 0; c < 3; ++c)
        channels[c] = gf.rgbGuidedImageProc(coarse.copyChannel(c, GL_R16), 0.01f);
    const TSFbo out(channels[0], channels[1], channels[2], TSFbo(), GL_RGBA16);
    finish();
    return seconds(t);
}
}

// The fast GPU guided filter carrying a 512x512 correction to full size at the
// AI adjustment's radius for this size (min side / 30 + 10 = 143) beside the same
// at radius 8: the cost must not grow with the radius.
static void BM_GuidedFilter_FastGpuUpsample512(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context (DISPLAY unset?)");
        return;
    }
    const TSFbo guide(fullImage(), GL_RGBA16, true);
    const TSFbo coarse(correction512(), GL_RGBA16, true);
    const int radius = int(float(std::min(kFull.width, kFull.height)) / 30.0f + 10.0f);
    double large = 0, small = 0;
    for (auto _ : state) {
        const double a = fastGuidedSeconds(guide, coarse, radius);
        const double b = fastGuidedSeconds(guide, coarse, 8);
        large += a;
        small += b;
        state.SetIterationTime(a);
    }
    if (g_cpuGuidedSeconds > 0) {
        const double mean = large / double(state.iterations());
        state.counters["cpu_guided_r8_s"] = g_cpuGuidedSeconds;
        state.counters["ratio_gpu_to_cpu_guided"] = mean / g_cpuGuidedSeconds;
    }
    vlbench::reportPair(state, "GLGuidedFilterFast r " + std::to_string(radius), "GLGuidedFilterFast r 8", large,
                        small);
}
BENCHMARK(BM_GuidedFilter_FastGpuUpsample512)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

static void BM_GaussianBlur_GpuVsOpenCv(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context (DISPLAY unset?)");
        return;
    }
    const TSFbo src(fullImage(), GL_RGBA16, true);
    // The sigma the AI adjustment blurs a 24-megapixel image with.
    const float sigma = float(std::max(kFull.width, kFull.height)) / 512.0f;
    double gpu = 0, cpu = 0;
    for (auto _ : state) {
        finish();
        QElapsedTimer t;
        t.start();
        const TSFbo out = GLGausianBlur::lowpass(src, sigma, true, true, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
        finish();
        const double a = seconds(t);
        t.restart();
        cv::Mat ref;
        cv::GaussianBlur(fullImage(), ref, cv::Size(0, 0), sigma);
        const double b = seconds(t);
        benchmark::DoNotOptimize(ref.data);
        gpu += a;
        cpu += b;
        state.SetIterationTime(a + b);
    }
    vlbench::reportPair(state, "GLGausianBlur::lowpass", "cv::GaussianBlur", gpu, cpu);
}
BENCHMARK(BM_GaussianBlur_GpuVsOpenCv)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
