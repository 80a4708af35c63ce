// The CPU road's finishing stages on a full-size block (1536 x 1536, the
// output's block), in one pass (BrevioCpu::finish) against the same stages
// one after another as separate passes over the block
// (breviotest/finishingpasses.h: the form the chain had before they were
// fused), in the same run, alternating. Both must give the same
// bits; a difference skips the row with an error. Args: the suppression off
// or on (the AI adjustment's default sliders with denoise 0.3, as
// bench_aiadjust runs them).
#include "bench/benchreport.h"
#include "Brevio/breviochain.h"
#include "Brevio/breviocpu.h"
#include "Brevio/brevioparams.h"
#include "breviotest/finishingpasses.h"
#include "core/testimages.h"
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <chrono>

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
    double ours = 0, peer = 0;
    int turn = 0;
    for (auto _ : state) {
        vlbench::inTurns(
            turn, [&] { ours += seconds([&] { benchmark::DoNotOptimize(BrevioCpu::finish(in.image, in.guide, sup, s, 1.0f, in.before).data); }); },
            [&] { peer += seconds([&] { benchmark::DoNotOptimize(vltest::finishingInPasses(in.image, in.guide, sup, s, 1.0f, in.before).data); }); });
    }
    vlbench::reportPair(state,
                        std::string("finishing in one pass, 1536 x 1536 block, suppression ") +
                            (suppressionOn ? "on" : "off"),
                        "the same stages as separate passes", ours, peer);
}

}

BENCHMARK(BM_Finishing)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
