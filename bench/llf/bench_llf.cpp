// The GPU local Laplacian contrast beside a CPU version of the same algorithm on
// OpenCV pyramids (cv::pyrDown/pyrUp, parallel loops, the same reference levels,
// curve and merge), on a 1536x2560 16-bit luma from a photograph, in one run;
// and the CPU road's form of the GPU filter (LLFCpu) against that OpenCV version.
#include "bench/benchreport.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "seldrin/llfproc/llfcpu.h"
#include "seldrin/llfproc/llfproc.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include <QtCore/QElapsedTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <map>
#include <memory>

namespace {

// cv::Size takes width first: 1536 columns by 2560 rows.
const cv::Size kSize(1536, 2560);
const int kMinLevel = 12;
// Each x is a distance from the reference level and each y the distance it is remapped to. The
// first segment has slope 0.75, and the last one falls from 0.06 to 0.05.
const QVector<QPointF> kPoints{QPointF(0, 0), QPointF(0.04, 0.03), QPointF(0.08, 0.05), QPointF(0.16, 0.06),
                               QPointF(0.32, 0.05)};

// The photograph's grey enlarged to the benchmark size in 16 bits, as float 0..1.
const cv::Mat& luma()
{
    static cv::Mat m = [] {
        cv::Mat grey = cv::imread(vltest::photo("motorcycle_left.png").toStdString(), cv::IMREAD_GRAYSCALE);
        cv::Mat g16, big;
        // 255 * 257 = 65535, so 8-bit white lands on 16-bit white. Resizing in 16 bits keeps finer
        // steps than 8 bits would, and saturation clips cubic overshoot, so the floats stay within
        // 0..1.
        grey.convertTo(g16, CV_16U, 257.0);
        cv::resize(g16, big, kSize, 0, 0, cv::INTER_CUBIC);
        big.convertTo(big, CV_32F, 1.0 / 65535.0);
        return big;
    }();
    return m;
}

bool glReady()
{
    return vltest::GlContext::current() != nullptr;
}

// The curve as the GPU filter samples it: 128 entries, linear between them.
struct Curve
{
    std::vector<float> v;
    float at(float d) const
    {
        // Entry i sits at the texel centre (i + 0.5) / 128. For d = 0.25, x is 31.5, halfway
        // between entries 31 and 32. The clamp repeats the end entries outside the table.
        const float x = std::min(std::max(d * 128.0f - 0.5f, 0.0f), 127.0f);
        // Capped at 126 so that entry i + 1 exists; at x = 127 the fraction becomes 1 and the last
        // entry is returned whole.
        const int i = std::min(int(x), 126);
        const float f = x - float(i);
        return v[size_t(i)] * (1 - f) + v[size_t(i) + 1] * f;
    }
};

Curve cpuCurve()
{
    Curve c;
    c.v.resize(128);
    for (int i = 0; i < 128; ++i) {
        const double t = i / 127.0;
        double val;
        // From the last point on, the curve follows the line from the origin through that point,
        // so it stays continuous there: at t = 1 it gives 0.05 / 0.32 = 0.15625. Taking this case
        // first also guarantees that the search below finds a segment, provided the points start
        // at x = 0 and ascend.
        if (t >= kPoints.last().x()) {
            val = kPoints.last().y() / kPoints.last().x() * t;
        } else {
            int k = 0;
            while (!(kPoints[k].x() <= t && t < kPoints[k + 1].x()))
                ++k;
            val = kPoints[k].y() + (t - kPoints[k].x()) * (kPoints[k + 1].y() - kPoints[k].y()) / (kPoints[k + 1].x() - kPoints[k].x());
        }
        // Stored as 0.5 * val + 0.5, which maps -1..1 to 0..1; 0.15625 becomes 0.578125.
        // cpuProcContrast reverses this when it reads the curve.
        c.v[size_t(i)] = float(0.5 * std::min(std::max(val, -1.0), 1.0) + 0.5);
    }
    return c;
}

std::vector<cv::Mat> gaussianPyr(const cv::Mat& y, int levels)
{
    std::vector<cv::Mat> g{y};
    // The count includes the full-size image, so levels - 1 reductions are made.
    for (int i = 1; i < levels; ++i) {
        cv::Mat d;
        cv::pyrDown(g.back(), d);
        g.push_back(d);
    }
    return g;
}

// Band-pass levels (no offset) and the low-pass residual last.
std::vector<cv::Mat> laplacianPyr(const cv::Mat& y, int levels)
{
    std::vector<cv::Mat> g = gaussianPyr(y, levels);
    // Working from fine to coarse matters: level i + 1 must still be Gaussian when it is enlarged
    // and subtracted from level i.
    for (int i = 0; i + 1 < levels; ++i) {
        cv::Mat up;
        // The target size is passed because halving rounds up: a width of 5 reduces to 3, and
        // plain doubling would give 6.
        cv::pyrUp(g[size_t(i) + 1], up, g[size_t(i)].size());
        g[size_t(i)] -= up;
    }
    return g;
}

// The same algorithm on the CPU: 4*steps references, each remapped image's
// Laplacian pyramid merged with hat weights on the Gaussian value.
cv::Mat cpuProcContrast(const cv::Mat& y, const Curve& curve, int steps)
{
    const int levels = GLPyramidBase::numLevels(QSize(y.cols, y.rows), std::max(kMinLevel, 3));
    std::vector<cv::Mat> out = laplacianPyr(y, levels);
    const std::vector<cv::Mat> G = gaussianPyr(y, levels);
    const int n = 4 * steps;
    const float e = 1.0f / float(n);
    cv::Mat detail(y.size(), CV_32F);
    for (int j = 0; j < n; ++j) {
        // References sit at the centres of n equal bins. With 24 steps n is 96, and they run from
        // 0.5 / 96 to 95.5 / 96.
        const float ref = (float(j) + 0.5f) * e;
        // The references are handled one after another and the rows of each are shared among
        // threads. Each thread writes its own rows, so no lock is needed.
        cv::parallel_for_(cv::Range(0, y.rows), [&](const cv::Range& r) {
            for (int row = r.start; row < r.end; ++row) {
                const float* src = y.ptr<float>(row);
                float* dst = detail.ptr<float>(row);
                for (int x = 0; x < y.cols; ++x) {
                    const float d = src[x] - ref;
                    const float v = 2.0f * (curve.at(std::abs(d)) - 0.5f);
                    // The curve is defined for distances, so the sign of the difference is put
                    // back here. A pixel equal to the reference gives exactly 0, whatever the
                    // table's first entry holds.
                    dst[x] = d > 0 ? v : (d < 0 ? -v : 0.0f);
                }
            }
        });
        const std::vector<cv::Mat> P = laplacianPyr(detail, levels);
        // The coarsest level of P is skipped, so the remapped images add nothing to the low-pass
        // residual.
        for (int i = 0; i + 1 < levels; ++i) {
            const cv::Mat& g = G[size_t(i)];
            const cv::Mat& p = P[size_t(i)];
            cv::Mat& o = out[size_t(i)];
            cv::parallel_for_(cv::Range(0, g.rows), [&](const cv::Range& r) {
                for (int row = r.start; row < r.end; ++row) {
                    const float* gp = g.ptr<float>(row);
                    const float* pp = p.ptr<float>(row);
                    float* op = o.ptr<float>(row);
                    for (int x = 0; x < g.cols; ++x) {
                        // The hat falls to 0 one reference spacing away, so at most two references
                        // touch a pixel. With n = 96, a value of 0.5 lies midway between
                        // references 47 and 48 and gets weight 0.5 from each. Between the first
                        // and last reference the weights sum to 1.
                        const float w = 1.0f - std::min(std::abs(gp[x] - ref) * float(n), 1.0f);
                        op[x] += w * pp[x];
                    }
                }
            });
        }
    }
    // Collapses the pyramid from the residual upwards, enlarging the running result to the next
    // finer level's size and adding that level's band.
    cv::Mat r = out.back();
    for (int i = levels - 2; i >= 0; --i) {
        cv::Mat up;
        cv::pyrUp(r, up, out[size_t(i)].size());
        r = up + out[size_t(i)];
    }
    return r;
}

// Mean seconds per call, keyed by the step count. The CPU benchmark fills it and the GPU benchmark
// reads it.
std::map<int, double> g_cpuSeconds;

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) * 1e-9;
}

