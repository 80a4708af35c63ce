// The CPU road's finishing stages on a full-size block (1536 x 1536, the
// output's block), in one pass (BrevioCpu::finish) against the same stages
// one after another as separate passes over the block
// (breviotest/finishingpasses.h: the form the chain had before they were
// fused), in the same run, alternating; medians of the iterations. Both must
// give the same bits; a difference skips the row with an error. Args: the
// suppression off or on (bench_aiadjust's sliders; denoise 0.3 or 0).
// BM_FinishingDigest prints a digest of the one pass's output at odd sizes,
// for comparing builds.
#include "bench/benchreport.h"
#include "Brevio/breviochain.h"
#include "Brevio/breviocpu.h"
#include "Brevio/brevioparams.h"
#include "breviotest/finishingpasses.h"
#include "core/testimages.h"
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

namespace P = BrevioParam;

const cv::Size kBlock(1536, 1536);

// bench_aiadjust's sliders of the finishing stages.
const QVariantMap kSliders = {
    {P::temperature, 0.1f}, {P::tint, -0.05f}, {P::saturation, 0.2f}, {P::brightness, 0.1f}, {P::contrast, 0.2f},
    {P::shadow, 0.2f}, {P::highlight, -0.2f}, {P::black, 0.1f}, {P::white, -0.1f}, {P::denoise, 0.3f},
    {P::hlSat, 0.4f}, {P::sdSat, 0.4f}, {P::midPoint, 0.0f}, {P::filmgrain_strength, 0.5f}, {P::opacity, 0.9f},
};

struct Inputs
{
    cv::Mat image;  // CV_32FC3 holding 16-bit steps, as the detail stage leaves it
    cv::Mat guide;  // CV_16UC3
    cv::Mat before; // CV_16UC3
};

const Inputs& inputs()
{
    static const Inputs in = [] {
        Inputs r;
        cv::resize(vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0), r.guide, kBlock, 0, 0,
                   cv::INTER_CUBIC);
        cv::resize(vltest::loadPhoto("astronaut.png", 3, CV_16U, 257.0), r.before, kBlock, 0, 0, cv::INTER_CUBIC);
        cv::Mat shifted;
        r.guide.convertTo(shifted, CV_16U, 0.9, 2000.0);
        r.image = BrevioCpu::toFloat(shifted);
        return r;
    }();
    return in;
}

uint64_t hashOf(const cv::Mat& m)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < m.rows; ++y) {
        const uchar* p = m.ptr(y);
        for (size_t i = 0; i < m.cols * m.elemSize(); ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

double seconds(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Finishing(benchmark::State& state)
{
    const bool suppressionOn = state.range(0) != 0;
    QVariantMap sliders = kSliders;
    if (!suppressionOn)
        sliders[P::denoise] = 0.0f;
    const BrevioChain::Settings s = BrevioChain::settings(sliders, false, false);
    // The suppression's filter as a 6000 x 4000 output sizes it.
    const BrevioChain::Suppression suppression = BrevioChain::suppression(s.tone.denoise, 1.0f, 6000);
    const BrevioChain::Suppression* sup = suppressionOn ? &suppression : nullptr;
    const Inputs& in = inputs();
    const cv::Mat fused = BrevioCpu::finish(in.image, in.guide, sup, s, 1.0f, in.before);
    const cv::Mat separate = vltest::finishingInPasses(in.image, in.guide, sup, s, 1.0f, in.before);
    if (fused.size() != separate.size() || fused.type() != separate.type() || cv::norm(fused, separate, cv::NORM_INF) != 0) {
        state.SkipWithError("the one pass and the separate passes give different bits");
        return;
    }
    std::printf("output hash %016llx\n", static_cast<unsigned long long>(hashOf(fused)));
    std::vector<double> ours, peer;
    int turn = 0;
    for (auto _ : state) {
        vlbench::inTurns(
            turn,
            [&] {
                ours.push_back(seconds([&] {
                    benchmark::DoNotOptimize(BrevioCpu::finish(in.image, in.guide, sup, s, 1.0f, in.before).data);
                }));
            },
            [&] {
                peer.push_back(seconds([&] {
                    benchmark::DoNotOptimize(
                        vltest::finishingInPasses(in.image, in.guide, sup, s, 1.0f, in.before).data);
                }));
            });
    }
    // Medians: a run's odd slow iteration (another process's burst) moves
    // neither side.
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    const double n = double(state.iterations());
    vlbench::reportPair(state,
                        std::string("finishing in one pass, 1536 x 1536 block, suppression ") +
                            (suppressionOn ? "on" : "off"),
                        "the same stages as separate passes", ours[ours.size() / 2] * n, peer[peer.size() / 2] * n);
}

}

// The output's digest at odd sizes (crops of the block), with and without
// the suppression, for comparing builds.
void BM_FinishingDigest(benchmark::State& state)
{
    const Inputs& in = inputs();
    uint64_t h = 1469598103934665603ull;
    for (auto _ : state) {
        for (const cv::Size size : {cv::Size(37, 53), cv::Size(301, 77), cv::Size(1002, 18), cv::Size(1531, 1533)}) {
            const cv::Rect r(cv::Point(5, 3), size);
            const cv::Mat image = in.image(r).clone(), guide = in.guide(r).clone(), before = in.before(r).clone();
            for (const bool on : {false, true}) {
                QVariantMap sliders = kSliders;
                if (!on)
                    sliders[P::denoise] = 0.0f;
                const BrevioChain::Settings s = BrevioChain::settings(sliders, false, false);
                const BrevioChain::Suppression suppression = BrevioChain::suppression(s.tone.denoise, 1.0f, 6000);
                h = h * 31 + hashOf(BrevioCpu::finish(image, guide, on ? &suppression : nullptr, s, 1.0f, before));
            }
        }
    }
    std::printf("odd-size digest %016llx\n", static_cast<unsigned long long>(h));
    vlbench::reportPlain(state, "digest of the finishing at odd sizes", 0.0);
}

BENCHMARK(BM_FinishingDigest)->Iterations(1);
BENCHMARK(BM_Finishing)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
