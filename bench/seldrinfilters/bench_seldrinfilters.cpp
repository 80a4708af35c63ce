// Seldrin's GPU filters (on llvmpipe here) beside their OpenCV peers on the same
// photograph in one run: denoising against fastNlMeansDenoisingColored (with the
// PSNR each reaches), edge-aware smoothing against fastGlobalSmootherFilter, the
// mask-driven blur against GaussianBlur and the edge detector against Canny.
#include "bench/benchreport.h"
#include "seldrin/gledgefilter.h"
#include "gl/glcontext.h"
#include "seldrin/glnonlocalmean.h"
#include "corvane/glprog.h"
#include "seldrin/glpyramidedgeawaresmooth.h"
#include "seldrin/glspatialvariantblur.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include <QtCore/QElapsedTimer>
#include <QtGui/QColor>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <cmath>

namespace {

// The shared context registers the library's resources when it is made.
bool gl()
{
    return vltest::GlContext::current() != nullptr;
}

// glFinish blocks until the GPU has carried out the queued commands. GL calls may return earlier,
// so a clock read before this could time the submission instead of the filtering.
void finish()
{
    GLProg::funcs()->glFinish();
}

// Reads the time since the last start or restart and leaves the timer running, so a caller timing
// two things must restart it between them.
double seconds(QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) * 1e-9;
}

