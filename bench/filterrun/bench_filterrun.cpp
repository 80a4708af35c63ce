// A whole filter run as the user starts it (Halvetor::runPlugin: the block's
// preparation, the conversion to the host's 16-bit sRGB, set-up, 256-pixel
// tiles through advanceState, transfer, the conversion back) of a
// tile-inverting native filter on a 6000x4000 16-bit RGB photograph. Its peer
// does the same two colour conversions with cmsDoTransform and memcpy of the
// bytes the host moves in the run: the block into the saved image, every tile
// into inData, the saved output into outData and back, and the saved image into
// the block. The trace the run leaves is reported too.
#include "bench/benchreport.h"
#include "bench/filterbench.h"
#include "Halvetor/vmtrace.h"
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {
using vlbench::secondsOf;

void BM_FilterRunTileInverter(benchmark::State& state)
{
    vlbench::FilterRun run("InvertMain", "Tile inverter", HALV_TEST_FILTERS);
    const cv::Mat& photo = run.photo;
    Halvetor& host = run.host;
    const size_t blockBytes = size_t(Halvetor::blockRowBytes(photo.cols)) * size_t(photo.rows);
    const size_t imageBytes = size_t(photo.cols) * size_t(photo.rows) * 6;
    const size_t moved = 3 * imageBytes + 2 * blockBytes;
    std::vector<uint8_t> from(blockBytes), to(blockBytes);
    std::memset(from.data(), 1, from.size());
    std::memset(to.data(), 2, to.size());
    double ours = 0, peer = 0;
    qint64 traceBytes = 0;
    int turn = 0;
    for (auto _ : state) {
        VmTrace::instance()->clear();
        int result = 2;
        double t = 0;
        vlbench::inTurns(
            turn,
            [&] {
                t = secondsOf([&] { result = host.runPlugin(); });
                traceBytes = VmTrace::instance()->bytes().size();
            },
            [&] {
                peer += secondsOf([&] {
                    run.runPeerConversions();
                    for (size_t done = 0; done < moved; done += from.size())
                        std::memcpy(to.data(), from.data(), std::min(from.size(), moved - done));
                });
            });
        if (result != 0)
            state.SkipWithError(qPrintable(host.errorString()));
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(to.data());
        benchmark::DoNotOptimize(run.out.data);
    }
    state.counters["trace_bytes"] = double(traceBytes);
    state.counters["moved_MB"] = double(moved) / (1024.0 * 1024.0);
    vlbench::reportPair(state, "runPlugin, tile inverter 6000x4000 RGB48",
                        "cmsDoTransform to sRGB and back + memcpy of the bytes moved", ours, peer);
}
}

BENCHMARK(BM_FilterRunTileInverter)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
