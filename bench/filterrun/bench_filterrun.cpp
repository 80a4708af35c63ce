// A whole filter run (set-up, 256-pixel tiles through advanceState, transfer)
// of a tile-inverting native filter on a 6000x4000 16-bit RGB block, beside
// memcpy of the bytes the host moves in that run: the block into the saved
// image, every tile into inData, the saved output into outData and back, and
// the saved image into the block. The trace the run leaves is reported too.
#include "benchreport.h"
#include "hostplatform/dlplatformdata.h"
#include "pspluginfo.h"
#include "velmorapsproxymain.h"
#include "vmtrace.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

namespace {
double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FilterRunTileInverter(benchmark::State& state)
{
    const int width = 6000, height = 4000;
    PSPIImageData block;
    block.imageType = 1;
    block.width = width;
    block.height = height;
    block.rowBytes = (width / 8 + 1) * 48;
    std::vector<uint8_t> pixels(size_t(block.rowBytes) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 2654435761u >> 11) & 0x7f;
    block.data = pixels.data();
    PSPluginInfo entry;
    entry.entryRoutineName = "InvertMain";
    entry.filePath = HALV_TEST_FILTERS;
    entry.platformData = std::make_shared<DlPlatformData>();

    const size_t imageBytes = size_t(width) * height * 6;
    const size_t moved = 3 * imageBytes + 2 * pixels.size();
    std::vector<uint8_t> from(pixels.size()), to(pixels.size());
    std::memset(from.data(), 1, from.size());
    std::memset(to.data(), 2, to.size());
    double ours = 0, peer = 0;
    qint64 traceBytes = 0;
    for (auto _ : state) {
        VmTrace::instance()->clear();
        int result = 2;
        const double t = secondsOf([&] { result = VelmoraPSProxyMain(&block, nullptr, entry); });
        if (result != 0)
            state.SkipWithError("the filter run failed");
        traceBytes = VmTrace::instance()->bytes().size();
        peer += secondsOf([&] {
            for (size_t done = 0; done < moved; done += from.size())
                std::memcpy(to.data(), from.data(), std::min(from.size(), moved - done));
        });
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["trace_bytes"] = double(traceBytes);
    state.counters["moved_MB"] = double(moved) / (1024.0 * 1024.0);
    vlbench::reportPair(state, "filter run, tile inverter 6000x4000 RGB48", "memcpy of the bytes moved", ours, peer);
}
}

BENCHMARK(BM_FilterRunTileInverter)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