// The photograph enlarged to about mp megapixels, 8-bit RGB.
cv::Mat photo8(double mp)
{
    const cv::Mat src = cv::imread(vltest::photo("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    // The output is square whatever the photograph's proportions: 1 MP gives a side of 1000, 4 MP
    // gives 2000.
    const int side = int(std::lround(std::sqrt(mp * 1e6)));
    cv::Mat rgb, big;
    cv::cvtColor(src, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, big, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
    return big;
}

// Adds an opaque alpha and maps 0..255 to 0..1, so the added 255 becomes 1.0. rgb8Of makes the
// return trip.
cv::Mat toFloat4(const cv::Mat& rgb8)
{
    cv::Mat rgba, f;
    cv::cvtColor(rgb8, rgba, cv::COLOR_RGB2RGBA);
    rgba.convertTo(f, CV_32F, 1.0 / 255.0);
    return f;
}

double psnr8(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b, 255.0);
}

cv::Mat rgb8Of(const TSFbo& f)
{
    cv::Mat m = f.dataToMat(CV_32FC4, true, false), rgb, out;
    cv::cvtColor(m, rgb, cv::COLOR_RGBA2RGB);
    // The conversion rounds and saturates, so results slightly below 0 or above 1 end at 0 or 255
    // instead of wrapping.
    rgb.convertTo(out, CV_8U, 255.0);
    return out;
}

// Arguments: megapixels, path (0 denoise, 1 denoiseBayes one-pixel, 2 four-pixel).
void BM_Denoise(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const cv::Mat clean = photo8(double(state.range(0)));
    // Signed 16-bit samples hold the negative half of the noise and sums beyond 255. Clipping
    // waits for the conversion to 8 bits, where 250 + 12 = 262 becomes 255 and 3 - 9 = -6 becomes
    // 0.
    cv::Mat noise(clean.size(), CV_16SC3), noisy;
    cv::randn(noise, 0, 10);
    cv::Mat c16;
    clean.convertTo(c16, CV_16SC3);
    cv::Mat sum = c16 + noise;
    sum.convertTo(noisy, CV_8UC3);
    const TSFbo in(toFloat4(noisy), GL_RGBA16, true);
    const int path = int(state.range(1));
    // Paths 1 and 2 make the same denoiseBayes call and differ only in this limit. It is set on
    // the class, not on an image, so each run sets its own value.
    TSFbo::setMaxLength(path == 2 ? 4096 : 2048);
    GLNonLocalMean nlm;
    // Noise of 10 on the 8-bit scale is about 0.039 on the 0..1 scale of the uploaded picture.
    const float s = 10.0f / 255.0f;
    double ours = 0, peer = 0;
    cv::Mat a, b;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const TSFbo out = path == 0 ? nlm.denoise(in, s, 0.25f * s, s, 0.0f)
                                    : nlm.denoiseBayes(in, 12 * s, 12 * s, 12 * s, 0.0f);
        finish();
        // Taken before rgb8Of, so reading the picture back is not counted; the restart below keeps
        // it out of the peer's time too.
        const double ta = seconds(t);
        a = rgb8Of(out);
        t.restart();
        cv::fastNlMeansDenoisingColored(noisy, b, 8, 8);
        peer += seconds(t);
        ours += ta;
        state.SetIterationTime(ta);
    }
    state.counters["ours_dB"] = psnr8(a, clean);
    state.counters["peer_dB"] = psnr8(b, clean);
    state.counters["noisy_dB"] = psnr8(noisy, clean);
    static const char* names[] = {"GLNonLocalMean::denoise", "denoiseBayes one-pixel", "denoiseBayes four-pixel"};
    vlbench::reportPair(state, std::string(names[path]) + " " + std::to_string(state.range(0)) + " MP sigma 10",
                        "fastNlMeansDenoisingColored h 8", ours, peer);
}

// Argument: 0 EASmooth against fastGlobalSmootherFilter, 1 blurWithMask against
// GaussianBlur of the largest sigma, 2 cannyMono against Canny (1 MP).
void BM_Filters(benchmark::State& state)
{
    if (!gl()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const cv::Mat rgb = photo8(1.0);
    const TSFbo in(toFloat4(rgb), GL_RGBA16, true);
    const int which = int(state.range(0));
    // Built before the loop whichever case runs, so its construction is outside the measured time.
    GLPyramidEdgeAwareSmooth smooth(in);
    // Grey 128 is about 0.502 of full scale; times the 16 given to blurWithMask that is about 8,
    // the sigma GaussianBlur gets below.
    const TSFbo mask(in.size(), GL_R16, QColor(128, 128, 128));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        TSFbo out;
        if (which == 0)
            out = smooth.EASmooth(6.0f, 0.1f);
        else if (which == 1)
            out = GLSpatialVariantBlur::blurWithMask(in, mask, 16.0f);
        else
            out = GLEdgeFilter::cannyMono(in, 0.2f, 0.4f, 1.5f, 2.5f);
        finish();
        const double ta = seconds(t);
        cv::Mat b;
        t.restart();
        if (which == 0)
            cv::ximgproc::fastGlobalSmootherFilter(rgb, rgb, b, 400.0, 20.0);
        else if (which == 1)
            cv::GaussianBlur(rgb, b, cv::Size(0, 0), 8.0);
        else {
            cv::Mat blurred;
            // cv::Canny applies no Gaussian of its own, so this blur belongs to the peer's timed
            // work. The thresholds 0.2 and 0.4 become 51 and 102 on the 8-bit scale.
            cv::GaussianBlur(grey, blurred, cv::Size(0, 0), 1.5);
            cv::Canny(blurred, b, 0.2 * 255, 0.4 * 255, 3, true);
        }
        const double tb = seconds(t);
        benchmark::DoNotOptimize(b.data);
        ours += ta;
        peer += tb;
        state.SetIterationTime(ta);
    }
    static const char* names[] = {"EASmooth sigma 6 RGBA16 1 MP", "blurWithMask maxSigma 16 (mask 0.5) 1 MP",
                                  "cannyMono sigma 1.5 1 MP"};
    static const char* peers[] = {"ximgproc::fastGlobalSmootherFilter RGB8", "cv::GaussianBlur sigma 8 RGB8",
                                  "GaussianBlur + cv::Canny grey"};
    vlbench::reportPair(state, names[which], peers[which], ours, peer);
}

}

// With manual time the benchmark's own column holds only what SetIterationTime received, which
// leaves out the peer and the readback.
BENCHMARK(BM_Denoise)->Args({1, 0})->Args({1, 1})->Args({1, 2})->Args({4, 0})->Args({4, 1})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filters)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