void report(benchmark::State& state, const char* name, double s)
{
    // 1536 * 2560 pixels are about 3.93 megapixels.
    const double mp = double(kSize.area()) / 1e6;
    state.counters[std::string(name) + "_ms"] = s * 1e3;
    state.counters[std::string(name) + "_ms_per_MP"] = s * 1e3 / mp;
}

}

static void BM_LLF_CpuOpenCvPyramids(benchmark::State& state)
{
    const int steps = int(state.range(0));
    const Curve curve = cpuCurve();
    const cv::Mat& y = luma();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        cv::Mat r = cpuProcContrast(y, curve, steps);
        const double s = seconds(t);
        benchmark::DoNotOptimize(r.data);
        total += s;
        state.SetIterationTime(s);
    }
    g_cpuSeconds[steps] = total / double(state.iterations());
    report(state, "cpu_opencv", g_cpuSeconds[steps]);
    // The peer of the GPU row below, timed alone.
    vlbench::reportPlain(state, "OpenCV pyramids " + std::to_string(steps) + " steps (the GPU row's peer)", total);
}
// Registered ahead of the GPU benchmark with the same step counts, so in the default run order its
// means are stored by the time the GPU rows look them up.
BENCHMARK(BM_LLF_CpuOpenCvPyramids)->Arg(24)->Arg(40)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_LLF_GpuProcContrast(benchmark::State& state)
{
    if (!glReady()) {
        state.SkipWithError("no OpenGL 3.3 core context (DISPLAY unset?)");
        return;
    }
    const int steps = int(state.range(0));
    const TSFbo y(luma(), GL_R16, true);
    LLFProc llf(1.0f);
    float mean = 0;
    const TSFbo curve = llf.remapLutfbo(kPoints, mean, 0.005f);
    double total = 0;
    for (auto _ : state) {
        // Drains commands still queued from the upload, the curve or the previous pass, so they
        // are not charged to this call.
        GLProg::funcs()->glFinish();
        QElapsedTimer t;
        t.start();
        const TSFbo out = llf.procContrast(y, curve, kMinLevel, steps, 0, 0, 0);
        // GL calls can return before the GPU has done the work; without this wait the timer would
        // measure little more than issuing the commands.
        GLProg::funcs()->glFinish();
        const double s = seconds(t);
        total += s;
        state.SetIterationTime(s);
    }
    const double gpu = total / double(state.iterations());
    report(state, "gpu_llfproc", gpu);
    const std::string path = "LLFProc::procContrast GPU " + std::to_string(steps) + " steps";
    // When a filter leaves out the CPU row there is no mean to compare with, and the GPU time is
    // reported alone.
    if (g_cpuSeconds.count(steps)) {
        state.counters["ratio_gpu_to_cpu"] = gpu / g_cpuSeconds[steps];
        // The stored mean is multiplied by this row's iterations, so both totals cover the same
        // number of calls.
        vlbench::reportPair(state, path, "OpenCV pyramids, same steps (the row above)", total,
                            g_cpuSeconds[steps] * double(state.iterations()));
    } else {
        vlbench::reportPlain(state, path, total);
    }
}
BENCHMARK(BM_LLF_GpuProcContrast)->Arg(24)->Arg(40)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The CPU road's filter (the GPU's sampling and half-float rounding, merged
// over cache-sized strips) against the OpenCV pyramid version, in turns.
static void BM_LLF_CpuRoadVsOpenCvPyramids(benchmark::State& state)
{
    const int steps = int(state.range(0));
    const Curve curve = cpuCurve();
    const std::vector<float> samples(curve.v.begin(), curve.v.end());
    const cv::Mat& y = luma();
    double ours = 0, peer = 0;
    // Lives outside the loop so that its value carries over from one iteration to the next.
    int turn = 0;
    for (auto _ : state) {
        vlbench::inTurns(
            turn,
            [&] {
                QElapsedTimer t;
                t.start();
                const cv::Mat r = LLFCpu::procContrast(y, samples, kMinLevel, steps, 1.0f, 0, 0, 0);
                benchmark::DoNotOptimize(r.data);
                ours += seconds(t);
            },
            [&] {
                QElapsedTimer t;
                t.start();
                const cv::Mat r = cpuProcContrast(y, curve, steps);
                benchmark::DoNotOptimize(r.data);
                peer += seconds(t);
            });
    }
    vlbench::reportPair(state, "LLFCpu::procContrast " + std::to_string(steps) + " steps",
                        "OpenCV pyramids, same steps", ours, peer);
}
// Without manual time, the time column covers both filters together; the separate sums go to
// reportPair. 25 steps make 100 references in the OpenCV version.
BENCHMARK(BM_LLF_CpuRoadVsOpenCvPyramids)->Arg(25)->Iterations(3)->Unit(benchmark::kMillisecond);
